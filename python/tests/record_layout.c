/* The layout of every record the Python package mirrors, as the C compiler
 * lays it out from <dibfilter/dibread.h>: one line per field,
 *
 *   field RECORD FIELD OFFSET SIZE
 *
 * then one per record, "record RECORD SIZE". test_records.py compares the
 * ctypes records of dibfilter._library with these lines. */
#include <stddef.h>
#include <stdio.h>

#include <dibfilter/dibread.h>

/* The # operator takes both names as spelled at the call, so the output carries the source names.
   sizeof does not evaluate its operand, so the null pointer is never followed and only lends the
   member its type. An array member gives the size of the whole array, a pointer member just that
   of the pointer. */
#define FIELD(record, field)                                                   \
  printf("field %s %s %zu %zu\n", #record, #field, offsetof(record, field), \
         sizeof(((record*)0)->field))
/* The size includes tail padding, which no field line shows: with 8-byte alignment, an 8-byte
   field followed by a 4-byte one ends at 12, yet the record prints 16. */
#define RECORD(record) printf("record %s %zu\n", #record, sizeof(record))

/* The fields are listed by hand. One renamed or removed in the header stops the compile, but one
   added there stays out of the output until it gets a line here. */
int main(void) {
  FIELD(dibread_limits, max_pixels);
  FIELD(dibread_limits, max_file_pixels);
  FIELD(dibread_limits, max_images);
  FIELD(dibread_limits, max_bytes);
  RECORD(dibread_limits);

  FIELD(dibread_options, type);
  FIELD(dibread_options, flags);
  FIELD(dibread_options, offset);
  FIELD(dibread_options, name);
  FIELD(dibread_options, limits);
  FIELD(dibread_options, get_routines);
  FIELD(dibread_options, max_lines);
  FIELD(dibread_options, reserved);
  RECORD(dibread_options);

  FIELD(dibread_stream, context);
  FIELD(dibread_stream, read);
  FIELD(dibread_stream, seek);
  RECORD(dibread_stream);

  /* Three separate lines let a swapped channel order show in the offsets, where the record size
     alone would not change. */
  FIELD(dibread_rgb, r);
  FIELD(dibread_rgb, g);
  FIELD(dibread_rgb, b);
  RECORD(dibread_rgb);

  FIELD(dibread_image_info, index);
  FIELD(dibread_image_info, width);
  FIELD(dibread_image_info, height);
  FIELD(dibread_image_info, depth);
  FIELD(dibread_image_info, file_depth);
  FIELD(dibread_image_info, palette_count);
  FIELD(dibread_image_info, dpi_x);
  FIELD(dibread_image_info, dpi_y);
  FIELD(dibread_image_info, line_order);
  FIELD(dibread_image_info, filter_flags);
  FIELD(dibread_image_info, multi_image);
  FIELD(dibread_image_info, decoded);
  FIELD(dibread_image_info, truncated);
  FIELD(dibread_image_info, failure_count);
  FIELD(dibread_image_info, lines);
  FIELD(dibread_image_info, palette);
  FIELD(dibread_image_info, failures);
  FIELD(dibread_image_info, type_name);
  FIELD(dibread_image_info, type);
  FIELD(dibread_image_info, failure_total);
  FIELD(dibread_image_info, limit);
  FIELD(dibread_image_info, has_alpha);
  FIELD(dibread_image_info, compressed);
  FIELD(dibread_image_info, reserved2);
  FIELD(dibread_image_info, reserved);
  RECORD(dibread_image_info);

  FIELD(dibread_png_options, level);
  FIELD(dibread_png_options, flags);
  FIELD(dibread_png_options, max_memory);
  FIELD(dibread_png_options, max_scratch);
  FIELD(dibread_png_options, check_output);
  FIELD(dibread_png_options, check_context);
  FIELD(dibread_png_options, reserved);
  RECORD(dibread_png_options);
  return 0;
}
