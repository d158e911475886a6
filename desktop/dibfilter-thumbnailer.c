/* dibfilter-thumbnailer -s SIZE INPUT OUTPUT
 *
 * A desktop thumbnailer (dibfilter.thumbnailer runs it as
 * "dibfilter-thumbnailer -s %s %u %o"): the preview picture of the
 * CorelDRAW drawing INPUT (a path, or a file:// URI), scaled with a
 * bilinear filter so that its longer side is SIZE pixels, the aspect ratio
 * kept, written to OUTPUT as a PNG file. The preview stands for a drawing
 * of any size, so a small one is scaled up as well as a large one down.
 *
 * Exit status 0 when OUTPUT was written; otherwise 1 (2 for a wrong command
 * line), one line on standard error, and nothing at OUTPUT: the file is
 * written under a temporary name beside it and renamed when complete. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "dib_pixbuf.h"

#define PROGRAM "dibfilter-thumbnailer"
/* The largest SIZE taken: freedesktop's sizes end at 1024 ("xx-large"). */
#define MAX_SIZE 4096

static const char usage[] = "usage: " PROGRAM " -s SIZE INPUT OUTPUT";

/* Prints "dibfilter-thumbnailer: MESSAGE" on one line: line breaks and
 * other control characters of a message (a file name may hold them) are
 * shown as spaces. */
static void say(const char* message) {
  fputs(PROGRAM ": ", stderr);
  for (const char* c = message; *c; ++c) fputc((unsigned char)*c < 0x20 ? ' ' : *c, stderr);
  fputc('\n', stderr);
}

static int fail(GError* error) {
  say(error ? error->message : "failed");
  g_clear_error(&error);
  return 1;
}

static int usage_error(const char* what) {
  char* line = g_strdup_printf("%s (%s)", usage, what);
  say(line);
  g_free(line);
  return 2;
}

/* SIZE: a whole number from 1 to MAX_SIZE. */
static gboolean parse_size(const char* text, int* size) {
  if (!text || !*text) return FALSE;
  int value = 0;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9') return FALSE;
    value = value * 10 + (*c - '0');
    if (value > MAX_SIZE) return FALSE;
  }
  if (value < 1) return FALSE;
  *size = value;
  return TRUE;
}

/* The local path of INPUT: a file: URI is turned into its path; any other
 * URI scheme is refused; anything else is a path as it stands. */
static char* input_path(const char* input, GError** error) {
  const char* colon = strchr(input, ':');
  const char* slash = strchr(input, '/');
  gboolean has_scheme = colon && colon != input && (!slash || colon < slash) &&
                        g_ascii_isalpha(input[0]);
  for (const char* c = input; has_scheme && c < colon; ++c)
    has_scheme = g_ascii_isalnum(*c) || *c == '+' || *c == '-' || *c == '.';
  if (!has_scheme) return g_strdup(input);
  if (g_ascii_strncasecmp(input, "file:", 5) != 0) {
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_INVAL, "%s: not a local file", input);
    return NULL;
  }
  GError* uri_error = NULL;
  char* host = NULL;
  char* path = g_filename_from_uri(input, &host, &uri_error);
  if (!path) {
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_INVAL, "%s: %s", input, uri_error->message);
    g_clear_error(&uri_error);
  } else if (host && g_ascii_strcasecmp(host, "localhost") != 0) {
    /* file://HOST/PATH names a file of another machine, not PATH here. */
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_INVAL, "%s: not a local file", input);
    g_clear_pointer(&path, g_free);
  }
  g_free(host);
  return path;
}

int main(int argc, char** argv) {
  int size = 0;
  const char* positional[2] = {NULL, NULL};
  int count = 0;
  gboolean options_done = FALSE;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!options_done && strcmp(arg, "--") == 0) {
      options_done = TRUE;
    } else if (!options_done && (strcmp(arg, "-h") == 0 || strcmp(arg, "--help") == 0)) {
      printf("%s\n"
             "Writes the preview picture of the CorelDRAW drawing INPUT (a path or a\n"
             "file:// URI), scaled to SIZE pixels on its longer side, as the PNG file\n"
             "OUTPUT.\n",
             usage);
      return 0;
    } else if (!options_done && (strcmp(arg, "-s") == 0 || strcmp(arg, "--size") == 0)) {
      if (i + 1 >= argc) return usage_error("-s needs a size");
      if (!parse_size(argv[++i], &size)) return usage_error("SIZE is a number from 1 to 4096");
    } else if (!options_done && strncmp(arg, "--size=", 7) == 0) {
      if (!parse_size(arg + 7, &size)) return usage_error("SIZE is a number from 1 to 4096");
    } else if (!options_done && arg[0] == '-' && arg[1] == 's' && arg[2]) {
      if (!parse_size(arg + 2, &size)) return usage_error("SIZE is a number from 1 to 4096");
    } else if (!options_done && arg[0] == '-' && arg[1]) {
      return usage_error("unknown option");
    } else {
      if (count == 2) return usage_error("one INPUT and one OUTPUT");
      positional[count++] = arg;
    }
  }
  if (size == 0) return usage_error("-s SIZE is needed");
  if (count != 2) return usage_error("one INPUT and one OUTPUT");
  const char* input = positional[0];
  const char* output = positional[1];
  if (!*output) return usage_error("OUTPUT is empty");

  GError* error = NULL;
  char* path = input_path(input, &error);
  if (!path) return fail(error);
  GdkPixbuf* picture = dib_pixbuf_from_path(path, &error);
  g_free(path);
  if (!picture) return fail(error);

  const int width = gdk_pixbuf_get_width(picture);
  const int height = gdk_pixbuf_get_height(picture);
  int to_width = size;
  int to_height = size;
  if (width >= height)
    to_height = (int)MAX(1, ((gint64)height * size + width / 2) / width);
  else
    to_width = (int)MAX(1, ((gint64)width * size + height / 2) / height);
  GdkPixbuf* thumbnail = picture;
  if (to_width != width || to_height != height) {
    thumbnail = gdk_pixbuf_scale_simple(picture, to_width, to_height, GDK_INTERP_BILINEAR);
    g_object_unref(picture);
    if (!thumbnail) {
      say("not enough memory to scale the picture");
      return 1;
    }
  }

  gchar* png = NULL;
  gsize png_size = 0;
  gboolean ok = gdk_pixbuf_save_to_buffer(thumbnail, &png, &png_size, "png", &error, NULL);
  g_object_unref(thumbnail);
  if (ok) ok = g_file_set_contents(output, png, (gssize)png_size, &error);
  g_free(png);
  if (!ok) return fail(error);
  return 0;
}
