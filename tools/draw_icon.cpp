// draw_icon SIZE OUT.png: draws the Quolta icon (a white bookmark ribbon on a rounded
// indigo square) at SIZE×SIZE pixels. The PNGs in config/icons/ were made with it.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <cairo.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: draw_icon SIZE OUT.png\n");
    return 2;
  }
  const int size = std::atoi(argv[1]);
  const double s = size;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);

  // Rounded square with a diagonal gradient.
  const double margin = s * 0.04, radius = s * 0.22, w = s - 2 * margin;
  cairo_new_sub_path(cr);
  cairo_arc(cr, margin + w - radius, margin + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, margin + w - radius, margin + w - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, margin + radius, margin + w - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, margin + radius, margin + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, s, s);
  cairo_pattern_add_color_stop_rgb(gradient, 0, 0.36, 0.33, 0.93);
  cairo_pattern_add_color_stop_rgb(gradient, 1, 0.18, 0.16, 0.62);
  cairo_set_source(cr, gradient);
  cairo_fill(cr);
  cairo_pattern_destroy(gradient);

  // Bookmark ribbon: a tall rectangle with a V notch at the bottom.
  const double left = s * 0.32, right = s * 0.68, top = s * 0.2, bottom = s * 0.8;
  cairo_move_to(cr, left, top);
  cairo_line_to(cr, right, top);
  cairo_line_to(cr, right, bottom);
  cairo_line_to(cr, s * 0.5, bottom - s * 0.16);
  cairo_line_to(cr, left, bottom);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_fill(cr);

  cairo_destroy(cr);
  const bool ok = cairo_surface_write_to_png(surface, argv[2]) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok ? 0 : 1;
}
