/* Writes a one-page PDF with cairo: the lines given, set in the named font
 * family. cairo embeds the font as a subset (a composite Identity-H font for
 * TrueType programs) with its own ToUnicode map.
 * Usage: make_cairo_fixture OUT.pdf FAMILY LINE... */
#include <cairo-pdf.h>
#include <cairo.h>

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  cairo_surface_t* surface = cairo_pdf_surface_create(argv[1], 595, 842);
  cairo_t* cr = cairo_create(surface);
  cairo_select_font_face(cr, argv[2], CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 14);
  for (int i = 3; i < argc; ++i) {
    cairo_move_to(cr, 60, 80 + 24 * (i - 3));
    cairo_show_text(cr, argv[i]);
  }
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  return 0;
}
