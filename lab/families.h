// xmmlab's families of cases, in one list. Each family is one pair of files
// in lab/families/: its kernels in the .S, its cases in the .cpp of the same
// stem.
#ifndef XMMBENCH_LAB_FAMILIES_H
#define XMMBENCH_LAB_FAMILIES_H

#include <span>

#include "lab/case.h"

// report   the report's 32 rows, in report order (movdqu_ld_tp/offset:1)
// sweep    loads, stores and chains at every byte offset 0..63
//          (sweep/movdqu_ld_tp/offset:17)
// split    every transfer at one address into a 64-byte line or into the
//          last line before a 4 KiB page boundary
//          (split/line/movdqu_ld_tp/offset:60)
// wide     256- and 512-bit streams and chains (wide/ymm/vmovdqu_ld_tp/offset:1)
// chain    every chain shape with two pass lengths, the round trip's SSE and
//          VEX encodings (chain/movd_movdqu_ld_lt/forward/offset:1/steps:3072,
//          chain/vmovd_vmovd_lt/steps:768)
// window   the report's streams round one line's worth of bytes and walked
//          round half a page, 128- to 512-bit
//          (window/movdqu_ld_tp/offset:4/window:64)
// mem      streams and chases over working sets from L1 out to memory
//          (mem/movdqu_ld_tp/offset:1/size:1048576/pages:4k)
extern const std::span<const family> FAMILIES;

// The family of that name in FAMILIES, or null.
const family* family_named(const char* name);

#endif
