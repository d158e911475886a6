/*
 * Describes image files as a text table or as JSON. describePath and describeFile hand a
 * PictureFile to gather, which fills a FileInfo with the open answer, a Picture for each image,
 * and messages for errors and limits. The two format functions work from finished FileInfo values
 * and read no file. A refusal is kept as a status, apart from the error text, so one file can show
 * good images and a later refusal together.
 */
#include "dibread/info.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>

#include "dibread/picture_file.h"
#include "dibread/file.h"

namespace dibread {

namespace {

// Images count from 0 in dibread_image_info and from 1 in Picture. A file_depth of 0 leaves
// fileDepth unset, which is printed as "-" or null. A nonzero limit means the image was not
// decoded.
Picture pictureOf(const dibread_image_info& info) {
  Picture p;
  p.index = info.index + 1;
  p.hasHeader = true;
  p.width = info.width;
  p.height = info.height;
  p.depth = info.depth;
  if (info.file_depth != 0) p.fileDepth = info.file_depth;
  p.flags = info.filter_flags;
  p.dpiX = info.dpi_x;
  p.dpiY = info.dpi_y;
  p.paletteEntries = info.palette_count;
  p.lines = info.lines;
  p.failures.assign(info.failures, info.failures + info.failure_count);
  p.failureTotal = info.failure_total;
  p.decoded = info.limit == 0;
  p.truncated = info.truncated != 0;
  p.hasAlpha = info.has_alpha != 0;
  return p;
}

// Every image dibread can describe, and how the drive ended.
void gather(PictureFile& pictures, FileInfo& info) {
  const int code = pictures.opened();
  if (code != DIBREAD_OK && code != DIBREAD_ERROR_REFUSED) {
    info.error = pictures.failure(code);
    return;
  }
  // A refusal gets this far too: it is an answer from the filter, and its status belongs in
  // opened, not in error.
  info.opened = Opened{pictures.filterStatus(), pictures.typeName()};
  if (code != DIBREAD_OK) return;
  // The drive through the whole file, which makes every image's lines and
  // failures final.
  uint32_t count = 0;
  const int ended = dibread_image_count(pictures.file(), &count);
  // Images counted before the drive ended are described even when it ended badly. If several are
  // beyond a limit, the message of the last one stays.
  for (uint32_t i = 0; i < count; ++i) {
    dibread_image_info image{};
    if (pictures.image(i, image) != DIBREAD_OK) break;
    info.pictures.push_back(pictureOf(image));
    if (image.limit != 0)
      info.limit = PictureFile::label(i, image.multi_image) + pictures.beyondLimit(image);
  }
  if (ended == DIBREAD_ERROR_REFUSED) {
    // The refused image follows the counted ones: after 3 described images it is number 4.
    Picture refused;
    refused.index = count + 1;
    refused.status = pictures.filterStatus();
    info.pictures.push_back(refused);
  } else if (ended == DIBREAD_ERROR_MAX_IMAGES) {
    info.limit = pictures.failure(ended);
  } else if (ended != DIBREAD_OK && !dibread_is_limit(ended)) {
    // Limit codes are no error here; the loop above takes its message from each image's own limit
    // field.
    info.error = pictures.failure(ended);
  }
}

// "9, 461 x3": the failure codes of a section, repeated ones counted; when
// more were reported than kept, how many there were in all.
std::string failureSummary(const Picture& p) {
  const std::vector<uint32_t>& codes = p.failures;
  std::vector<std::pair<uint32_t, uint32_t>> counted;  // code, times, in first-seen order
  for (uint32_t c : codes) {
    // A linear search keeps the codes in first-seen order: 461, 9, 461 becomes "461 x2, 9".
    auto it = std::find_if(counted.begin(), counted.end(), [c](const auto& e) { return e.first == c; });
    if (it == counted.end())
      counted.emplace_back(c, 1);
    else
      ++it->second;
  }
  std::string text;
  for (const auto& [code, times] : counted) {
    if (!text.empty()) text += ", ";
    text += std::to_string(code);
    if (times > 1) text += " x" + std::to_string(times);
  }
  // The counts above cover only the kept codes. With 2 kept out of 5, the text ends in ", ... (5
  // in all)".
  if (p.failureTotal > codes.size()) text += ", ... (" + std::to_string(p.failureTotal) + " in all)";
  return text;
}

std::string refusal(int16_t status) {
  return "refused: status " + std::to_string(status) + " (" + statusMeaning(status) + ")";
}

// A JSON string: quotes, backslashes and control characters escaped, and
// bytes that are not UTF-8 replaced by U+FFFD so the output stays valid.
std::string jsonString(const std::string& s) {
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else {
      // The length of a well-formed sequence starting here, or 0.
      size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
      if (n != 0 && i + n <= s.size()) {
        // Setting n to 0 marks the sequence as malformed and also ends the loop, as k < n no
        // longer holds.
        for (size_t k = 1; k < n; ++k)
          if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) n = 0;
        // The second byte settles what the lead byte alone cannot: E0 80 80 has the right shape,
        // but after E0 anything below A0 is overlong.
        const auto c1 = n ? static_cast<unsigned char>(s[i + 1]) : 0;
        if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0) || (c == 0xF0 && c1 < 0x90) ||
            (c == 0xF4 && c1 >= 0x90))
          n = 0;  // overlong, surrogate or beyond U+10FFFF
      } else {
        n = 0;
      }
      if (n == 0) {
        // Only one byte is skipped, so a good character right after a broken lead byte is still
        // read. E0 80 80 therefore gives three replacement characters.
        out += "\xEF\xBF\xBD";
        ++i;
      } else {
        out.append(s, i, n);
        i += n;
      }
    }
  }
  return out + "\"";
}

}  // namespace

