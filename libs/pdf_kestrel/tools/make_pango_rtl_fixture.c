/* Writes a one-page PDF with pango over cairo: each line given is laid out as its
 * own paragraph in the named font, with the paragraph direction taken from its
 * first strong character. Pango shapes the text and orders it visually, so the
 * page holds right-to-left words as a reader sees them, as word processors
 * write them.
 * Usage: make_pango_rtl_fixture OUT.pdf FONT LINE... */
#include <cairo-pdf.h>
#include <pango/pangocairo.h>

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  cairo_surface_t* surface = cairo_pdf_surface_create(argv[1], 595, 842);
  cairo_t* cr = cairo_create(surface);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string(argv[2]);
  pango_layout_set_font_description(layout, font);
  pango_layout_set_width(layout, 475 * PANGO_SCALE);
  pango_layout_set_auto_dir(layout, TRUE);
  double y = 60;
  for (int i = 3; i < argc; ++i) {
    pango_layout_set_text(layout, argv[i], -1);
    cairo_move_to(cr, 60, y);
    pango_cairo_show_layout(cr, layout);
    int height = 0;
    pango_layout_get_pixel_size(layout, NULL, &height);
    y += height + 10;
  }
  pango_font_description_free(font);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  return 0;
}
