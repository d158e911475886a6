// format/: the file types the filter reads, with the host's identifiers and
// the display names reported at open.
#pragma once

#include <cstdint>

#include "dibfilter/dibfilter.h"

namespace dibfilter {

struct FileType {
  int16_t id;
  uint8_t typeClass;  // 4 in every row
  char name[33];
};

inline constexpr FileType kFileTypeTable[] = {
    {DIBF_TYPE_BMP, 4, "Windows Bitmap"},
    {DIBF_TYPE_BMP_PLUS, 4, "Windows 98/2000 Bitmap+"},
    {DIBF_TYPE_OS2_BMP, 4, "OS/2 Bitmap"},
    {DIBF_TYPE_CURSOR, 4, "Windows Cursor"},
    {DIBF_TYPE_ICON, 4, "Windows Icon"},
    {DIBF_TYPE_CDR2, 4, "Corel Draw 2.x"},
    {DIBF_TYPE_CDR3, 4, "Corel Draw 3.0"},
    {DIBF_TYPE_CDR4, 4, "Corel Draw 4.0"},
    {DIBF_TYPE_CDR5, 4, "Corel Draw 5.0"},
    {DIBF_TYPE_CDR6, 4, "Corel Draw 6.0"},
    {DIBF_TYPE_CDR7, 4, "Corel Draw 7.0"},
    {DIBF_TYPE_CDR8, 4, "Corel Draw 8.0"},
    {DIBF_TYPE_CDR9, 4, "Corel Draw 9.0"},
    {DIBF_TYPE_WINWORD_BMP, 4, "WinWord Bitmap"},
    {DIBF_TYPE_METAFILE, 4, "Windows Bitmap"},
    {DIBF_TYPE_OS2_WARP_BMP, 4, "OS/2 Warp Bitmap"},
    {DIBF_TYPE_OS2_BMP2, 4, "OS/2 Bitmap v.2"},
    {DIBF_TYPE_DIB, 4, "Windows DIB"},
    {DIBF_TYPE_CORE_DIB, 4, "Windows Excel Bitmap"},
};

inline constexpr int kFileTypeCount = sizeof(kFileTypeTable) / sizeof(kFileTypeTable[0]);
static_assert(kFileTypeCount == DIBF_TYPE_COUNT);

// The table row of an identifier, or null.
constexpr const FileType* findFileType(int16_t id) {
  for (const FileType& t : kFileTypeTable)
    if (t.id == id) return &t;
  return nullptr;
}

}  // namespace dibfilter
