// png2rgba IN.png WIDTH HEIGHT OUT: writes the picture as WIDTH×HEIGHT raw RGBA bytes,
// rows top to bottom, failing when the picture has another size.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gdk-pixbuf/gdk-pixbuf.h>

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: png2rgba IN.png WIDTH HEIGHT OUT\n");
    return 2;
  }
  // atoi gives 0 for text that is not a number. No loaded picture has that size, so such an
  // argument ends in the size error below.
  const int width = std::atoi(argv[2]);
  const int height = std::atoi(argv[3]);
  GError* error = nullptr;
  GdkPixbuf* loaded = gdk_pixbuf_new_from_file(argv[1], &error);
  if (!loaded) {
    std::fprintf(stderr, "png2rgba: %s\n", error->message);
    return 1;
  }
  if (gdk_pixbuf_get_width(loaded) != width || gdk_pixbuf_get_height(loaded) != height) {
    std::fprintf(stderr, "png2rgba: %s is not %dx%d\n", argv[1], width, height);
    return 1;
  }
  // Both branches yield a reference of their own, hence the two unrefs at the end. FALSE means
  // that no colour is turned transparent: added alpha is fully opaque.
  GdkPixbuf* pixbuf = gdk_pixbuf_get_has_alpha(loaded) ? g_object_ref(loaded)
                                                       : gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
  // Rows may be padded, so the stride can exceed width * 4. Stepping by the stride and copying
  // width * 4 bytes leaves the padding out of the output.
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  std::string out;
  for (int y = 0; y < height; ++y)
    out.append(reinterpret_cast<const char*>(pixels + y * stride), static_cast<size_t>(width) * 4);
  FILE* file = std::fopen(argv[4], "wb");
  // fclose is checked too, because buffered bytes may reach the disk only then.
  if (!file || std::fwrite(out.data(), 1, out.size(), file) != out.size() || std::fclose(file) != 0) {
    std::fprintf(stderr, "png2rgba: cannot write %s\n", argv[4]);
    return 1;
  }
  g_object_unref(pixbuf);
  g_object_unref(loaded);
  return 0;
}
