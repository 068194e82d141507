/*
 * Turns the report's rows into lab cases: each row's kernel is swapped for its LAB_PASSES twin
 * found in TWINS, the case is named from the row's name, layout and offset, and parts_for picks
 * how many parts it is measured in. A row whose kernel has no twin still becomes a case, with a
 * null kernel and a reason to skip it.
 */
#include "report_cases.h"

#include "lab_kernels.h"
#include "latency/chain_kernels.h"
#include "latency/chain_layouts.h"
#include "latency/latency_rows.h"
#include "throughput/stream_kernels.h"
#include "throughput/throughput_rows.h"

namespace {

struct twin {
    kernel report, lab;
};

// Searched linearly by report kernel; a report kernel with no entry here makes its row's case
// skipped.
const twin TWINS[] = {
    {movdqa_ld_tp, lab_movdqa_ld_tp},
    {movdqu_ld_tp, lab_movdqu_ld_tp},
    {lddqu_ld_tp, lab_lddqu_ld_tp},
    {movdqa_st_tp, lab_movdqa_st_tp},
    {movdqu_st_tp, lab_movdqu_st_tp},
    {movd_movd_lt, lab_movd_movd_lt},
    {movd_movdqa_ld_lt, lab_movd_movdqa_ld_lt},
    {movd_movdqu_ld_lt, lab_movd_movdqu_ld_lt},
    {movd_lddqu_ld_lt, lab_movd_lddqu_ld_lt},
};

const char* layout_name(layout lay)
{
    // Layouts are compared by function pointer; any other layout is named "laid".
    if (lay == lay_forward)
        return "forward";
    if (lay == lay_same_address)
        return "same";
    return "laid";
}

}  // namespace

kernel lab_twin(kernel report_kernel)
{
    for (const twin& t : TWINS)
        if (t.report == report_kernel)
            return t.lab;
    return nullptr;
}

int parts_for(kernel fn, int offset)
{
    // Only the unaligned stream loads wander; MOVDQA loads, stores and chains are measured in one
    // part.
    const bool stream_load = fn == lab_movdqu_ld_tp || fn == lab_lddqu_ld_tp;
    // movdqu at offset 1 gives 27 parts; at offset 16 or with NO_ARG it gives 1, as does a null
    // kernel.
    return stream_load && offset != NO_ARG && offset % 16 != 0 ? WANDERING_PARTS : 1;
}

std::string case_name(const row& r)
{
    std::string name = r.name;
    // A forward chain at offset 1 becomes "movd_movdqu_ld_lt/forward/offset:1".
    if (r.lay)
        name += std::string("/") + layout_name(r.lay);
    if (r.offset != NO_ARG)
        name += "/offset:" + std::to_string(r.offset);
    return name;
}

std::vector<lab_case> report_cases()
{
    std::vector<lab_case> cases;
    // Throughput rows first, then chains, then same-address rows, each section in its own row
    // order.
    for (section rows : {throughput_section, chain_section, same_address_section})
        for (const row& r : rows) {
            const kernel fn = lab_twin(r.fn);
            cases.push_back({case_name(r), fn, r.offset, r.lay, fn ? nullptr : "no lab kernel for this row",
                             parts_for(fn, r.offset)});
        }
    return cases;
}
