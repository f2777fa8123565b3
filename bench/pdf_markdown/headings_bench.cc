// The line merger's heading detection, line preparation and clean-up on their worst
// cases: 100,000 lines with 20,000 numbered headings of one style, 10,000 drop caps, and
// prose pages of about 10 MB of text with broken words; the clean-up also on a 1 MB
// one-line paragraph of 50,000 broken words. Each document is also written as a PDF of
// the same lines and run through `pdfk convert`, `pdftotext -layout` and
// `mutool draw -F txt`, whole processes.
// Targets: the three passes together under a quarter of pdftotext -layout's time on each
// file, and pdfk convert no slower than it.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "../pdf/pdf_objects.h"
#include "../pdf/peer_run.h"
#include "pdf_kestrel/markdown/analysis.h"
#include "pdf_kestrel/markdown/convert.h"
#include "pdf_kestrel/markdown/heading.h"
#include "pdf_kestrel/markdown/postprocess.h"
#include "pdf_kestrel/markdown/preprocess.h"

namespace {

using namespace pdf_kestrel;

// drop_caps relies on this count: its 11 blocks of 5 rows fill exactly 55 rows. With the 12-point
// pitch the last row sits at 760 - 12 * 54 = 112, still on the 792-point page.
constexpr int kLinesPerPage = 55;
constexpr float kTop = 760, kPitch = 12;

// One line of text, the common source for both the PDF and the in-process TextLines. The text goes
// unescaped into a PDF string, so it must hold no parentheses or backslashes.
struct Line {
  std::string text;
  bool bold = false;
  float size = 10;
  // A y of 0 means not placed yet; place fills it in and leaves other values alone.
  float x = 72, y = 0;
  std::uint32_t page = 1;
};

// prose_line takes its index modulo 20, so that number must follow the length of this list.
const char* const kWords[] = {"the", "joint", "holds", "two", "parts", "with", "glue", "under", "pressure", "at",
                              "seam", "claims", "method", "prior", "art", "shows", "bolts", "that", "loosen", "over"};

// A body line of about 70 characters; every tenth ends in a word broken at the line end.
std::string prose_line(std::size_t n, bool breaks) {
  // A line with n % 10 == 1 opens with "national", the second half of the "inter-" that ends the
  // line before it when that one was made with breaks set.
  std::string out = n % 10 == 1 ? "national" : "and";
  // The step of 3 shares no factor with 20, so the 11 words of a line are all different; n * 7
  // moves the starting word from line to line. For n = 1 the indices run 7, 10, 13, 16, 19, 2 and
  // so on.
  for (std::size_t w = 0; w < 11; ++w) out += std::string(" ") + kWords[(n * 7 + w * 3) % 20];
  out += breaks ? " inter-" : " international";
  return out;
}

// Lines placed down the pages in order, `kLinesPerPage` a page.
void place(std::vector<Line>& lines) {
  for (std::size_t k = 0; k < lines.size(); ++k) {
    // Pages count from 1 and are overwritten even for a line that already has a y: k = 54 is the
    // last row of page 1, k = 55 the first of page 2.
    lines[k].page = static_cast<std::uint32_t>(k / kLinesPerPage + 1);
    if (lines[k].y == 0) lines[k].y = kTop - kPitch * static_cast<float>(k % kLinesPerPage);
  }
}

std::vector<Line> heading_sequence() {
  std::vector<Line> lines;
  std::size_t chapter = 0, section = 0;
  for (std::size_t k = 0; k < 100000; ++k) {
    // Every fifth line is a heading, and every tenth heading opens a chapter: k = 0 gives "1.", k
    // = 5 gives "1.1.", k = 45 gives "1.9." and k = 50 gives "2.". Headings keep the body's size
    // of 10, so only the bold font and the numbering set them apart.
    if (k % 5 == 0) {
      Line h;
      h.bold = true;
      if (k % 50 == 0) {
        h.text = fmt::format("{}. Chapter Heading Words", ++chapter);
        section = 0;
      } else {
        h.text = fmt::format("{}.{}. Section Heading Words", chapter, ++section);
      }
      lines.push_back(h);
    } else {
      lines.push_back({prose_line(k, k % 10 == 0)});
    }
  }
  place(lines);
  return lines;
}

std::vector<Line> drop_caps() {
  std::vector<Line> lines;
  for (std::size_t p = 0; p < 10000; ++p) {
    // Each block takes five rows, eleven blocks to a page. For p = 12 the slot is 5, so top is 760
    // - 60 = 700 on page 2.
    const std::size_t slot = (p % 11) * 5;
    const float top = kTop - kPitch * static_cast<float>(slot);
    // The text starts at x = 110 to leave room for the capital at 72, which completes it to "Once
    // the".
    lines.push_back({"nce the " + prose_line(p, false), false, 10, 110, top});
    // The capital spans the first two lines; its baseline lies between them.
    lines.push_back({"O", false, 30, 72, top - 6});
    for (int k = 1; k < 4; ++k) lines.push_back({prose_line(p + static_cast<std::size_t>(k), false), false, 10, 72, top - kPitch * static_cast<float>(k)});
    lines.push_back({"Next", false, 10, 72, top - kPitch * 4});
    // A block is six entries on five rows, as the capital has its own entry. The 6 must match the
    // number of pushes above; place is not called here, so this loop alone sets the pages.
    for (std::size_t k = lines.size() - 6; k < lines.size(); ++k)
      lines[k].page = static_cast<std::uint32_t>(p / 11 + 1);
  }
  return lines;
}

std::vector<Line> prose_pages() {
  std::vector<Line> lines;
  for (std::size_t k = 0; k < 150000; ++k) lines.push_back({prose_line(k, k % 10 == 0)});
  place(lines);
  return lines;
}

std::vector<TextLine> text_lines(const std::vector<Line>& lines) {
  std::vector<TextLine> out;
  out.reserve(lines.size());
  for (const Line& l : lines) {
    TextItem t;
    t.text = l.text;
    t.font = l.bold ? "Helvetica-Bold" : "Helvetica";
    t.bold = l.bold;
    t.font_size = t.height = l.size;
    t.x = l.x;
    t.y = l.y;
    // Estimated width of half the font size per character: 70 characters at size 10 give 350
    // points.
    t.width = 0.5f * l.size * static_cast<float>(l.text.size());
    t.page = l.page;
    TextLine line;
    line.items.push_back(std::move(t));
    line.y = l.y;
    line.page = l.page;
    out.push_back(std::move(line));
  }
  return out;
}

std::string pdf_of(const std::vector<Line>& lines) {
  // Holds pointers into `lines`, which must stay unchanged while the pages are written. Page
  // numbers must start at 1, as they are used less one as the index.
  std::vector<std::vector<const Line*>> pages;
  for (const Line& l : lines) {
    if (pages.size() < l.page) pages.resize(l.page);
    pages[l.page - 1].push_back(&l);
  }
  // References count objects from 1 in list order: catalog 1, page tree 2, fonts 3 and 4. The page
  // tree stays empty until the page numbers are known.
  std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", "",
                                   "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                                   "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold >>"};
  std::string kids;
  for (const auto& page : pages) {
    std::string content = "BT\n";
    for (const Line* l : page)
      content += fmt::format("/F{} {} Tf 1 0 0 1 {} {} Tm ({}) Tj\n", l->bold ? 2 : 1, l->size, l->x, l->y, l->text);
    content += "ET\n";
    // Each page is followed by its content stream, so the first page is object 5 with contents 6,
    // the next 7 and 8.
    const std::size_t page_object = objects.size() + 1;
    kids += fmt::format("{} 0 R ", page_object);
    objects.push_back(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R "
                                  "/F2 4 0 R >> >> /Contents {} 0 R >>",
                                  page_object + 1));
    objects.push_back(fmt::format("<< /Length {} >>\nstream\n{}endstream", content.size(), content));
  }
  objects[1] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages.size());
  return zentrova::bench::pdf_from_objects(objects);
}

