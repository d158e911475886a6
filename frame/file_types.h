// frame/: the file types the filter reads, with the host's identifiers and
// the display names reported at open.
#pragma once

#include <cstdint>

namespace dib {

struct FileType {
  int16_t id;
  uint8_t typeClass;  // 4 in every row
  char name[33];
};

inline constexpr FileType kFileTypeTable[] = {
    {1500, 4, "Windows Bitmap"},   {1602, 4, "Windows 98/2000 Bitmap+"},
    {1514, 4, "OS/2 Bitmap"},      {1516, 4, "Windows Cursor"},
    {1515, 4, "Windows Icon"},     {1520, 4, "Corel Draw 2.x"},
    {1521, 4, "Corel Draw 3.0"},   {1537, 4, "Corel Draw 4.0"},
    {1541, 4, "Corel Draw 5.0"},   {1582, 4, "Corel Draw 6.0"},
    {1583, 4, "Corel Draw 7.0"},   {1596, 4, "Corel Draw 8.0"},
    {1598, 4, "Corel Draw 9.0"},   {5003, 4, "WinWord Bitmap"},
    {5005, 4, "Windows Bitmap"},   {1551, 4, "OS/2 Warp Bitmap"},
    {1639, 4, "OS/2 Bitmap v.2"},  {5009, 4, "Windows DIB"},
    {5012, 4, "Windows Excel Bitmap"},
};

inline constexpr int kFileTypeCount = sizeof(kFileTypeTable) / sizeof(kFileTypeTable[0]);
static_assert(kFileTypeCount == 19);

// The table row of an identifier, or null.
constexpr const FileType* findFileType(int16_t id) {
  for (const FileType& t : kFileTypeTable)
    if (t.id == id) return &t;
  return nullptr;
}

}  // namespace dib
