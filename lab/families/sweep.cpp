// The offset sweep: the report's MOVDQU and LDDQU loads, MOVDQU stores and
// MOVDQU and LDDQU chains from every byte offset 0..63 of the work buffer
// (sweep/movdqu_ld_tp/offset:17).
#include <string>
#include <vector>

#include "lab/case.h"
#include "lab/harness/vector_features.h"
#include "lab/ring.h"

extern "C" kernel_code sweep_movdqu_ld_tp, sweep_lddqu_ld_tp, sweep_movdqu_st_tp, sweep_movd_movdqu_ld_lt,
    sweep_movd_lddqu_ld_lt;

namespace {

// The shape of a kernel decides three things for each case: chains walk a ring laid from the
// offset while streams start at it, only stream loads are measured in parts as stream_load_plan
// says, and it picks the watched set.
enum class form { stream_load, stream_store, chain };

struct swept {
    const char* name;
    kernel fn;
    bool needs_sse3;
    form shape;
};

// Every kernel runs at all 64 offsets, so this table gives 5 × 64 = 320 cases; the SSE3 kernels
// stay listed and carry what missing_feature reports for SSE3.
const swept KERNELS[] = {
    {"movdqu_ld_tp", sweep_movdqu_ld_tp, false, form::stream_load},
    {"lddqu_ld_tp", sweep_lddqu_ld_tp, true, form::stream_load},
    {"movdqu_st_tp", sweep_movdqu_st_tp, false, form::stream_store},
    {"movd_movdqu_ld_lt", sweep_movd_movdqu_ld_lt, false, form::chain},
    {"movd_lddqu_ld_lt", sweep_movd_lddqu_ld_lt, true, form::chain},
};

}  // namespace

std::vector<lab_case> sweep_cases(const cpu_state& cpu)
{
    std::vector<lab_case> cases;
    for (const swept& k : KERNELS)
        for (int offset = 0; offset < 64; ++offset) {
            // For example, offset 17 of movd_lddqu_ld_lt gives "sweep/movd_lddqu_ld_lt/offset:17",
            // walking lay_ring<16> from 17 bytes in, measured whole.
            cases.push_back({"sweep/" + std::string(k.name) + "/offset:" + std::to_string(offset), k.fn,
                             k.shape == form::chain ? ring(lay_ring<16>, offset) : at_offset(offset),
                             k.shape == form::stream_load ? stream_load_plan(offset) : plan::whole,
                             k.needs_sse3 ? missing_feature(vector_feature::sse3, cpu) : nullptr,
                             {{"offset", double(offset)}}});
            // The brace initializer does not set watch, so it is set on the case just pushed.
            cases.back().watch = k.shape == form::stream_load    ? LOAD_STREAM
                                 : k.shape == form::stream_store ? STORE_STREAM
                                                                 : CHAIN;
        }
    return cases;
}
