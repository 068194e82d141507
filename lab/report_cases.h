// The report's 32 rows as lab cases, in report order.
#ifndef XMMBENCH_LAB_REPORT_CASES_H
#define XMMBENCH_LAB_REPORT_CASES_H

#include <string>
#include <vector>

#include "lab_case.h"

// The lab's twin of a report kernel (the same macro, LAB_PASSES passes), or
// null for a kernel that has none.
kernel lab_twin(kernel report_kernel);

// "movdqu_ld_tp/offset:1", "movd_movd_lt", "movd_movdqu_ld_lt/forward/offset:1",
// "movd_movdqa_ld_lt/same/offset:0".
std::string case_name(const row& r);

// How many parts a case of the lab kernel `fn` at `offset` is measured in:
// stream loads off a 16-byte boundary cost a few tenths of a percent more or
// less from one short stretch to the next even on a quiet core, and are
// measured in WANDERING_PARTS short parts whose figures are averaged;
// everything else in one.
constexpr int WANDERING_PARTS = 27;
int parts_for(kernel fn, int offset);

// The throughput, chain and same-address sections, row by row.
std::vector<lab_case> report_cases();

#endif
