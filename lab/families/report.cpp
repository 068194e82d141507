// The report's 32 rows as lab cases, in report order: each row's kernel
// replaced by its lab twin (the same macro, LAB_PASSES passes; for the
// pointer chases the lab's ring chain over the same cells), named
// "movdqu_ld_tp/offset:1", "movd_movd_lt", "movd_movdqu_ld_lt/forward/offset:1",
// "movd_movdqa_ld_lt/same/offset:0".
#include <string>
#include <vector>

#include "lab/case.h"
#include "lab/harness/vector_features.h"
#include "lab/ring.h"
#include "latency/chain_kernels.h"
#include "latency/chain_layouts.h"
#include "latency/latency_rows.h"
#include "throughput/stream_kernels.h"
#include "throughput/throughput_rows.h"

extern "C" kernel_code lab_movdqa_ld_tp, lab_movdqu_ld_tp, lab_lddqu_ld_tp, lab_movdqa_st_tp,
    lab_movdqu_st_tp, lab_movd_movd_lt, lab_movd_movdqa_ld_lt, lab_movd_movdqu_ld_lt, lab_movd_lddqu_ld_lt;

namespace {

struct twin {
    kernel report, lab;
    bool stream_load;  // measured as stream_load_plan says
    watched watch;
};

const twin TWINS[] = {
    {movdqa_ld_tp, lab_movdqa_ld_tp, true, LOAD_STREAM},
    {movdqu_ld_tp, lab_movdqu_ld_tp, true, LOAD_STREAM},
    {lddqu_ld_tp, lab_lddqu_ld_tp, true, LOAD_STREAM},
    {movdqa_st_tp, lab_movdqa_st_tp, false, STORE_STREAM},
    {movdqu_st_tp, lab_movdqu_st_tp, false, STORE_STREAM},
    {movd_movd_lt, lab_movd_movd_lt, false, CHAIN},
    {movd_movdqa_ld_lt, lab_movd_movdqa_ld_lt, false, CHAIN},
    {movd_movdqu_ld_lt, lab_movd_movdqu_ld_lt, false, CHAIN},
    {movd_lddqu_ld_lt, lab_movd_lddqu_ld_lt, false, CHAIN},
};

// The chain a row's lab twin walks: the report's forward chain closed into
// a ring; the same-address layout is a ring of one cell already.
layout ring_layout(layout lay)
{
    return lay == lay_forward ? lay_ring<16> : lay;
}

const char* layout_name(layout lay)
{
    if (lay == lay_forward)
        return "forward";
    if (lay == lay_same_address)
        return "same";
    return "laid";
}

std::string case_name(const row& r)
{
    std::string name = r.name;
    if (r.lay)
        name += std::string("/") + layout_name(r.lay);
    if (r.offset != NO_ARG)
        name += "/offset:" + std::to_string(r.offset);
    return name;
}

lab_case case_of(const row& r)
{
    const twin* t = nullptr;
    for (const twin& candidate : TWINS)
        if (candidate.report == r.fn)
            t = &candidate;
    if (!t)
        return {case_name(r), nullptr, no_argument(), plan::whole, "no lab kernel for this row"};
    lab_case c{case_name(r), t->lab, no_argument()};
    if (r.offset != NO_ARG)
        c = {case_name(r), t->lab, r.lay ? ring(ring_layout(r.lay), r.offset) : at_offset(r.offset),
             t->stream_load ? stream_load_plan(r.offset) : plan::whole, nullptr, {{"offset", double(r.offset)}}};
    c.watch = t->watch;
    return c;
}

}  // namespace

std::vector<lab_case> report_cases(const cpu_state&)
{
    std::vector<lab_case> cases;
    for (section rows : {throughput_section, chain_section, same_address_section})
        for (const row& r : rows)
            cases.push_back(case_of(r));
    return cases;
}
