// 256- and 512-bit streams and chains (wide/ymm/..., wide/zmm/...), aligned
// at offset 0 and unaligned at offsets 0, 1, 2, 4, 8, 16, 32; skipped with
// a reason where the processor or the OS does not enable them
// (wide/ymm/vmovdqu_ld_tp/offset:1).
#include <string>
#include <vector>

#include "lab/case.h"
#include "lab/harness/vector_features.h"
#include "lab/ring.h"

extern "C" kernel_code wide_ymm_vmovdqa_ld_tp, wide_ymm_vmovdqu_ld_tp, wide_ymm_vmovdqa_st_tp,
    wide_ymm_vmovdqu_st_tp, wide_ymm_vmovd_vmovdqa_ld_lt, wide_ymm_vmovd_vmovdqu_ld_lt,
    wide_zmm_vmovdqa64_ld_tp, wide_zmm_vmovdqu64_ld_tp, wide_zmm_vmovdqa64_st_tp, wide_zmm_vmovdqu64_st_tp,
    wide_zmm_vmovd_vmovdqa64_ld_lt, wide_zmm_vmovd_vmovdqu64_ld_lt;

namespace {

// One kernel: its name in the benchmark names, the feature it needs, the
// chain it follows (null for streams), and whether it needs an aligned
// address.
struct wide_kernel {
    const char* name;
    kernel fn;
    vector_feature needs;
    void (*lay)(unsigned char* base, int offset);
    bool aligned;
};

constexpr vector_feature AVX = vector_feature::avx;
constexpr vector_feature AVX512 = vector_feature::avx512;

// The aligned forms run at offset 0 only (VMOVDQA faults on a misaligned
// address); the unaligned ones at these offsets. Off a multiple of 32 every
// other YMM transfer splits a line, off 0 every ZMM transfer does: 16 and 32
// split wide transfers where 128-bit ones never split.
const int WIDE_OFFSETS[] = {0, 1, 2, 4, 8, 16, 32};

const wide_kernel KERNELS[] = {
    {"ymm/vmovdqa_ld_tp", wide_ymm_vmovdqa_ld_tp, AVX, nullptr, true},
    {"ymm/vmovdqu_ld_tp", wide_ymm_vmovdqu_ld_tp, AVX, nullptr, false},
    {"ymm/vmovdqa_st_tp", wide_ymm_vmovdqa_st_tp, AVX, nullptr, true},
    {"ymm/vmovdqu_st_tp", wide_ymm_vmovdqu_st_tp, AVX, nullptr, false},
    {"ymm/vmovd_vmovdqa_ld_lt", wide_ymm_vmovd_vmovdqa_ld_lt, AVX, lay_ring<32>, true},
    {"ymm/vmovd_vmovdqu_ld_lt", wide_ymm_vmovd_vmovdqu_ld_lt, AVX, lay_ring<32>, false},
    {"zmm/vmovdqa64_ld_tp", wide_zmm_vmovdqa64_ld_tp, AVX512, nullptr, true},
    {"zmm/vmovdqu64_ld_tp", wide_zmm_vmovdqu64_ld_tp, AVX512, nullptr, false},
    {"zmm/vmovdqa64_st_tp", wide_zmm_vmovdqa64_st_tp, AVX512, nullptr, true},
    {"zmm/vmovdqu64_st_tp", wide_zmm_vmovdqu64_st_tp, AVX512, nullptr, false},
    {"zmm/vmovd_vmovdqa64_ld_lt", wide_zmm_vmovd_vmovdqa64_ld_lt, AVX512, lay_ring<64>, true},
    {"zmm/vmovd_vmovdqu64_ld_lt", wide_zmm_vmovd_vmovdqu64_ld_lt, AVX512, lay_ring<64>, false},
};

}  // namespace

std::vector<lab_case> wide_cases(const cpu_state& cpu)
{
    std::vector<lab_case> cases;
    for (const wide_kernel& k : KERNELS)
        for (int offset : WIDE_OFFSETS) {
            if (k.aligned && offset != 0)
                break;
            cases.push_back({"wide/" + std::string(k.name) + "/offset:" + std::to_string(offset), k.fn,
                             k.lay ? ring(k.lay, offset) : at_offset(offset), plan::whole,
                             missing_feature(k.needs, cpu), {{"offset", double(offset)}}});
        }
    return cases;
}