double seconds_of(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct PassTimes {
  double preparation = 0, headings = 0, cleanup = 0;
  double total() const { return preparation + headings + cleanup; }
};

// The passes on the document's lines, the steps of other modules between them untimed.
PassTimes passes(std::vector<TextLine> lines) {
  PassTimes t;
  MarkdownOptions options;
  const MergeInputs inputs;
  // Assembled from the untouched lines, before the steps below replace them, and outside the
  // clock.
  const std::string assembled = assemble_markdown(lines, options, inputs);
  const SizeHistogram histogram = line_size_histogram(lines);
  const float base = correct_base_size(lines, histogram.body_size);
  std::vector<float> sizes;
  float threshold = 0;
  LineSet isolated;
  // Order matters from here: heading sizes are collected from the lines with drop caps joined, and
  // the paragraph threshold is taken after the fragments are merged. Preparation adds up three
  // timed pieces around those untimed steps.
  t.preparation += seconds_of([&] { lines = join_drop_caps(std::move(lines), base); });
  sizes = collect_heading_sizes(lines, base);
  t.preparation += seconds_of([&] { lines = merge_line_fragments(std::move(lines), sizes, nullptr, base); });
  threshold = paragraph_threshold(lines, base);
  t.preparation += seconds_of([&] {
    lines = merge_bold_runs(std::move(lines), base, threshold);
    // Computed after the last merge, so that it describes the same lines that analyse_headings
    // receives.
    isolated = isolated_short_lines(lines, base, threshold);
    (void)long_bold_runs(lines, base, threshold);
  });
  t.headings = seconds_of([&] { (void)analyse_headings({lines, base, sizes, nullptr, nullptr, &isolated}); });
  t.cleanup = seconds_of([&] { (void)postprocess_markdown(assembled, options); });
  return t;
}

PassTimes best_passes(const std::vector<TextLine>& lines) {
  PassTimes best{1e9, 1e9, 1e9};
  for (int run = 0; run < 2; ++run) {
    // passes takes its lines by value, so each run starts from a fresh copy, made outside the
    // timed pieces.
    const PassTimes t = passes(lines);
    // The whole run with the smaller total is kept, so the three times printed belong together.
    if (t.total() < best.total()) best = t;
  }
  return best;
}

void run_case(const char* name, const std::vector<Line>& lines) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     fmt::format("pdf_markdown_headings_bench_{}_{}.pdf", name, static_cast<long>(getpid()));
  const std::string pdf = pdf_of(lines);
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // programs open it.
  std::ofstream(path, std::ios::binary) << pdf;
  const PeerRun ours = best_peer_run(2, {PDFK_BIN, "convert", path.string()});
  const PeerRun layout = best_peer_run(2, {"pdftotext", "-layout", path.string(), "/dev/null"});
  const PeerRun mutool = best_peer_run(2, {"mutool", "draw", "-F", "txt", "-o", "/dev/null", path.string()});
  std::filesystem::remove(path);
  const PassTimes t = best_passes(text_lines(lines));
  // Keeps the percentage below from dividing by zero when no time was measured.
  const double peer = layout.seconds > 0 ? layout.seconds : 1e-9;
  std::printf("%s: %zu lines, %zu KiB PDF\n", name, lines.size(), pdf.size() / 1024);
  std::printf("  preparation %.4f s, heading analysis %.4f s, clean-up %.4f s: together %.1f %% of pdftotext -layout "
              "(target < 25 %%)\n",
              t.preparation, t.headings, t.cleanup, 100 * t.total() / peer);
  print_beside_peers(ours, layout, mutool);
}

}  // namespace

int main() {
  run_case("heading sequence", heading_sequence());
  run_case("drop caps", drop_caps());
  run_case("prose pages", prose_pages());

  // 50,000 broken words in one 1 MB paragraph, every one joinable.
  std::string paragraph;
  // Each round adds 26 bytes, so the paragraph comes to about 1.3 million bytes without a line
  // break before its end.
  for (int k = 0; k < 50000; ++k) paragraph += "the inter- national joint ";
  paragraph += "international\n";
  MarkdownOptions options;
  double best = 1e9;
  std::size_t out = 0;
  for (int run = 0; run < 3; ++run) best = std::min(best, seconds_of([&] { out = postprocess_markdown(paragraph, options).size(); }));
  std::printf("one-line paragraph of %zu KiB with 50,000 broken words: clean-up %.4f s (%zu bytes out)\n",
              paragraph.size() / 1024, best, out);
  return 0;
}
