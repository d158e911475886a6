/* gdk-pixbuf's conversion of image files to PNG, the peer of
 * `dibhost convert` in bench/convert.sh: each FILE loaded and saved as
 * OUTDIR/NAME.png with gdk-pixbuf's defaults.
 *
 *   dib_gdk_convert OUTDIR FILE...
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: dib_gdk_convert OUTDIR FILE...\n");
    return 2;
  }
  int failed = 0;
  for (int i = 2; i < argc; ++i) {
    GError* error = NULL;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(argv[i], &error);
    if (pixbuf == NULL) {
      fprintf(stderr, "%s: %s\n", argv[i], error ? error->message : "not read");
      g_clear_error(&error);
      failed = 1;
      continue;
    }
    gchar* base = g_path_get_basename(argv[i]);
    char* dot = strrchr(base, '.');
    if (dot != NULL) *dot = '\0';
    gchar* name = g_strconcat(base, ".png", NULL);
    gchar* out = g_build_filename(argv[1], name, NULL);
    if (!gdk_pixbuf_save(pixbuf, out, "png", &error, NULL)) {
      fprintf(stderr, "%s: %s\n", out, error ? error->message : "not written");
      g_clear_error(&error);
      failed = 1;
    }
    g_free(out);
    g_free(name);
    g_free(base);
    g_object_unref(pixbuf);
  }
  return failed;
}
