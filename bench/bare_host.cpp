/*
 * Runs one in-memory file through the filter's exported routines and totals what comes out.
 * bareDrive wraps the bytes in a BareFile and registers three output routines, which leave their
 * findings in a BareState on its stack. Its loops steer by the break kind recorded there, so that
 * field is cleared before each call that may set it.
 */
#include "bench/bare_host.h"

#include <algorithm>
#include <cstring>

#include "frame/exports.h"
#include "host/host_api.h"

namespace dibbench {
namespace {

// The file object of the host contract, over a buffer: the record first, so
// that the routines find the rest from the pointer the filter hands back.
struct BareFile {
  HostFile file;
  const uint8_t* data;
  uint64_t size;
  uint64_t pos;
};

int32_t bareRead(HostFile* f, void* buffer, uint32_t count, uint32_t* got) {
  auto* b = reinterpret_cast<BareFile*>(f);
  // Zero at or past the end, so the subtraction cannot wrap. With 4 bytes left, a request for 10
  // copies 4 and returns 1.
  const uint64_t left = b->pos < b->size ? b->size - b->pos : 0;
  const auto n = static_cast<uint32_t>(std::min<uint64_t>(count, left));
  std::memcpy(buffer, b->data + b->pos, n);
  b->pos += n;
  *got = n;
  return n == count ? 0 : 1;
}

int32_t bareSeek(HostFile* f, uint16_t origin, int32_t offset) {
  auto* b = reinterpret_cast<BareFile*>(f);
  if (origin > kSeekEnd) return 1;
  const int64_t base = origin == kSeekSet   ? 0
                       : origin == kSeekCur ? static_cast<int64_t>(b->pos)
                                            : static_cast<int64_t>(b->size);
  const int64_t target = base + offset;
  // The end itself is a valid position: a read there gets 0 bytes.
  if (target < 0 || target > static_cast<int64_t>(b->size)) return 1;
  b->pos = static_cast<uint64_t>(target);
  return 0;
}

int32_t bareTell(HostFile* f, uint32_t* pos) {
  *pos = static_cast<uint32_t>(reinterpret_cast<BareFile*>(f)->pos);
  return 0;
}

// What the output routines keep, reached through pUser1.
struct BareState {
  BareResult result;
  uint64_t lineBytes = 0;
  uint16_t lastBreak = 0;
};

BareState& stateOf(HostUser u) { return *reinterpret_cast<BareState*>(u); }

void bareHeader(const BitmapHeaderRecord* r, HostUser u1, HostUser) {
  // Rounded up to whole bytes without line padding: 10 pixels of 1 bit give 17 / 8 = 2. The 64-bit
  // width keeps the product from overflowing.
  if (r != nullptr) stateOf(u1).lineBytes = (uint64_t{r->width} * r->bitsPerPixel + 7) / 8;
}

void bareScanLine(const uint8_t* line, HostUser u1, HostUser) {
  BareState& s = stateOf(u1);
  ++s.result.lines;
  // lineBytes stays 0 until a header arrives, and the test keeps the last-byte index from
  // wrapping.
  if (line != nullptr && s.lineBytes != 0) s.result.touched += line[0] + line[s.lineBytes - 1];
}

uint16_t bareBreak(uint16_t kind, uint32_t, HostUser u1, HostUser) {
  stateOf(u1).lastBreak = kind;
  return 0;
}

template <typename Fn>
OutRoutine out(Fn fn) {
  // The routines differ in their parameters, so each is registered as one common pointer type.
  return reinterpret_cast<OutRoutine>(fn);
}

}  // namespace

BareResult bareDrive(const std::vector<uint8_t>& bytes, int16_t type) {
  BareFile file{};
  file.file.Read = &bareRead;
  file.file.Seek = &bareSeek;
  file.file.Tell = &bareTell;
  file.data = bytes.data();
  file.size = bytes.size();

  BareState state;
  FilterProc* proc = VwAllocProc();
  // A result of zero lines counts as a failed decode in the benchmark.
  if (proc == nullptr) return {};
  VwLocalUp(0, nullptr, proc);
  VwSetSoRtn(kOutBitmapHeader, out(&bareHeader), proc);
  VwSetSoRtn(kOutScanLine, out(&bareScanLine), proc);
  VwSetSoRtn(kOutBreak, out(&bareBreak), proc);
  VwSetUser(reinterpret_cast<HostUser>(&state), 0, proc);

  uint8_t info[DIB_FILTER_INFO_BYTES] = {};
  if (VwStreamOpen(&file.file, type, 0, info, proc) == 0) {
    for (bool more = true; more;) {
      state.lastBreak = 0;
      if (VwStreamSection(&file.file, proc) != 0 || state.lastBreak == kBreakLastImageDone) break;
      for (;;) {
        state.lastBreak = 0;
        VwStreamRead(&file.file, proc);
        if (state.lastBreak == kBreakImageDone) break;           // the next section
        // Any other kind, or none reported (still 0), ends both loops.
        if (state.lastBreak != kBreakAfterLine) more = false;  // the end
        if (!more) break;
      }
    }
  }
  VwStreamClose(&file.file, proc);
  VwFreeProc(proc);
  return state.result;
}

}  // namespace dibbench