int16_t FileInfo::status() const {
  // The open answer comes first, then the first image with a nonzero status. A result of 0 does
  // not rule out a failure, which may stand in error alone.
  if (opened && opened->status != 0) return opened->status;
  for (const Picture& p : pictures)
    if (p.status != 0) return p.status;
  return 0;
}

FileInfo describeFile(DIBF_GetRtnsFn getRtns, FileObject& file, const Start& start,
                      const Limits& limits) {
  FileInfo info;
  // input and typeDetected are not filled in here, unlike in describePath.
  info.type = start.type;
  PictureFile pictures(getRtns, file, start, limits);
  gather(pictures, info);
  return info;
}

FileInfo describePath(DIBF_GetRtnsFn getRtns, const std::string& path, std::optional<int16_t> type,
                      std::optional<uint32_t> offset, const Limits& limits) {
  FileInfo info;
  std::string why;
  std::optional<Start> start;
  {
    // This DiskFile lives only for the block and is gone before PictureFile gets the path. why
    // serves both failures: the text from open gets a prefix, the one from resolveStart stays as
    // it is.
    std::unique_ptr<DiskFile> file = DiskFile::open(path, why);
    if (!file)
      why = "cannot read it: " + why;
    else
      start = resolveStart(*file, type, offset, why);
  }
  if (start) {
    info.type = start->type;
    PictureFile pictures(getRtns, path, *start, limits);
    gather(pictures, info);
  } else {
    info.error = why;
  }
  info.input = path;
  info.typeDetected = !type.has_value();
  return info;
}

std::string formatInfoTable(const std::vector<FileInfo>& files) {
  using Row = std::vector<std::string>;
  const Row heading = {"file",  "type",    "name", "image", "width", "height", "bits",
                       "depth", "palette", "dpi",  "order", "lines", "failures"};
  std::vector<Row> rows;
  std::vector<std::string> tails;  // a message in place of the section columns
  auto add = [&](Row row, std::string tail) {
    rows.push_back(std::move(row));
    tails.push_back(std::move(tail));
  };
  for (const FileInfo& f : files) {
    // An error without an open answer shows "-", since the start, and with it the type, may not
    // have been settled.
    const std::string type = f.error.empty() || f.opened ? std::to_string(f.type) : "-";
    const std::string name = f.opened && !f.opened->name.empty() ? f.opened->name : "-";
    const Row lead = {f.input, type, name};
    // An error takes the whole line, so images gathered before it do not appear in the table;
    // formatInfoJson still lists them.
    if (!f.error.empty()) {
      add(lead, "error: " + f.error);
      continue;
    }
    if (f.opened && f.opened->status != 0) {
      add(lead, refusal(f.opened->status));
      continue;
    }
    if (f.pictures.empty()) add(lead, "no section");
    for (const Picture& p : f.pictures) {
      Row row = lead;
      row.push_back(std::to_string(p.index));
      // Such a row stops after the image number, and its message takes the place of the remaining
      // columns.
      if (p.status != 0 || !p.hasHeader) {
        add(row, p.status != 0 ? refusal(p.status) : "no bitmap header");
        continue;
      }
      const uint32_t dx = p.dpiX, dy = p.dpiY;
      row.push_back(std::to_string(p.width));
      row.push_back(std::to_string(p.height));
      row.push_back(p.fileDepth ? std::to_string(*p.fileDepth) : "-");
      row.push_back(std::to_string(p.depth));
      row.push_back(std::to_string(p.paletteEntries));
      // Only when both values are 0 is the resolution left out; 300 and 0 print as "300x0".
      row.push_back(dx == 0 && dy == 0 ? "-" : std::to_string(dx) + "x" + std::to_string(dy));
      row.push_back(p.bottomUp() ? "bottom-up" : "top-down");
      row.push_back(p.decoded ? std::to_string(p.lines) : "-");
      row.push_back(p.failures.empty() ? "-" : failureSummary(p));
      add(row, !p.decoded    ? "not decoded: beyond a limit"
               : p.truncated ? "truncated: the file ends before the image"
                             : "");
    }
  }
  std::vector<size_t> widths(heading.size(), 0);
  for (size_t c = 0; c < heading.size(); ++c) widths[c] = heading[c].size();
  // Rows may be shorter than the heading but not longer, so c stays inside widths. Tails are not
  // measured, so a long message does not widen a column.
  for (const Row& row : rows)
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  auto line = [&](const Row& row, const std::string& tail) {
    std::string text;
    for (size_t c = 0; c < row.size(); ++c) {
      const bool last = c + 1 == row.size() && tail.empty();
      text += row[c];
      // Pads to the column width plus two spaces: a 3-character cell in a column 6 wide gets 5.
      // The width is the largest of its column, so the subtraction cannot go below zero.
      if (!last) text += std::string(widths[c] - row[c].size() + 2, ' ');
    }
    text += tail;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text + "\n";
  };
  std::string out = line(heading, "");
  for (size_t i = 0; i < rows.size(); ++i) out += line(rows[i], tails[i]);
  return out;
}

