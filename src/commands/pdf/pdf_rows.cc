#include "commands/pdf/pdf_rows.h"

#include <functional>
#include <memory>

#include "commands/pdf/ocr.h"
#include "commands/pdf/pdf_markdown.h"
#include "commands/pdf/pooled.h"
#include "commands/store/store_commands.h"

namespace zentrova::commands::pdf {

namespace {

using kit::key;
using kit::Mode;
using kit::opt;
using kit::row;
using Text = std::string;
using Spans = std::vector<MarkdownSpanIn>;
using PagesJob = std::function<store::StoreResult<Json>()>;

// The media read takes the store's locks and ends here, on the task thread;
// only the conversion goes to the pool.
store::StoreResult<PagesJob> pages_markdown(store::StoreState& s, const Text& db, const Text& media, Pages pages) {
  auto bytes = store::local_media_get_bytes(s, db, media);
  if (!bytes) return std::unexpected(bytes.error());
  return PagesJob([bytes = std::move(*bytes), pages = std::move(pages)] {
    return pdf_pages_markdown_job(bytes, pages);
  });
}

}  // namespace

std::vector<kit::CommandRow> pdf_rows() {
  return {
      row("local_pdf_pages_markdown", Mode::async,
          kit::wrap_later(
              [](std::shared_ptr<store::StoreState> s, Text db, Text media, Pages pages, shell::Responder r) {
                run_pooled(std::move(r), pages_markdown(*s, db, media, std::move(pages)));
              },
              kit::state<store::StoreState>("state"), key<Text>("db"), key<Text>("key"),
              opt<std::vector<std::uint32_t>>("pages"))),
      row("local_markdown_from_spans", Mode::async,
          kit::wrap_later(
              [](double page_height, Spans spans, shell::Responder r) {
                run_pooled(std::move(r), [page_height, spans = std::move(spans)] {
                  return markdown_from_spans_job(spans, page_height);
                });
              },
              key<double>("pageHeight"), key<Spans>("spans"))),
      // The languages and the image's size are read, so that a malformed call
      // is refused, but there is no engine to give them to.
      row("local_ocr_image", Mode::async,
          kit::wrap_later(
              [](Text image, std::vector<Text>, double, double, shell::Responder r) {
                run_pooled(std::move(r), [image = std::move(image)] { return ocr_image_job(image); });
              },
              key<Text>("imageBase64"), key<std::vector<Text>>("languages"), key<double>("width"),
              key<double>("height"))),
      row("local_ocr_probe", Mode::sync_task, kit::wrap_later([](shell::Responder r) {
            run_pooled(std::move(r), [] { return std::expected<OcrProbe, std::string>(ocr_probe_job()); });
          })),
  };
}

}  // namespace zentrova::commands::pdf
