// `local_pdf_pages_markdown` over the shared pdfplumber test PDFs, through the
// command's row as the page calls it (argument reading, media read under the
// store's locks, the conversion on the blocking pool, the JSON answer), beside
// `pdfk convert` of the same files, one process per file (reading the file,
// converting, printing JSON). Each side's best of five rounds; prints the
// time ratio to pdfk convert (target at most 1.1) and the time the command
// layer adds to a bare call of the document entry.
// Usage: pdf_pages_markdown_bench
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "../pdf/bench_files.h"
#include "../pdf/peer_run.h"
#include "commands/kit/test_host.h"
#include "commands/pdf/pdf_rows.h"
#include "commands/store/store_commands.h"
#include "pdf_kestrel/pdf_to_markdown.h"
#include "pdf_kestrel/test_pdf.h"
#include "store/state/store_state.h"

namespace {

using namespace zentrova;
using Clock = std::chrono::steady_clock;
namespace kit = commands::kit;

constexpr int kRounds = 5;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

struct Side {
  double seconds = 1e300;
  std::size_t failed = 0;
};

// Our own log lines go where pdfk's go in its run: nowhere, after being
// written all the same.
class Quiet {
 public:
  Quiet() {
    std::fflush(nullptr);
    const int null = open("/dev/null", O_WRONLY);
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
      saved_.push_back(dup(fd));
      dup2(null, fd);
    }
    close(null);
  }
  ~Quiet() {
    std::fflush(nullptr);
    dup2(saved_[0], STDOUT_FILENO);
    dup2(saved_[1], STDERR_FILENO);
    for (int fd : saved_) close(fd);
  }

 private:
  std::vector<int> saved_;
};

}  // namespace

int main() {
  const std::vector<std::string> files = shared_test_pdfs("pdfplumber-tests");
  if (files.empty()) {
    std::printf("skipped: no PDFs in %s/pdfs/pdfplumber-tests\n", ZENTROVA_SHARED_DATA);
    return 0;
  }

  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("pdf_pages_markdown_bench_" + std::to_string(::getpid()));
  auto store = std::make_shared<store::StoreState>(root);
  const std::string db = store::local_db_create(*store, {}, "bench", "o").value()["id"];
  std::vector<std::string> keys;
  for (const std::string& path : files) {
    const std::string bytes = pdf_kestrel::testing::read_file(path);
    store::RawRequest put{{{"db", db}, {"name", "YS5wZGY="}, {"mime", "application/pdf"}},
                          std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
    keys.push_back(store::local_media_put(*store, put).value()["key"]);
  }

  kit::TestHost host;
  host.states.manage(store);
  const kit::CommandTable table(commands::pdf::pdf_rows());
  Side ours, bare, peer;
  {
    Quiet quiet;
    for (int round = 0; round < kRounds; ++round) {
      Side run{0, 0};
      for (const std::string& key : keys) {
        std::promise<int> answered;
        kit::CommandRequest r;
        r.name = "local_pdf_pages_markdown";
        r.payload = kit::Json{{"db", db}, {"key", key}};
        r.responder = shell::Responder([&](int status, std::string, std::string) { answered.set_value(status); });
        const auto t0 = Clock::now();
        kit::dispatch_command(table, host, std::move(r));
        const int status = answered.get_future().get();
        run.seconds += seconds_since(t0);
        run.failed += status == 200 ? 0 : 1;
      }
      if (run.seconds < ours.seconds) ours = run;

      Side entry{0, 0};
      for (const std::string& path : files) {
        const auto bytes = pdf_kestrel::testing::bytes_of(pdf_kestrel::testing::read_file(path));
        const auto t0 = Clock::now();
        const bool ok = pdf_kestrel::pdf_document_to_markdown(bytes).has_value();
        entry.seconds += seconds_since(t0);
        entry.failed += ok ? 0 : 1;
      }
      if (entry.seconds < bare.seconds) bare = entry;
    }
  }
  for (int round = 0; round < kRounds; ++round) {
    Side run{0, 0};
    for (const std::string& path : files) {
      const PeerRun r = run_peer({PDFK_BIN, "convert", path});
      run.seconds += r.seconds;
      run.failed += r.ok ? 0 : 1;
    }
    if (run.seconds < peer.seconds) peer = run;
  }
  std::filesystem::remove_all(root);

  std::printf("pdfplumber-tests: %zu files, best of %d rounds\n", files.size(), kRounds);
  std::printf("  local_pdf_pages_markdown: %8.3f s  failed %zu\n", ours.seconds, ours.failed);
  std::printf("  pdfk convert:             %8.3f s  failed %zu\n", peer.seconds, peer.failed);
  std::printf("  document entry alone:     %8.3f s  failed %zu\n", bare.seconds, bare.failed);
  std::printf("  time ratio to pdfk convert: %.2f (target <= 1.1)\n", ours.seconds / peer.seconds);
  std::printf("  command layer beside the bare entry: %+.3f s\n", ours.seconds - bare.seconds);
  return 0;
}
