// fuzz/: the control bytes in front of each input, which take every choice
// a host can make in a drive: the type, where the file is handed over, the
// answers of OutBreak(8, 0), when Tell fails, which allocation fails, when
// a position is saved and restored, how the file object fails. Decoded and
// encoded here; the drive (fuzz/drive.h) follows them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "host/host_api.h"

namespace dibfuzz {

// The bytes, in order:
//  0  type selector: an index into kTypes (taken modulo its size)
//  1  the file is handed over at this byte (at most its size)
//  2  OutBreak(8, 0) answers 1 on its K-th, 2K-th, ... call; 0: never
//  3  Tell: the n-th call fails (low 7 bits; 0 never); bit 7: and every later one
//  4  the n-th allocation from the start of the drive fails; 0: none
//  5  low nibble: save at host step S (0: never); high nibble: restore R steps later
//  6  flags, below
//  7  the routine left unbound (kUnbindable, modulo), or where a restore is altered
//  8..11  the u32 that a restore XORs into the saved blocks (kAlterRestore)
//  12  host faults: how the file object fails when a call is hit (HostFault)
//  13  the share of calls hit: (rate + 1) in 256 (255: every call)
//  14..15  the u16 seed of the hits
constexpr size_t kControlBytes = 16;

enum Flag : uint8_t {
  kAnswerNoImage = 1,      // UTGetOption answers 1: no palette, no pixels
  kNoHostValues = 2,       // FilterInfo carries no host values
  kUnbindOne = 4,          // one output routine stays unbound (SODummy)
  kAlterRestore = 8,       // the restored blocks differ from the saved ones
  kRestoreAtEnd = 16,      // a saved position is restored when the drive ends
  kCarelessRead = 32,      // VwStreamRead once more after a failed section
  kCloseTwice = 64,        // VwStreamClose twice
  kAnswerHighBits = 128,   // UTGetOption answers 0xFFFFFFFE (bit 0 clear)
};

// Ways the host's file object fails, on the calls that are hit. Whether a
// call is hit, and how short a short read is, depends on the seed, the kind
// of call, the position and the count (or the seek's target) only, never on
// how many calls came before: the same call at the same place meets the same
// fault, so that a restored position still reads what it read the first
// time. Read: one of its enabled faults, chosen by the same hash.
enum HostFault : uint8_t {
  kReadFails = 1,          // Read delivers nothing and answers 1
  kReadShort = 2,          // Read delivers fewer bytes than it could, answers 1
  kReadShortSaysAll = 4,   // Read delivers fewer bytes than asked for, answers 0
  kReadAllSaysShort = 8,   // Read delivers every byte asked for, answers 1
  kReadOverCounts = 16,    // Read delivers every byte, reports more than asked for, answers 0
  kSeekRefused = 32,       // Seek refuses a target inside the file, the position kept
  kTellFails = 64,         // Tell fails
};
inline constexpr uint8_t kReadFaults =
    kReadFails | kReadShort | kReadShortSaysAll | kReadAllSaysShort | kReadOverCounts;

// The type identifiers a selector picks: the 19 the filter reads, then some
// it does not.
inline constexpr int16_t kTypes[] = {
    1500, 1602, 1514, 1516, 1515, 1520, 1521, 1537, 1541, 1582, 1583, 1596, 1598,
    5003, 5005, 1551, 1639, 5009, 5012,
    0, -1, 1501, 1599, 1640, 5004, 32767, -32768,
};
inline constexpr size_t kTypeCount = sizeof(kTypes) / sizeof(kTypes[0]);

// Output routines that may be left unbound. OutBreak stays bound: without
// it the host could not stop a read, and a drive would be bounded only by the
// image size.
inline constexpr int16_t kUnbindable[] = {
    kOutChar, kOutSectionKind, kOutFailure, kOutBitmapHeader, kOutPaletteBegin,
    kOutPaletteEntry, kOutPaletteEnd, kOutScanLine, kOutTagBegin, kOutTagEnd,
    kOutTagAttribute, kOutTagData, kOutStreamInfo,
};

struct Controls {
  int16_t type = 1500;
  uint8_t offset = 0;
  uint8_t stopEvery = 0;
  uint8_t tellFailAt = 0;      // 0: Tell never fails
  bool tellFailsOnward = false;
  uint8_t failAllocation = 0;  // 0: none
  uint8_t saveAt = 0;          // 0: no save
  uint8_t restoreAfter = 0;
  uint8_t flags = 0;
  uint8_t which = 0;
  uint32_t alterXor = 0;
  uint8_t hostFaults = 0;  // HostFault bits; 0: the file object never fails
  uint8_t faultRate = 0;
  uint16_t faultSeed = 0;
};

inline uint8_t typeSelector(int16_t type) {
  for (size_t i = 0; i < kTypeCount; ++i)
    if (kTypes[i] == type) return static_cast<uint8_t>(i);
  return 0;
}

// Bytes missing at the end of a short input read as 0.
inline Controls decodeControls(std::span<const uint8_t> in) {
  uint8_t c[kControlBytes] = {};
  std::memcpy(c, in.data(), in.size() < kControlBytes ? in.size() : kControlBytes);
  Controls k;
  k.type = kTypes[c[0] % kTypeCount];
  k.offset = c[1];
  k.stopEvery = c[2];
  k.tellFailAt = c[3] & 0x7F;
  k.tellFailsOnward = (c[3] & 0x80) != 0;
  k.failAllocation = c[4];
  k.saveAt = c[5] & 0x0F;
  k.restoreAfter = c[5] >> 4;
  k.flags = c[6];
  k.which = c[7];
  k.alterXor = uint32_t(c[8]) | uint32_t(c[9]) << 8 | uint32_t(c[10]) << 16 |
               uint32_t(c[11]) << 24;
  k.hostFaults = c[12];
  k.faultRate = c[13];
  k.faultSeed = static_cast<uint16_t>(c[14] | c[15] << 8);
  return k;
}

inline std::vector<uint8_t> encodeControls(const Controls& k) {
  return {typeSelector(k.type),
          k.offset,
          k.stopEvery,
          static_cast<uint8_t>((k.tellFailAt & 0x7F) | (k.tellFailsOnward ? 0x80 : 0)),
          k.failAllocation,
          static_cast<uint8_t>((k.saveAt & 0x0F) | (k.restoreAfter << 4)),
          k.flags,
          k.which,
          static_cast<uint8_t>(k.alterXor),
          static_cast<uint8_t>(k.alterXor >> 8),
          static_cast<uint8_t>(k.alterXor >> 16),
          static_cast<uint8_t>(k.alterXor >> 24),
          k.hostFaults,
          k.faultRate,
          static_cast<uint8_t>(k.faultSeed),
          static_cast<uint8_t>(k.faultSeed >> 8)};
}

// An input: the control bytes, then the file.
inline std::vector<uint8_t> makeInput(const Controls& k, std::span<const uint8_t> file) {
  std::vector<uint8_t> in = encodeControls(k);
  in.insert(in.end(), file.begin(), file.end());
  return in;
}

}  // namespace dibfuzz
