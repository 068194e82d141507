// xmmlab's extra families, not run by default; each is chosen with one
// filter on the benchmark names:
//
//   sweep/  the report's MOVDQU and LDDQU loads, MOVDQU stores and MOVDQU
//           and LDDQU chains at every byte offset 0..63
//           (sweep/movdqu_ld_tp/offset:17)
//   split/  every transfer at one address, `offset` bytes into a 64-byte
//           line in the middle of a page (split/line/...) or into the last
//           line before a 4 KiB page boundary (split/page/...); from
//           offset 49 on, every transfer splits
//           (split/line/movdqu_ld_tp/offset:60)
//   wide/   256- and 512-bit streams and chains (wide/ymm/..., wide/zmm/...)
//           at offsets 0, 1, 2, 4, 8, 16, 32, skipped with a reason where
//           the processor or the OS does not enable them
//           (wide/ymm/vmovdqu_ld_tp/offset:1)
//
// All of them stay inside the work buffer.
#ifndef XMMBENCH_LAB_SWEEP_CASES_H
#define XMMBENCH_LAB_SWEEP_CASES_H

#include <vector>

#include "lab_case.h"
#include "vector_features.h"

// Where the split cases' addresses lie: the buffer base plus these plus
// the case's offset.
constexpr int SPLIT_LINE_AT = 2048;
constexpr int SPLIT_PAGE_AT = 4096 - 64;

// The cases for a processor in the given state, and for this one.
std::vector<lab_case> sweep_cases(const cpu_state& cpu);
std::vector<lab_case> sweep_cases();

#endif
