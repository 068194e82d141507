// The report's streams round a smaller window (window.S), in 128-, 256- and
// 512-bit forms: round one line's worth of bytes from the argument
// (window/movdqu_ld_tp/offset:4/window:64: at an offset, two lines), and
// walked round half a page from a page's start
// (window/ymm/vmovdqu_st_tp/offset:4/window:2048: 32 lines or more).
//
// The report's streams walk a 12 KiB window: at an offset the transfer at
// each 4 KiB boundary splits a page, and the walk goes round 192 lines. The
// walk inside a page splits no page, and the line splits nothing but lines:
// the three tell the cost of page splits from that of going round many
// lines, and the line's is the layout that gives the published figures of
// these transfers (docs/families.md#window).
#include <optional>
#include <string>
#include <vector>

#include "lab/case.h"
#include "lab/harness/vector_features.h"

extern "C" kernel_code window_movdqa_ld_tp_64, window_movdqa_ld_tp_2048, window_movdqu_ld_tp_64,
    window_movdqu_ld_tp_2048, window_lddqu_ld_tp_64, window_lddqu_ld_tp_2048, window_movdqa_st_tp_64,
    window_movdqa_st_tp_2048, window_movdqu_st_tp_64, window_movdqu_st_tp_2048,
    window_ymm_vmovdqa_ld_tp_64, window_ymm_vmovdqa_ld_tp_2048, window_ymm_vmovdqu_ld_tp_64,
    window_ymm_vmovdqu_ld_tp_2048, window_ymm_vlddqu_ld_tp_64, window_ymm_vlddqu_ld_tp_2048,
    window_ymm_vmovdqa_st_tp_64, window_ymm_vmovdqa_st_tp_2048, window_ymm_vmovdqu_st_tp_64,
    window_ymm_vmovdqu_st_tp_2048, window_zmm_vmovdqa64_ld_tp_64, window_zmm_vmovdqa64_ld_tp_2048,
    window_zmm_vmovdqu64_ld_tp_64, window_zmm_vmovdqu64_ld_tp_2048, window_zmm_vmovdqa64_st_tp_64,
    window_zmm_vmovdqa64_st_tp_2048, window_zmm_vmovdqu64_st_tp_64, window_zmm_vmovdqu64_st_tp_2048;

namespace {

// The windows (window.S): one line's worth of bytes, and half a page, so
// that a walk from the page-aligned buffer's base plus an offset stays
// inside its page.
constexpr int LINE_WINDOW = 64, WALK_WINDOW = 2048;

// Aligned transfers run at 0 only; the others at 0 and 4 bytes off, the
// offset the published figures of misaligned transfers are taken at.
const int OFFSETS[] = {0, 4};

// How a case is measured. The walk goes round many lines as the report's
// streams do, and its loads off a 16-byte boundary wander as theirs do:
// measured in parts, as stream_load_plan says. Round one line's worth they
// do not wander: on Zen 5, measured whole, nine repetitions of each
// misaligned load case agreed within 0.15%, where measured in parts the same
// cases were flagged for parts 9-66% apart in two runs of three.
plan plan_of(bool store, int window, int offset)
{
    return store || window == LINE_WINDOW ? plan::whole : stream_load_plan(offset);
}

constexpr auto SSE3 = vector_feature::sse3;
constexpr auto AVX = vector_feature::avx;
constexpr auto AVX512 = vector_feature::avx512;

struct window_kernel {
    const char* name;
    kernel line, walk;  // round LINE_WINDOW, round WALK_WINDOW
    int width;  // bytes a transfer
    bool aligned, store;
    std::optional<vector_feature> needs;
};

const window_kernel KERNELS[] = {
    {"movdqa_ld_tp", window_movdqa_ld_tp_64, window_movdqa_ld_tp_2048, 16, true, false, {}},
    {"movdqu_ld_tp", window_movdqu_ld_tp_64, window_movdqu_ld_tp_2048, 16, false, false, {}},
    {"lddqu_ld_tp", window_lddqu_ld_tp_64, window_lddqu_ld_tp_2048, 16, false, false, SSE3},
    {"movdqa_st_tp", window_movdqa_st_tp_64, window_movdqa_st_tp_2048, 16, true, true, {}},
    {"movdqu_st_tp", window_movdqu_st_tp_64, window_movdqu_st_tp_2048, 16, false, true, {}},
    {"ymm/vmovdqa_ld_tp", window_ymm_vmovdqa_ld_tp_64, window_ymm_vmovdqa_ld_tp_2048, 32, true, false,
     AVX},
    {"ymm/vmovdqu_ld_tp", window_ymm_vmovdqu_ld_tp_64, window_ymm_vmovdqu_ld_tp_2048, 32, false, false,
     AVX},
    {"ymm/vlddqu_ld_tp", window_ymm_vlddqu_ld_tp_64, window_ymm_vlddqu_ld_tp_2048, 32, false, false,
     AVX},
    {"ymm/vmovdqa_st_tp", window_ymm_vmovdqa_st_tp_64, window_ymm_vmovdqa_st_tp_2048, 32, true, true,
     AVX},
    {"ymm/vmovdqu_st_tp", window_ymm_vmovdqu_st_tp_64, window_ymm_vmovdqu_st_tp_2048, 32, false, true,
     AVX},
    {"zmm/vmovdqa64_ld_tp", window_zmm_vmovdqa64_ld_tp_64, window_zmm_vmovdqa64_ld_tp_2048, 64, true, false,
     AVX512},
    {"zmm/vmovdqu64_ld_tp", window_zmm_vmovdqu64_ld_tp_64, window_zmm_vmovdqu64_ld_tp_2048, 64, false, false,
     AVX512},
    {"zmm/vmovdqa64_st_tp", window_zmm_vmovdqa64_st_tp_64, window_zmm_vmovdqa64_st_tp_2048, 64, true, true,
     AVX512},
    {"zmm/vmovdqu64_st_tp", window_zmm_vmovdqu64_st_tp_64, window_zmm_vmovdqu64_st_tp_2048, 64, false, true,
     AVX512},
};

}  // namespace

std::vector<lab_case> window_cases(const cpu_state& cpu)
{
    std::vector<lab_case> cases;
    for (const window_kernel& k : KERNELS) {
        for (int offset : OFFSETS) {
            if (k.aligned && offset != 0)
                break;
            for (int window : {LINE_WINDOW, WALK_WINDOW}) {
                lab_case c{"window/" + std::string(k.name) + "/offset:" + std::to_string(offset) +
                               "/window:" + std::to_string(window),
                           window == LINE_WINDOW ? k.line : k.walk,
                           at_offset(offset),
                           plan_of(k.store, window, offset),
                           k.needs ? missing_feature(*k.needs, cpu) : nullptr,
                           {{"offset", double(offset)}, {"window", double(window), true}}};
                c.watch = k.store ? STORE_STREAM : LOAD_STREAM;
                cases.push_back(c);
            }
        }
    }
    return cases;
}
