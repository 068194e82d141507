// The pass-length check: every chain shape of the other families timed with
// passes of its family's length and with passes LONG_PASS times as long
// (chain/movd_movdqu_ld_lt/forward/offset:1/steps:3072). A chain whose
// every step depends on the one before reads the same with both; a chain
// that restarts every pass reads low, and the lower the shorter its passes.
// Beside them: the round trip with each pairing of SSE (MOVD) and VEX
// (VMOVD) moves, named after its two moves in order (chain/vmovd_movd_lt:
// VMOVD into XMM0, MOVD back), and the report's own chain shape, restarted
// every pass, for comparison (chain/restarted/...).
#include <optional>
#include <string>
#include <vector>

#include "lab/case.h"
#include "lab/harness/vector_features.h"
#include "lab/ring.h"
#include "latency/chain_layouts.h"

extern "C" kernel_code chain_movd_movdqu_ld_lt, chain_movd_movdqu_ld_lt_long, chain_ymm_vmovd_vmovdqu_ld_lt,
    chain_ymm_vmovd_vmovdqu_ld_lt_long, chain_zmm_vmovd_vmovdqu64_ld_lt,
    chain_zmm_vmovd_vmovdqu64_ld_lt_long, chain_movd_movd_lt, chain_movd_movd_lt_long, chain_vmovd_vmovd_lt,
    chain_vmovd_vmovd_lt_long, chain_movd_vmovd_lt, chain_movd_vmovd_lt_long, chain_vmovd_movd_lt,
    chain_vmovd_movd_lt_long, chain_restarted_movd_movdqu_ld_lt;

static_assert(LAB_PASSES % LONG_PASS == 0, "the long passes make as many steps a call as the short ones");

namespace {

typedef void (*layout)(unsigned char* base, int offset);

// A chain, its kernel with passes of `steps` steps and, where it has one,
// with passes LONG_PASS times as long. A pointer chase walks the chain
// `lay` lays from `offset`, set up by `fix` (`ring` for the lab's kernels,
// `laid` for the report's); a round trip touches no memory (null `lay`).
struct chained {
    const char* name;
    kernel fn, long_fn;
    int steps;
    layout lay;
    fixture (*fix)(layout lay, int offset);
    int offset;
    std::optional<vector_feature> needs;
};

constexpr auto AVX = vector_feature::avx;
constexpr auto AVX512 = vector_feature::avx512;

const chained CHAINS[] = {
    {"movd_movdqu_ld_lt/forward", chain_movd_movdqu_ld_lt, chain_movd_movdqu_ld_lt_long, OPS_PER_PASS,
     lay_ring<16>, ring, 0, {}},
    {"movd_movdqu_ld_lt/forward", chain_movd_movdqu_ld_lt, chain_movd_movdqu_ld_lt_long, OPS_PER_PASS,
     lay_ring<16>, ring, 1, {}},
    {"movd_movdqu_ld_lt/same", chain_movd_movdqu_ld_lt, chain_movd_movdqu_ld_lt_long, OPS_PER_PASS,
     lay_same_address, ring, 0, {}},
    {"ymm/vmovd_vmovdqu_ld_lt", chain_ymm_vmovd_vmovdqu_ld_lt, chain_ymm_vmovd_vmovdqu_ld_lt_long, RING_STEPS(32),
     lay_ring<32>, ring, 0, AVX},
    {"zmm/vmovd_vmovdqu64_ld_lt", chain_zmm_vmovd_vmovdqu64_ld_lt, chain_zmm_vmovd_vmovdqu64_ld_lt_long,
     RING_STEPS(64), lay_ring<64>, ring, 0, AVX512},
    {"movd_movd_lt", chain_movd_movd_lt, chain_movd_movd_lt_long, OPS_PER_PASS, nullptr, nullptr, 0, {}},
    {"vmovd_vmovd_lt", chain_vmovd_vmovd_lt, chain_vmovd_vmovd_lt_long, OPS_PER_PASS, nullptr, nullptr, 0, AVX},
    {"movd_vmovd_lt", chain_movd_vmovd_lt, chain_movd_vmovd_lt_long, OPS_PER_PASS, nullptr, nullptr, 0, AVX},
    {"vmovd_movd_lt", chain_vmovd_movd_lt, chain_vmovd_movd_lt_long, OPS_PER_PASS, nullptr, nullptr, 0, AVX},
    // The report's shape: every pass starts again at the argument.
    {"restarted/movd_movdqu_ld_lt/forward", chain_restarted_movd_movdqu_ld_lt, nullptr, OPS_PER_PASS, lay_forward,
     laid, 0, {}},
    {"restarted/movd_movdqu_ld_lt/forward", chain_restarted_movd_movdqu_ld_lt, nullptr, OPS_PER_PASS, lay_forward,
     laid, 1, {}},
};

lab_case make_case(const cpu_state& cpu, const chained& c, kernel fn, int steps)
{
    std::string name = "chain/" + std::string(c.name);
    std::vector<param> params;
    fixture prepare = no_argument();
    if (c.lay) {
        name += "/offset:" + std::to_string(c.offset);
        params.push_back({"offset", double(c.offset)});
        prepare = c.fix(c.lay, c.offset);
    }
    name += "/steps:" + std::to_string(steps);
    params.push_back({"steps", double(steps)});
    lab_case made{name, fn, prepare, plan::whole, c.needs ? missing_feature(*c.needs, cpu) : nullptr, params};
    made.watch = CHAIN;
    return made;
}

}  // namespace

std::vector<lab_case> chain_cases(const cpu_state& cpu)
{
    std::vector<lab_case> cases;
    for (const chained& c : CHAINS) {
        cases.push_back(make_case(cpu, c, c.fn, c.steps));
        if (c.long_fn)
            cases.push_back(make_case(cpu, c, c.long_fn, LONG_PASS * c.steps));
    }
    return cases;
}
