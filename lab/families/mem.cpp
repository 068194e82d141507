// The same transfers from L1 out to memory (mem/...): the report's streaming
// block and chase step over working sets from 4 KiB to 1 GiB (or
// --mem_max_size), with 4 KiB pages and with 2 MiB huge pages, named
// "mem/movdqu_ld_tp/offset:1/size:1048576/pages:4k" and
// "mem/movd_movdqu_ld_lt/random/offset:56/size:67108864/pages:2m".
//
// Every case works in one region below 4 GiB, reserved once for the largest
// working set, backed the first time a case runs and backed afresh when the
// page size changes: all 4 KiB-page cases come first, then the 2 MiB ones.
// A stream goes on where its last call stopped, wrapping at the end of its
// working set; a chase follows one cycle through every 64-byte line of its
// working set, from call to call without a break.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "lab/case.h"
#include "lab/harness/caches.h"
#include "lab/harness/vector_features.h"
#include "platform/big_buffer.h"

extern "C" kernel_code mem_movdqa_ld_tp, mem_movdqu_ld_tp, mem_lddqu_ld_tp, mem_movntdqa_ld_tp,
    mem_movdqa_st_tp, mem_movdqu_st_tp, mem_movntdq_st_tp, mem_movd_movdqa_ld_lt, mem_movd_movdqu_ld_lt,
    mem_movd_lddqu_ld_lt;

