// Store-to-load forwarding: a value stored and soon read back, step after
// step (forward.S). Every case is named by its kernel, the store's offset
// into its 64-byte line and the load's distance from the store, in bytes:
//
//   forward/same/movdqu/store:0/load:+0     the aligned same-address step,
//                                           the other cases' reference
//   forward/movdqu/store:S/load:D           MOVDQU store, MOVDQU load: the
//                                           matrix, S = 0..63, D = -16..+16
//   forward/lddqu/store:S/load:+0           MOVDQU store, LDDQU load, at 0 and
//                                           where the store splits its line
//   forward/movdqu_movq/..., movdqu_movd/.. 16-byte store, 8- or 4-byte load
//   forward/movq_movq_movdqu/...            two 8-byte stores, one 16-byte load
//   forward/movq_movdqu/...                 one 8-byte store, one 16-byte load
//   forward/ymm/vmovdqu/..., zmm/vmovdqu64/ 32- and 64-byte stores and loads
//   forward/page/movdqu/store:S/load:+0     S into the last line of a page
//   forward/alias/movdqu/store:8/load:+4096 no overlap, 4 KiB (or 2 KiB) apart
//
// Each reports `store` and `load` (S and D) beside its figures, and all but
// the aliasing cases `forwarded`: 1 when the case's figure is within
// FORWARDED_WITHIN of its reference's (the aligned same-address step of its
// width), 0 otherwise; a load that does not overlap its store reads 0, as
// nothing is forwarded. The cases are measured briefly (plan::brief): there
// are over two thousand.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lab/case.h"
#include "lab/harness/vector_features.h"

extern "C" kernel_code forward_movdqu, forward_movdqu_lddqu, forward_movdqu_movq, forward_movdqu_movd,
    forward_movq_movdqu, forward_movq_movq_movdqu, forward_ymm_vmovdqu, forward_zmm_vmovdqu64;

namespace {

// Where the line of the matrix's offset 0 lies from the buffer's base (which
// is page-aligned): in the middle of a page in the middle of the buffer, so
// that no load or store of the matrix splits a page and the loads 4 KiB
// before and after the store stay inside the buffer.
constexpr int LINE_AT = 4096 + 2048;
// The last line before a page boundary, for the page cases.
constexpr int PAGE_LINE_AT = 2 * 4096 - 64;
// The matrix's load distances: every overlap of two 16-byte transfers, and
// the two adjacent transfers that just do not overlap.
constexpr int MATRIX_REACH = 16;
// A step forwarded when it costs within this share of its reference.
constexpr double FORWARDED_WITHIN = 0.25;

// What a forward kernel's argument points at, at the buffer's base: far
// from every step's store and load.
struct addresses {
    unsigned char* store;
    unsigned char* load;
};

// The two addresses written at the base, `store_at` bytes into the buffer
// and `delta` bytes from there.
fixture steps_at(int store_at, int delta)
{
    return [store_at, delta](unsigned char* base) -> void* {
        const addresses a{base + store_at, base + store_at + delta};
        std::memcpy(base, &a, sizeof a);
        return base;
    };
}

std::string signed_text(int n)
{
    std::string text = std::to_string(std::abs(n));
    text.insert(text.begin(), n < 0 ? '-' : '+');
    return text;
}

const std::string SAME_ADDRESS = "forward/same/movdqu/store:0/load:+0";

// One case: `kind` is its name between "forward/" and "/store:"; the store
// `store` bytes into the line at `line_at`, the load `delta` bytes from it.
lab_case make_case(const std::string& kind, kernel fn, const char* skip, int line_at, int store, int delta,
                   const std::string& reference)
{
    lab_case c{"forward/" + kind + "/store:" + std::to_string(store) + "/load:" + signed_text(delta), fn,
               steps_at(line_at + store, delta), plan::brief, skip,
               {{"store", double(store)}, {"load", double(delta)}}};
    if (!reference.empty())
        c.against = reading{"forwarded", reference, FORWARDED_WITHIN};
    c.watch = CHAIN;  // a store forwarded to a load, step after step: a chain
    return c;
}

// The named cases' store offsets: aligned, 8 bytes in and splitting a line.
const int NAMED_STORES[] = {0, 8, 60};

// The page cases' stores, each splitting the page.
const int PAGE_STORES[] = {49, 56, 63};

// The aliasing cases: a load that does not overlap the store, 4 KiB on,
// 4 KiB - 8 and 4 KiB + 8 bytes on, 4 KiB back, and 2 KiB on (no alias).
// Their store lies 8 bytes into its line, so that no load splits a line.
constexpr int ALIAS_STORE = 8;
const int ALIAS_DELTAS[] = {4096, 4096 - 8, 4096 + 8, -4096, 2048};

struct named_kind {
    const char* kind;
    kernel fn;
    std::vector<int> deltas;
    int width;  // of the store and the load, or 16 for mixed widths (the reference's)
};

const named_kind NAMED[] = {
    // The load's low and high half; each 4-byte position.
    {"movdqu_movq", forward_movdqu_movq, {0, 8}, 16},
    {"movdqu_movd", forward_movdqu_movd, {0, 4, 8, 12}, 16},
    // Both 8-byte stores read at once; the 8-byte store with the 8 bytes
    // after it and with the 8 before it.
    {"movq_movq_movdqu", forward_movq_movq_movdqu, {0}, 16},
    {"movq_movdqu", forward_movq_movdqu, {0, -8}, 16},
    // The same address and the half-overlaps.
    {"ymm/vmovdqu", forward_ymm_vmovdqu, {0, -16, 16}, 32},
    {"zmm/vmovdqu64", forward_zmm_vmovdqu64, {0, -32, 32}, 64},
};

}  // namespace

std::vector<lab_case> forward_cases(const cpu_state& cpu)
{
    const char* const no_sse3 = missing_feature(vector_feature::sse3, cpu);
    std::vector<lab_case> cases;
    cases.push_back(make_case("same/movdqu", forward_movdqu, nullptr, LINE_AT, 0, 0, SAME_ADDRESS));
    for (int store = 0; store < 64; ++store)
        for (int delta = -MATRIX_REACH; delta <= MATRIX_REACH; ++delta)
            cases.push_back(make_case("movdqu", forward_movdqu, nullptr, LINE_AT, store, delta, SAME_ADDRESS));
    for (int store = 0; store < 64; ++store)
        if (store == 0 || store + 16 > 64)
            cases.push_back(make_case("lddqu", forward_movdqu_lddqu, no_sse3, LINE_AT, store, 0, SAME_ADDRESS));
    for (const named_kind& k : NAMED) {
        const char* skip = k.width == 32   ? missing_feature(vector_feature::avx, cpu)
                           : k.width == 64 ? missing_feature(vector_feature::avx512, cpu)
                                           : nullptr;
        const std::string reference =
            k.width == 16 ? SAME_ADDRESS : "forward/" + std::string(k.kind) + "/store:0/load:+0";
        for (int store : NAMED_STORES)
            for (int delta : k.deltas)
                cases.push_back(make_case(k.kind, k.fn, skip, LINE_AT, store, delta, reference));
    }
    for (int store : PAGE_STORES)
        cases.push_back(make_case("page/movdqu", forward_movdqu, nullptr, PAGE_LINE_AT, store, 0, SAME_ADDRESS));
    for (int delta : ALIAS_DELTAS)
        cases.push_back(make_case("alias/movdqu", forward_movdqu, nullptr, LINE_AT, ALIAS_STORE, delta, ""));
    return cases;
}
