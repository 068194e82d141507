// Line and page splits: every transfer of a case at one address, `offset`
// bytes into a 64-byte line in the middle of a page (split/line/...) or
// into the last line before a 4 KiB page boundary (split/page/...); from
// offset 49 on, every transfer splits (split/line/movdqu_ld_tp/offset:60).
#include <string>
#include <vector>

#include "lab/case.h"
#include "lab/harness/vector_features.h"

extern "C" kernel_code split_movdqu_ld_tp, split_lddqu_ld_tp, split_movdqu_st_tp;

namespace {

struct split_kernel {
    const char* name;
    kernel fn;
    bool needs_sse3;
    watched watch;
};

const split_kernel KERNELS[] = {
    {"movdqu_ld_tp", split_movdqu_ld_tp, false, LOAD_STREAM},
    {"lddqu_ld_tp", split_lddqu_ld_tp, true, LOAD_STREAM},
    {"movdqu_st_tp", split_movdqu_st_tp, false, STORE_STREAM},
};

// Where the line's or the page's last line starts, from the buffer's base
// (which is page-aligned).
struct where {
    const char* name;
    int line_at;
};

const where PLACES[] = {
    {"line", 2048},
    {"page", 4096 - 64},
};

}  // namespace

std::vector<lab_case> split_cases(const cpu_state& cpu)
{
    std::vector<lab_case> cases;
    for (const where& w : PLACES)
        for (const split_kernel& k : KERNELS)
            for (int offset = 0; offset < 64; ++offset) {
                cases.push_back({"split/" + std::string(w.name) + "/" + k.name + "/offset:" + std::to_string(offset),
                                 k.fn, at_offset(w.line_at + offset), plan::whole,
                                 k.needs_sse3 ? missing_feature(vector_feature::sse3, cpu) : nullptr,
                                 {{"offset", double(offset)}}});
                cases.back().watch = k.watch;
            }
    return cases;
}