std::string formatInfoJson(const std::vector<FileInfo>& files) {
  std::ostringstream out;
  out << "[";
  for (size_t i = 0; i < files.size(); ++i) {
    const FileInfo& f = files[i];
    out << (i ? ",\n " : "\n ") << "{\"file\": " << jsonString(f.input);
    // A file that failed before the filter answered gets a short object with only its name and the
    // error. Readers of the output must not expect type, status or images there.
    if (!f.error.empty() && !f.opened) {
      out << ", \"error\": " << jsonString(f.error) << "}";
      continue;
    }
    out << ", \"type\": " << f.type << ", \"type_detected\": " << (f.typeDetected ? "true" : "false");
    if (f.opened) out << ", \"name\": " << jsonString(f.opened->name);
    const int16_t status = f.status();
    out << ", \"status\": " << status;
    if (status != 0) out << ", \"meaning\": " << jsonString(statusMeaning(status));
    // An error after opening stands beside the images gathered up to then.
    if (!f.error.empty()) out << ", \"error\": " << jsonString(f.error);
    if (!f.limit.empty()) out << ", \"limit\": " << jsonString(f.limit);
    out << ", \"images\": [";
    for (size_t k = 0; k < f.pictures.size(); ++k) {
      const Picture& p = f.pictures[k];
      out << (k ? ",\n   " : "\n   ") << "{\"image\": " << p.index << ", \"status\": " << p.status;
      if (p.status != 0) out << ", \"meaning\": " << jsonString(statusMeaning(p.status));
      if (p.status == 0 && p.hasHeader) {
        out << ", \"width\": " << p.width << ", \"height\": " << p.height;
        out << ", \"file_bits\": ";
        if (p.fileDepth) out << *p.fileDepth; else out << "null";
        out << ", \"depth\": " << p.depth << ", \"palette\": " << p.paletteEntries
            << ", \"dpi_x\": " << p.dpiX << ", \"dpi_y\": " << p.dpiY
            << ", \"order\": \"" << (p.bottomUp() ? "bottom-up" : "top-down") << "\""
            << ", \"flags\": " << p.flags << ", \"lines\": ";
        // null tells an image that was not decoded from one that delivered 0 lines.
        if (p.decoded) out << p.lines; else out << "null";
        out << ", \"truncated\": " << (p.truncated ? "true" : "false")
            << ", \"alpha\": " << (p.hasAlpha ? "true" : "false");
      } else if (p.status == 0) {
        out << ", \"error\": \"no bitmap header\"";
      }
      out << ", \"failures\": [";
      for (size_t c = 0; c < p.failures.size(); ++c) out << (c ? ", " : "") << p.failures[c];
      out << "]";
      // Present only when more failures were reported than kept, so without it the list above is
      // complete.
      if (p.failureTotal > p.failures.size()) out << ", \"failures_total\": " << p.failureTotal;
      out << "}";
    }
    out << (f.pictures.empty() ? "]}" : "\n  ]}");
  }
  // With no files the output is "[]" on one line.
  out << (files.empty() ? "]\n" : "\n]\n");
  return out.str();
}

}  // namespace dibread
