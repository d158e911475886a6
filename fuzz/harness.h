// fuzz/: the hardening harness. One drive of the filter the way a host
// drives it, with every choice a host can make taken from the first bytes of
// the input, and every output call checked as a host would use it. The
// libFuzzer target, the seed writer and the tests include this header; it
// needs nothing but the filter's exported routines and the platform's test
// seam. Header only, in parts:
//   controls.h     the control bytes in front of the file, decoded and encoded
//   outcome.h      the host's limits, the options of a run, what a drive reports
//   fault_log.h    where broken invariants go, and the log of a run
//   faulty_file.h  the host's file object, failing as the controls ask
//   invariants.h   the checks on the record, its blocks and the lines
//   drive.h        the drive: the host's sequence and its output routines
#pragma once

#include "fuzz/controls.h"
#include "fuzz/drive.h"
#include "fuzz/outcome.h"
