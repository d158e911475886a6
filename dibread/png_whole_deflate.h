// dibread: deflating the image data of a PNG file held whole in memory, in
// one call: libdeflate, faster than zlib and smaller at the same level on
// most pictures. Filtered photographs are mostly grain, where a plain
// Huffman code of the bytes (zlib's Huffman-only strategy, which is fast)
// can be smaller still than any search for repeats: for filtered data both
// are made and the smaller kept. Builds without libdeflate have none
// (wholeDeflateBound answers 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dibread {

// Bytes wholeDeflate may hold besides its input (its output and the
// candidate it compares with); 0 when this build cannot deflate whole.
size_t wholeDeflateBound(size_t inputBytes);

// `input` as one zlib stream at `level` (0: stored, to 9) into `out`;
// `filtered` for rows under adaptive filters. False with `error` set when it
// could not be done (no memory).
bool wholeDeflate(const uint8_t* input, size_t inputBytes, int level, bool filtered,
                  std::vector<uint8_t>& out, std::string& error);

}  // namespace dibread
