#include "throughput_rows.h"

#include "stream_kernels.h"

namespace {

#define ROW(fn, offset) {#fn, fn, offset, nullptr}

// MOVDQA faults on a misaligned address, so it runs at offset 0 only.
const row rows[] = {
    ROW(movdqa_ld_tp, 0),
    ROW(movdqu_ld_tp, 0), ROW(movdqu_ld_tp, 1), ROW(movdqu_ld_tp, 2), ROW(movdqu_ld_tp, 4), ROW(movdqu_ld_tp, 8),
    ROW(lddqu_ld_tp, 0), ROW(lddqu_ld_tp, 1), ROW(lddqu_ld_tp, 2), ROW(lddqu_ld_tp, 4), ROW(lddqu_ld_tp, 8),
    ROW(movdqa_st_tp, 0),
    ROW(movdqu_st_tp, 0), ROW(movdqu_st_tp, 1), ROW(movdqu_st_tp, 2), ROW(movdqu_st_tp, 4), ROW(movdqu_st_tp, 8),
};

#undef ROW

}  // namespace

const section throughput_section = rows;
