#include "sweep_cases.h"

#include "latency/chain_layouts.h"
#include "report_cases.h"
#include "sweep_kernels.h"

namespace {

// One kernel of a family: its name in the benchmark names, the feature it
// needs (null for SSE2), and the chain it follows (null for streams).
struct family_kernel {
    const char* name;
    kernel fn;
    const vector_feature* needs;
    layout lay;
};

constexpr vector_feature SSE3 = vector_feature::sse3;
constexpr vector_feature AVX = vector_feature::avx;
constexpr vector_feature AVX512 = vector_feature::avx512;

const family_kernel offset_sweep[] = {
    {"movdqu_ld_tp", lab_movdqu_ld_tp, nullptr, nullptr},
    {"lddqu_ld_tp", lab_lddqu_ld_tp, &SSE3, nullptr},
    {"movdqu_st_tp", lab_movdqu_st_tp, nullptr, nullptr},
    {"movd_movdqu_ld_lt", lab_movd_movdqu_ld_lt, nullptr, lay_forward},
    {"movd_lddqu_ld_lt", lab_movd_lddqu_ld_lt, &SSE3, lay_forward},
};

const family_kernel same_address[] = {
    {"movdqu_ld_tp", lab_movdqu_ld_same_tp, nullptr, nullptr},
    {"lddqu_ld_tp", lab_lddqu_ld_same_tp, &SSE3, nullptr},
    {"movdqu_st_tp", lab_movdqu_st_same_tp, nullptr, nullptr},
};

// The aligned forms run at offset 0 only (VMOVDQA faults on a misaligned
// address); the unaligned ones at these offsets. Off a multiple of 32 every
// other YMM transfer splits a line, off 0 every ZMM transfer does: 16 and 32
// split wide transfers where 128-bit ones never split.
const int WIDE_OFFSETS[] = {0, 1, 2, 4, 8, 16, 32};

const family_kernel wide_aligned[] = {
    {"ymm/vmovdqa_ld_tp", lab_ymm_vmovdqa_ld_tp, &AVX, nullptr},
    {"ymm/vmovdqa_st_tp", lab_ymm_vmovdqa_st_tp, &AVX, nullptr},
    {"ymm/vmovd_vmovdqa_ld_lt", lab_ymm_vmovd_vmovdqa_ld_lt, &AVX, lay_forward_32},
    {"zmm/vmovdqa64_ld_tp", lab_zmm_vmovdqa64_ld_tp, &AVX512, nullptr},
    {"zmm/vmovdqa64_st_tp", lab_zmm_vmovdqa64_st_tp, &AVX512, nullptr},
    {"zmm/vmovd_vmovdqa64_ld_lt", lab_zmm_vmovd_vmovdqa64_ld_lt, &AVX512, lay_forward_64},
};

const family_kernel wide_unaligned[] = {
    {"ymm/vmovdqu_ld_tp", lab_ymm_vmovdqu_ld_tp, &AVX, nullptr},
    {"ymm/vmovdqu_st_tp", lab_ymm_vmovdqu_st_tp, &AVX, nullptr},
    {"ymm/vmovd_vmovdqu_ld_lt", lab_ymm_vmovd_vmovdqu_ld_lt, &AVX, lay_forward_32},
    {"zmm/vmovdqu64_ld_tp", lab_zmm_vmovdqu64_ld_tp, &AVX512, nullptr},
    {"zmm/vmovdqu64_st_tp", lab_zmm_vmovdqu64_st_tp, &AVX512, nullptr},
    {"zmm/vmovd_vmovdqu64_ld_lt", lab_zmm_vmovd_vmovdqu64_ld_lt, &AVX512, lay_forward_64},
};

lab_case make_case(const cpu_state& cpu, const std::string& family, const family_kernel& k,
                   int shown_offset, int offset)
{
    return {family + k.name + "/offset:" + std::to_string(shown_offset), k.fn, offset, k.lay,
            k.needs ? missing_feature(*k.needs, cpu) : nullptr, parts_for(k.fn, offset)};
}

}  // namespace

std::vector<lab_case> sweep_cases(const cpu_state& cpu)
{
    std::vector<lab_case> cases;
    for (const family_kernel& k : offset_sweep)
        for (int offset = 0; offset < 64; ++offset)
            cases.push_back(make_case(cpu, "sweep/", k, offset, offset));
    for (const family_kernel& k : same_address)
        for (int offset = 0; offset < 64; ++offset)
            cases.push_back(make_case(cpu, "split/line/", k, offset, SPLIT_LINE_AT + offset));
    for (const family_kernel& k : same_address)
        for (int offset = 0; offset < 64; ++offset)
            cases.push_back(make_case(cpu, "split/page/", k, offset, SPLIT_PAGE_AT + offset));
    for (std::size_t i = 0; i < std::size(wide_aligned); ++i) {
        cases.push_back(make_case(cpu, "wide/", wide_aligned[i], 0, 0));
        for (int offset : WIDE_OFFSETS)
            cases.push_back(make_case(cpu, "wide/", wide_unaligned[i], offset, offset));
    }
    return cases;
}

std::vector<lab_case> sweep_cases()
{
    return sweep_cases(cpu_state_here());
}