namespace {

// The kernels' argument (mem.S: the WALK_ fields).
struct walk {
    uint64_t cursor;  // where the next transfer or step goes
    uint64_t start;   // the working set's first block (a stream wraps to it)
    uint64_t end;     // one past a stream's last block
    uint32_t rounds;  // rounds a call makes
};
static_assert(offsetof(walk, cursor) == 0 && offsetof(walk, start) == 8 && offsetof(walk, end) == 16 &&
              offsetof(walk, rounds) == 24);

constexpr std::size_t CHUNK = 2048;   // bytes a stream round covers (mem.S)
constexpr uint32_t CHASE_STEPS = 256;  // steps a chase round makes (mem.S)
constexpr std::size_t LINE = 64, PAGE = 4096;
constexpr std::size_t KIB = 1024, MIB = KIB * KIB, GIB = KIB * MIB;
constexpr std::size_t SMALLEST = 4 * KIB;  // working set

// A stream call makes as many transfers as a default row's call.
constexpr uint32_t STREAM_ROUNDS = LAB_PASSES * OPS_PER_PASS / (CHUNK / 16);
// A chase call in the core's own caches makes 6144 steps (about 55000
// cycles in L1, about one sample; the break between calls, the cursor
// stored and loaded again, costs about 14 cycles here: 0.1% of a call of
// 1536 steps, under 0.03% of this one); beyond them 256 (a step in memory
// takes up to half a microsecond here, and a call must stay well inside
// one sample).
constexpr uint32_t CHASE_ROUNDS_IN_CORE = 24, CHASE_ROUNDS_BEYOND = 1;

// Bytes past a working set that its last transfer or step may touch: a
// stream at offset 1 reads one byte beyond, a chase at offset 56 eight.
constexpr std::size_t OVERHANG = LINE;
// Working sets are touched with this before they are measured: no load
// reads the shared zero page.
constexpr unsigned char FILL = 0x5a;
// The chases' shuffles start from this seed: every run lays the same cycles.
constexpr uint64_t SEED = 0x6d656d5f6379636cULL;

// Without a known L2 a working set beyond this is taken to lie beyond the
// core's own caches (the smallest L2 of recent cores).
constexpr std::size_t CORE_CACHES_UNKNOWN = 256 * KIB;

constexpr std::size_t DEFAULT_MAX_SIZE = GIB;
std::size_t max_size = DEFAULT_MAX_SIZE;  // --mem_max_size
// The largest --mem_max_size: the region lies below 4 GiB (the chases move
// 32-bit addresses) and must leave room there for the lab's own buffers,
// which the system places between 1 and 2 GiB.
constexpr std::size_t MAX_SIZE_LIMIT = 2 * GIB;

enum class order { random, page };

// The one region every case works in.
struct region {
    unsigned char* base = nullptr;  // reserved; null when none could be had
    std::size_t bytes = 0;
    std::string refusal;            // why not, when null
    bool backed = false;
    page_size pages = page_size::small;
    std::size_t touched = 0;        // bytes filled from the base on
    // The cycle the region holds (bytes 0: none, it holds data).
    std::size_t chain_bytes = 0;
    order chain_order = order::random;
    int chain_offset = 0;
};
region the_region;

std::size_t round_up(std::size_t n, std::size_t to)
{
    return (n + to - 1) / to * to;
}

void reserve_for(std::size_t largest)
{
    region& r = the_region;
    const std::size_t bytes = round_up(largest + OVERHANG, HUGE_PAGE);
    if (r.bytes == bytes)
        return;
    if (r.base)
        release_region(r.base, r.bytes);
    r = region{};
    r.bytes = bytes;
    r.base = reserve_low_region(bytes);
    if (!r.base)
        r.refusal = "no " + std::to_string(bytes) +
                    " bytes free below 4 GiB for the working sets (the chases move 32-bit addresses); "
                    "--mem_max_size=BYTES lowers the largest";
}

// The region's first `bytes` with pages of that size, filled; anything the
// region held is gone when the page size changes. Null, having said so,
// where the system refuses the region memory.
unsigned char* working_set(std::size_t bytes, page_size pages)
{
    region& r = the_region;
    if (!r.backed || r.pages != pages) {
        if (!back_region(r.base, r.bytes, pages)) {
            std::fprintf(stderr, "xmmlab: the system refused memory for the mem family's %zu-byte region\n",
                         r.bytes);
            return nullptr;
        }
        r.backed = true;
        r.pages = pages;
        r.touched = 0;
        r.chain_bytes = 0;
    }
    const std::size_t need = std::min(r.bytes, round_up(bytes + OVERHANG, HUGE_PAGE));
    if (r.touched < need) {
        std::memset(r.base + r.touched, FILL, need - r.touched);
        r.touched = need;
    }
    return r.base;
}

// A line's cell: 32 bits `offset` bytes in, on no particular boundary.
uint32_t cell(const unsigned char* line, int offset)
{
    uint32_t value;
    std::memcpy(&value, line + offset, 4);
    return value;
}

void set_cell(unsigned char* line, int offset, uint32_t value)
{
    std::memcpy(line + offset, &value, 4);
}

uint32_t address_of(unsigned char* p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// Sattolo's shuffle of `n` cells, `stride` bytes apart from `first`, each
// holding an address: afterwards following them from any one visits all n
// and comes back (one cycle), in an order no prefetcher can guess.
void sattolo(unsigned char* first, std::size_t n, std::size_t stride, int offset, std::mt19937_64& rng)
{
    for (std::size_t i = n - 1; i > 0; --i) {
        unsigned char* const a = first + i * stride;
        unsigned char* const b = first + rng() % i * stride;
        const uint32_t was = cell(a, offset);
        set_cell(a, offset, cell(b, offset));
        set_cell(b, offset, was);
    }
}

}  // namespace

// Links the 64-byte lines of [lines, lines + bytes) (a multiple of 2 KiB)
// into one cycle: the 32-bit cell `offset` bytes into each line holds the
// address of the next line's cell. In `random` order the next line is any
// other; in `page` order the lines of each 4 KiB page (or of the last half
// page) come one after the other, shuffled, and the pages in a shuffled
// order. Laid in place.
void lay_mem_cycle(unsigned char* lines, std::size_t bytes, int offset, bool page_order)
{
    std::mt19937_64 rng(SEED);
    for (std::size_t at = 0; at < bytes; at += LINE)
        set_cell(lines + at, offset, address_of(lines + at + offset));
    if (!page_order) {
        sattolo(lines, bytes / LINE, LINE, offset, rng);
        return;
    }
    // A cycle through each page's lines; then each page's cycle is cut after
    // its first line, which leads into the next page's instead, the pages
    // taken in the order of one cycle through them.
    const std::size_t pages = round_up(bytes, PAGE) / PAGE;
    for (std::size_t p = 0; p < pages; ++p)
        sattolo(lines + p * PAGE, std::min(PAGE, bytes - p * PAGE) / LINE, LINE, offset, rng);
    std::vector<uint32_t> next(pages);
    for (std::size_t p = 0; p < pages; ++p)
        next[p] = static_cast<uint32_t>(p);
    for (std::size_t p = pages - 1; p > 0; --p)
        std::swap(next[p], next[rng() % p]);
    const uint32_t first_entry = cell(lines, offset);
    std::size_t p = 0;
    for (; next[p] != 0; p = next[p])
        set_cell(lines + p * PAGE, offset, cell(lines + next[p] * PAGE, offset));
    set_cell(lines + p * PAGE, offset, first_entry);
}

namespace {

// The region holding the cycle of that shape at `offset`: laid afresh, or
// moved from another offset (one pass in address order).
void hold_cycle(unsigned char* lines, std::size_t bytes, order o, int offset)
{
    region& r = the_region;
    if (r.chain_bytes == bytes && r.chain_order == o && r.chain_offset != offset) {
        for (std::size_t at = 0; at < bytes; at += LINE)
            set_cell(lines + at, offset, cell(lines + at, r.chain_offset) - r.chain_offset + offset);
    } else if (r.chain_bytes != bytes || r.chain_order != o) {
        lay_mem_cycle(lines, bytes, offset, o == order::page);
    }
    r.chain_bytes = bytes;
    r.chain_order = o;
    r.chain_offset = offset;
}

fixture stream_fixture(std::size_t bytes, int offset, page_size pages, bool writes)
{
    auto w = std::make_shared<walk>();
    return [=](unsigned char*) -> void* {
        unsigned char* const base = working_set(bytes, pages);
        if (!base)
            return FIXTURE_REFUSED;
        const uint64_t start = reinterpret_cast<uintptr_t>(base + offset);
        if (writes)
            the_region.chain_bytes = 0;
        if (w->start != start)
            *w = {start, start, start + bytes, STREAM_ROUNDS};
        return w.get();
    };
}

fixture chase_fixture(std::size_t bytes, int offset, order o, page_size pages, uint32_t rounds)
{
    auto w = std::make_shared<walk>();
    return [=](unsigned char*) -> void* {
        unsigned char* const lines = working_set(bytes, pages);
        if (!lines)
            return FIXTURE_REFUSED;
        hold_cycle(lines, bytes, o, offset);
        // Every line's cell is on the cycle: the cursor stays where the
        // last attempt left it.
        if (w->start != reinterpret_cast<uintptr_t>(lines))
            *w = {address_of(lines + offset), reinterpret_cast<uintptr_t>(lines), 0, rounds};
        return w.get();
    };
}

// Working sets from 4 KiB to `largest`, two an octave (2^k and 1.5 * 2^k),
// with the caches' own sizes and `largest` itself, each a multiple of CHUNK.
std::vector<std::size_t> working_sets(std::size_t largest, const cache_sizes& caches)
{
    std::vector<std::size_t> sizes;
    for (std::size_t s = SMALLEST; s <= largest; s *= 2) {
        sizes.push_back(s);
        if (s * 3 / 2 <= largest)
            sizes.push_back(s * 3 / 2);
    }
    for (uint64_t c : {caches.l1d, caches.l2, caches.l3, uint64_t{largest}})
        if (c / CHUNK * CHUNK >= SMALLEST && c <= largest)
            sizes.push_back(c / CHUNK * CHUNK);
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    return sizes;
}

constexpr uint32_t SSE41 = 1u << 19;  // CPUID leaf 1 ECX

struct mem_kernel {
    const char* name;
    kernel fn;
    std::vector<int> offsets;
    bool writes;
    const char* (*missing)(const cpu_state& cpu);  // why it cannot run here, or null
    // Its transfers go to memory past the caches at every working-set size
    // (non-temporal stores): measured as beyond the core's caches always.
    bool to_memory = false;
};

const char* runs_anywhere(const cpu_state&)
{
    return nullptr;
}

const char* needs_sse3(const cpu_state& cpu)
{
    return missing_feature(vector_feature::sse3, cpu);
}

const char* needs_sse41(const cpu_state& cpu)
{
    return (cpu.leaf1_ecx & SSE41) ? nullptr : "SSE4.1 not supported by this processor (no MOVNTDQA)";
}

// MOVDQA, MOVNTDQ and MOVNTDQA fault off a 16-byte boundary; offset 1
// misaligns the others. Offset 1 splits every fourth transfer across a line.
const mem_kernel STREAMS[] = {
    {"movdqa_ld_tp", mem_movdqa_ld_tp, {0}, false, runs_anywhere},
    {"movdqu_ld_tp", mem_movdqu_ld_tp, {0, 1}, false, runs_anywhere},
    {"lddqu_ld_tp", mem_lddqu_ld_tp, {0, 1}, false, needs_sse3},
    {"movdqa_st_tp", mem_movdqa_st_tp, {0}, true, runs_anywhere},
    {"movdqu_st_tp", mem_movdqu_st_tp, {0, 1}, true, runs_anywhere},
    {"movntdq_st_tp", mem_movntdq_st_tp, {0}, true, runs_anywhere, true},
    {"movntdqa_ld_tp", mem_movntdqa_ld_tp, {0}, false, needs_sse41},
};

// A chase step's 16 bytes at offset 1 stay inside the line; at 56 every
// step splits a line (and one in 64 a page).
const mem_kernel CHASES[] = {
    {"movd_movdqa_ld_lt", mem_movd_movdqa_ld_lt, {0}, false, runs_anywhere},
    {"movd_movdqu_ld_lt", mem_movd_movdqu_ld_lt, {0, 1, 56}, false, runs_anywhere},
    {"movd_lddqu_ld_lt", mem_movd_lddqu_ld_lt, {0, 1, 56}, false, needs_sse3},
};

struct page_kind {
    page_size size;
    const char* name;
    double bytes;
};

const page_kind PAGES[] = {{page_size::small, "4k", 4096}, {page_size::huge, "2m", HUGE_PAGE}};

}  // namespace

// How the region is backed, read back after a case: the share of its
// filled bytes that lie on huge pages, given the `huge` bytes the system
// says it holds on them (-1: unknown).
readings mem_backing(page_size pages, int64_t huge)
{
    if (huge < 0)
        return {{}, "huge pages unknown (no /proc/self/smaps)"};
    // Windows gives a region its large pages whole, unfilled bytes too.
    const double share = std::min(1.0, static_cast<double>(huge) / static_cast<double>(the_region.touched));
    return {{{"huge_share", share}}, pages == page_size::huge && huge == 0 ? "no huge pages given" : ""};
}

std::string mem_flags_help()
{
    return "  --mem_max_size=BYTES                the largest working set, from " + std::to_string(SMALLEST) +
           " up to " + std::to_string(MAX_SIZE_LIMIT) + "\n                                      (default " +
           std::to_string(DEFAULT_MAX_SIZE) + ")\n";
}

const char* mem_take_flag(const std::string& flag, const std::string& value)
{
    if (flag != "max_size")
        return "unknown flag (the mem family takes --mem_max_size=BYTES)";
    char* end = nullptr;
    const unsigned long long bytes = std::strtoull(value.c_str(), &end, 10);
    if (value.empty() || *end || value[0] == '-' || bytes < SMALLEST)
        return "not a number of bytes from 4096 up";
    if (bytes > MAX_SIZE_LIMIT)
        return "more than 2147483648 bytes: the working sets must lie below 4 GiB (the chases move 32-bit "
               "addresses), beside the lab's own buffers";
    max_size = static_cast<std::size_t>(bytes / CHUNK * CHUNK);
    return nullptr;
}

// For each page size: the streams, kernel by kernel, offset by offset,
// size by size; then the chases, order by order and size by size, the
// kernels that follow the same cycle one after the other.
std::vector<lab_case> mem_cases(const cpu_state& cpu)
{
    reserve_for(max_size);
    const cache_sizes caches = caches_here();
    const std::size_t core = caches.l2 ? caches.l2 : CORE_CACHES_UNKNOWN;
    const std::vector<std::size_t> sizes = working_sets(max_size, caches);
    const char* const no_region = the_region.base ? nullptr : the_region.refusal.c_str();
    const char* const no_huge_pages = huge_pages_refused_here();

    std::vector<lab_case> cases;
    for (const page_kind& pages : PAGES) {
        const auto make = [&](const mem_kernel& k, const std::string& shape, int offset, std::size_t size,
                              fixture f, plan how) {
            const char* skip = no_region ? no_region : k.missing(cpu);
            if (!skip && pages.size == page_size::huge)
                skip = no_huge_pages;
            const page_size backed = pages.size;
            cases.push_back({"mem/" + std::string(k.name) + shape + "/offset:" + std::to_string(offset) +
                                 "/size:" + std::to_string(size) + "/pages:" + pages.name,
                             k.fn, f, how, skip,
                             {{"offset", double(offset)}, {"size", double(size), true}, {"pages", pages.bytes, true}}, {},
                             shape.empty() ? 16 : 0,
                             [backed] { return mem_backing(backed, huge_bytes_at(the_region.base)); }});
        };
        for (const mem_kernel& k : STREAMS)
            for (int offset : k.offsets)
                for (std::size_t size : sizes)
                    make(k, "", offset, size, stream_fixture(size, offset, pages.size, k.writes),
                         size > core || k.to_memory ? plan::beyond_core
                         : k.writes                 ? plan::whole
                                                    : stream_load_plan(offset));
        for (order o : {order::random, order::page})
            for (std::size_t size : sizes)
                for (int offset : {0, 1, 56})
                    for (const mem_kernel& k : CHASES) {
                        if (std::find(k.offsets.begin(), k.offsets.end(), offset) == k.offsets.end())
                            continue;
                        const bool beyond = size > core;
                        make(k, o == order::random ? "/random" : "/page", offset, size,
                             chase_fixture(size, offset, o, pages.size,
                                           beyond ? CHASE_ROUNDS_BEYOND : CHASE_ROUNDS_IN_CORE),
                             beyond ? plan::beyond_core : plan::whole);
                    }
    }
    return cases;
}
