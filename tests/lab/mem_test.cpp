// The mem family: its cycles, its kernels on small working sets, its cases
// and the region they share.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "guarded.h"
#include "lab/families.h"
#include "lab/harness/caches.h"
#include "lab/harness/vector_features.h"
#include "platform/big_buffer.h"

extern "C" kernel_code mem_movdqa_ld_tp, mem_movdqu_ld_tp, mem_lddqu_ld_tp, mem_movntdqa_ld_tp,
    mem_movdqa_st_tp, mem_movdqu_st_tp, mem_movntdq_st_tp, mem_movd_movdqa_ld_lt, mem_movd_movdqu_ld_lt,
    mem_movd_lddqu_ld_lt;

void lay_mem_cycle(unsigned char* lines, std::size_t bytes, int offset, bool page_order);
const char* mem_take_flag(const std::string& flag, const std::string& value);
readings mem_backing(page_size pages, int64_t huge);

namespace {

// The kernels' argument, as mem.cpp lays it out.
struct walk {
    uint64_t cursor, start, end;
    uint32_t rounds;
};

constexpr std::size_t LINE = 64, CHUNK = 2048;
constexpr uint32_t CHASE_STEPS = 256;
constexpr unsigned char CANARY = 0x5a;
constexpr uint32_t SSE41 = 1u << 19;
const cpu_state NO_SSE3{0x1, 0, 0, 0};

uint64_t address(const unsigned char* p)
{
    return reinterpret_cast<uintptr_t>(p);
}

uint32_t next_of(uint64_t cell)
{
    uint32_t next;
    std::memcpy(&next, reinterpret_cast<const void*>(cell), 4);
    return next;
}

// ---- The cycles ----

struct cycle_case {
    std::size_t bytes;
    int offset;
    bool page_order;
};

// Every line once, in cells at the offset, and back to the start; in page
// order each page (the last may be half a page) entered once, so that its
// lines come together. Neither order may mostly step to the line or the page
// after.
TEST(MemCycle, VisitsEveryLineOnceAndComesBack)
{
    std::vector<cycle_case> cases;
    for (std::size_t bytes : {std::size_t{4096}, std::size_t{6144}, std::size_t{16384}, std::size_t{24576},
                              std::size_t{1} << 20})
        for (int offset : {0, 1, 56})
            for (bool page_order : {false, true})
                cases.push_back({bytes, offset, page_order});
    for (const cycle_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + " bytes, offset " + std::to_string(c.offset) +
                     (c.page_order ? ", page order" : ", random order"));
        const std::size_t lines = c.bytes / LINE, pages = (c.bytes + PAGE - 1) / PAGE;
        guarded mem(pages);
        ASSERT_NE(mem.map, nullptr);
        lay_mem_cycle(mem.begin(), c.bytes, c.offset, c.page_order);
        std::vector<bool> seen(lines);
        std::vector<int> entered(pages);
        const uint64_t start = address(mem.begin()) + c.offset;
        uint64_t at = start;
        std::size_t to_next_line = 0, to_next_page = 0;
        for (std::size_t step = 0; step < lines; ++step) {
            const uint64_t rel = at - address(mem.begin());
            ASSERT_TRUE(at >= start && rel < c.bytes && rel % LINE == std::size_t(c.offset)) << "step " << step;
            ASSERT_FALSE(seen[rel / LINE]) << "line " << rel / LINE << " twice, step " << step;
            seen[rel / LINE] = true;
            const uint64_t next = next_of(at);
            const std::size_t page = rel / PAGE, next_page = (next - address(mem.begin())) / PAGE;
            to_next_line += next == at + LINE;
            to_next_page += next_page == page + 1;
            if (next_page != page && next_page < pages)
                ++entered[next_page];
            at = next;
        }
        EXPECT_EQ(at, start) << "the cycle does not come back";
        EXPECT_LT(to_next_line, lines / 8) << "steps to the next line";
        if (c.page_order) {
            EXPECT_EQ(entered, std::vector<int>(pages, pages > 1)) << "pages entered more than once";
            if (pages >= 16) {
                EXPECT_LT(to_next_page, pages / 4) << "entries into the next page";
            }
        }
    }
}

// ---- The kernels ----

struct stream_kernel {
    const char* name;
    kernel fn;
    bool store, aligned_only, needs_sse41;
};

const stream_kernel STREAMS[] = {
    {"movdqa_ld", mem_movdqa_ld_tp, false, true, false},
    {"movdqu_ld", mem_movdqu_ld_tp, false, false, false},
    {"lddqu_ld", mem_lddqu_ld_tp, false, false, false},
    {"movntdqa_ld", mem_movntdqa_ld_tp, false, true, true},
    {"movdqa_st", mem_movdqa_st_tp, true, true, false},
    {"movdqu_st", mem_movdqu_st_tp, true, false, false},
    {"movntdq_st", mem_movntdq_st_tp, true, true, false},
};

// Over a working set of two rounds' bytes, three rounds go to its end, wrap
// and stop one round in, where the next call goes on. A load leaves the
// last block in the registers; a store writes its registers over exactly
// the round it made.
TEST(MemKernels, StreamsWrapAtTheEndAndGoOnWhereTheyStopped)
{
    constexpr std::size_t BYTES = 2 * CHUNK;
    guarded mem(BYTES / PAGE + 1);  // a page for the misaligned overhang
    ASSERT_NE(mem.map, nullptr);
    const bool sse41 = cpu_state_here().leaf1_ecx & SSE41;
    unsigned char in[128], out[128];
    for (int i = 0; i < 128; ++i)
        in[i] = static_cast<unsigned char>(0x80 + i);
    for (const stream_kernel& k : STREAMS) {
        if (k.needs_sse41 && !sse41)
            continue;
        for (int offset : {0, 1}) {
            if (offset && k.aligned_only)
                continue;
            SCOPED_TRACE(std::string(k.name) + " at offset " + std::to_string(offset));
            std::memset(mem.begin(), CANARY, BYTES + PAGE);
            for (std::size_t i = 0; i < BYTES && !k.store; ++i)
                mem.begin()[offset + i] = static_cast<unsigned char>(i * 7 % 251);
            const uint64_t start = address(mem.begin()) + offset;
            walk w{start, start, start + BYTES, 3};
            uint64_t rdx = 0;
            EXPECT_EQ(call_with_regs(k.fn, &w, in, out, &rdx), 3 * CHUNK / 16);
            EXPECT_EQ(w.cursor, start + CHUNK);
            EXPECT_EQ(rdx, start + CHUNK);
            if (!k.store) {
                EXPECT_EQ(std::memcmp(out, mem.begin() + offset + CHUNK - 128, 128), 0) << "the last block";
                continue;
            }
            // Rounds 2 and 3 wrote the second round's bytes and then the
            // first's; one more round writes the second's again.
            for (std::size_t i = 0; i < BYTES + PAGE; ++i) {
                const std::size_t rel = i - offset;
                const unsigned char want = i >= std::size_t(offset) && rel < BYTES ? in[rel % 128] : CANARY;
                ASSERT_EQ(mem.begin()[i], want) << "byte " << i;
            }
            w.rounds = 1;
            EXPECT_EQ(call_with_regs(k.fn, &w, in, out, &rdx), CHUNK / 16);
            EXPECT_EQ(w.cursor, start);
        }
    }
}

// A chase follows the cycle's cells, 256 steps a round, and the next call
// goes on from where the last stopped.
TEST(MemKernels, ChasesGoOnAlongTheCycleFromCallToCall)
{
    constexpr std::size_t BYTES = 16384;
    guarded mem(BYTES / PAGE + 1);
    ASSERT_NE(mem.map, nullptr);
    std::memset(mem.begin(), CANARY, BYTES + PAGE);
    const struct {
        kernel fn;
        int offset;
    } chases[] = {{mem_movd_movdqa_ld_lt, 0}, {mem_movd_movdqu_ld_lt, 1}, {mem_movd_lddqu_ld_lt, 56}};
    unsigned char in[128] = {}, out[128];
    for (const auto& k : chases) {
        SCOPED_TRACE("offset " + std::to_string(k.offset));
        lay_mem_cycle(mem.begin(), BYTES, k.offset, false);
        const uint64_t start = address(mem.begin()) + k.offset;
        walk w{start, address(mem.begin()), 0, 1};
        uint64_t want = start;
        for (uint32_t rounds : {1u, 2u}) {
            for (uint32_t i = 0; i < rounds * CHASE_STEPS; ++i)
                want = next_of(want);
            w.rounds = rounds;
            uint64_t rdx = 0;
            EXPECT_EQ(call_with_regs(k.fn, &w, in, out, &rdx), rounds * CHASE_STEPS);
            EXPECT_EQ(w.cursor, want) << rounds << " rounds";
        }
    }
}

// ---- The cases ----

struct shown {
    std::string kernel, order, pages;
    int offset;
    std::size_t size;
};

shown parse(const std::string& name)
{
    static const std::regex form(R"(^mem/(\w+)(?:/(random|page))?/offset:(\d+)/size:(\d+)/pages:(4k|2m)$)");
    std::smatch m;
    if (!std::regex_match(name, m, form))
        return {};
    return {m[1], m[2], m[5], std::stoi(m[3]), std::stoul(m[4])};
}

std::vector<lab_case> mem_cases(const cpu_state& cpu)
{
    return family_named("mem")->cases(cpu);
}

// Names as the cases are, their parameters as numbers, the 4 KiB pages'
// cases before the 2 MiB ones; the sizes from 4 KiB to 1 GiB, two an octave
// and the caches' own, the same for every kernel; streams report bytes;
// beyond L2 the plan for shared caches and memory.
TEST(MemCases, NamesSizesAndPlans)
{
    const cache_sizes caches = caches_here();
    const std::size_t l2 = caches.l2 ? caches.l2 : 256 * 1024;
    std::set<std::string> names;
    std::map<std::string, std::set<std::size_t>> sizes;  // by kernel, order, offset and pages
    bool huge_seen = false;
    for (const lab_case& c : mem_cases(cpu_state_here())) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(names.insert(c.name).second) << "twice";
        const shown s = parse(c.name);
        ASSERT_FALSE(s.kernel.empty()) << "not a mem name";
        const bool chase = s.kernel.ends_with("_lt");
        EXPECT_EQ(chase, !s.order.empty());
        ASSERT_EQ(c.params.size(), 3u);
        EXPECT_EQ(c.params[0].value, s.offset);
        EXPECT_EQ(c.params[1].value, double(s.size));
        EXPECT_EQ(c.params[2].value, s.pages == "4k" ? 4096 : 2097152);
        EXPECT_FALSE(huge_seen && s.pages == "4k") << "a 4 KiB-page case after a 2 MiB one";
        huge_seen = huge_seen || s.pages == "2m";
        EXPECT_EQ(c.bytes_per_op, chase ? 0 : 16);
        EXPECT_TRUE(c.read_back);
        // Non-temporal stores go to memory whatever the working set.
        plan want = plan::beyond_core;
        if (s.size <= l2 && s.kernel != "movntdq_st_tp")
            want = !chase && s.kernel.find("_ld_") != std::string::npos && s.offset % 16 ? plan::in_parts : plan::whole;
        EXPECT_EQ(c.how, want);
        sizes[s.kernel + s.order + std::to_string(s.offset) + s.pages].insert(s.size);
    }
    EXPECT_EQ(sizes.size(), 2u * (10 + 2 * 7));
    const std::set<std::size_t>& one = sizes.begin()->second;
    for (const auto& [series, set] : sizes)
        EXPECT_EQ(set, one) << series;
    EXPECT_EQ(*one.begin(), 4096u);
    EXPECT_EQ(*one.rbegin(), std::size_t{1} << 30);
    for (std::size_t octave = 4096; octave < std::size_t{1} << 30; octave *= 2)
        EXPECT_GE(std::count_if(one.begin(), one.end(), [&](std::size_t s) { return s >= octave && s < 2 * octave; }),
                  2) << "octave from " << octave;
    for (uint64_t cache : {caches.l1d, caches.l2, caches.l3}) {
        if (cache && cache <= *one.rbegin()) {
            EXPECT_TRUE(one.count(cache / CHUNK * CHUNK)) << "cache of " << cache << " bytes";
        }
    }
}

TEST(MemCases, SkippedWhereTheirInstructionIsMissing)
{
    for (const lab_case& c : mem_cases(NO_SSE3)) {
        SCOPED_TRACE(c.name);
        if (c.name.find("lddqu") != std::string::npos) {
            EXPECT_STREQ(c.skip, "SSE3 not supported by this processor");
        } else if (c.name.find("movntdqa") != std::string::npos) {
            EXPECT_STREQ(c.skip, "SSE4.1 not supported by this processor (no MOVNTDQA)");
        } else if (c.name.ends_with("pages:4k")) {
            EXPECT_EQ(c.skip, nullptr);
        }
    }
}

// --mem_max_size sets the largest working set (down to a multiple of
// 2 KiB), up to 2 GiB: the region must lie below 4 GiB beside the lab's
// own buffers.
TEST(MemCases, MaxSizeFlag)
{
    EXPECT_EQ(mem_take_flag("max_size", "70000"), nullptr);
    std::size_t largest = 0;
    for (const lab_case& c : mem_cases(cpu_state_here()))
        largest = std::max(largest, parse(c.name).size);
    EXPECT_EQ(largest, 69632u);

    EXPECT_EQ(mem_take_flag("max_size", "2147483648"), nullptr);
    EXPECT_NE(std::string(mem_take_flag("max_size", "2147485696")).find("below 4 GiB"), std::string::npos);
    for (const char* bad : {"", "4095", "-4096", "1k", "12 "})
        EXPECT_NE(mem_take_flag("max_size", bad), nullptr) << '"' << bad << '"';
    EXPECT_NE(mem_take_flag("size", "65536"), nullptr);
    EXPECT_EQ(mem_take_flag("max_size", "1073741824"), nullptr);
}

// A case prepared as the harness prepares it: its working set lies below
// 4 GiB on a 2 MiB boundary, filled, the chase laid; its kernel runs; how
// the region is backed reads back.
TEST(MemCases, PreparedCaseRunsInTheLowRegion)
{
    for (const char* name : {"mem/movd_movdqu_ld_lt/page/offset:56/size:16384/pages:2m",
                             "mem/movdqu_st_tp/offset:1/size:16384/pages:4k"}) {
        SCOPED_TRACE(name);
        const std::vector<lab_case> cases = mem_cases(cpu_state_here());
        const auto c = std::find_if(cases.begin(), cases.end(), [&](const lab_case& c) { return c.name == name; });
        ASSERT_NE(c, cases.end());
        if (c->skip)
            GTEST_SKIP() << c->skip;
        auto* const w = static_cast<walk*>(c->prepare(nullptr));
        const uint64_t base = w->start & ~uint64_t{63};
        EXPECT_EQ(base % HUGE_PAGE, 0u);
        EXPECT_LE(base + (std::size_t{1} << 30), uint64_t{1} << 32);
        EXPECT_NE(next_of(w->cursor), 0u);
        EXPECT_EQ(c->fn(w), w->rounds * (c->bytes_per_op ? CHUNK / 16 : CHASE_STEPS));
        const readings r = c->read_back();
        ASSERT_EQ(r.counters.size(), 1u);
        EXPECT_STREQ(r.counters[0].name, "huge_share");
        EXPECT_GE(r.counters[0].value, 0);
        EXPECT_LE(r.counters[0].value, 1);
        EXPECT_EQ(r.remark.empty(), r.counters[0].value > 0 || std::string(name).ends_with("4k"));
    }
}

// The share on huge pages is of the bytes filled, not of the region
// reserved for the largest working set: a 3 MiB working set fills the
// region's first 4 MiB (two huge pages), whatever the system then gives.
TEST(MemCases, HugeShareOfTheBytesFilled)
{
    const std::vector<lab_case> cases = mem_cases(cpu_state_here());
    const auto c = std::find_if(cases.begin(), cases.end(), [](const lab_case& c) {
        return c.name == "mem/movdqu_st_tp/offset:1/size:3145728/pages:4k";
    });
    ASSERT_NE(c, cases.end());
    if (c->skip)
        GTEST_SKIP() << c->skip;
    c->prepare(nullptr);
    const std::size_t MIB = 1 << 20;
    const struct {
        page_size pages;
        int64_t huge;
        double share;  // none for NaN
        const char* remark;
    } want[] = {
        {page_size::huge, 4 * MIB, 1.0, ""},
        {page_size::huge, 2 * MIB, 0.5, ""},
        {page_size::huge, 64 * MIB, 1.0, ""},  // Windows: the whole region, large pages throughout
        {page_size::huge, 0, 0, "no huge pages given"},
        {page_size::small, 0, 0, ""},
        {page_size::huge, -1, NAN, "huge pages unknown (no /proc/self/smaps)"},
    };
    for (const auto& w : want) {
        SCOPED_TRACE(w.huge);
        const readings r = mem_backing(w.pages, w.huge);
        EXPECT_EQ(r.remark, w.remark);
        if (std::isnan(w.share)) {
            EXPECT_TRUE(r.counters.empty());
        } else {
            ASSERT_EQ(r.counters.size(), 1u);
            EXPECT_STREQ(r.counters[0].name, "huge_share");
            EXPECT_DOUBLE_EQ(r.counters[0].value, w.share);
        }
    }
}

// The VmFlags of the mapping that holds `at` (" rd wr mr mw me ac hg "),
// from /proc/self/smaps; "" where none holds it.
std::string vm_flags_at(uint64_t at)
{
    std::ifstream smaps("/proc/self/smaps");
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        unsigned long long from, to;
        char dash;
        std::istringstream head(line);
        if (head >> std::hex >> from >> dash >> to && dash == '-')
            inside = from <= at && at < to;
        else if (inside && line.starts_with("VmFlags:"))
            return line.substr(8) + " ";
    }
    return "";
}

// Each case asks for the pages its name says: its working set advised for
// huge pages with 2 MiB pages ("hg"), and not with 4 KiB pages, whether or
// not the system then gives them.
TEST(MemCases, EachCaseAsksForThePagesItsNameSays)
{
    for (const lab_case& c : mem_cases(cpu_state_here())) {
        const shown s = parse(c.name);
        if (s.size != 4096 || c.skip)
            continue;
        SCOPED_TRACE(c.name);
        const auto* w = static_cast<const walk*>(c.prepare(nullptr));
        const std::string flags = vm_flags_at(w->start);
        ASSERT_FALSE(flags.empty()) << "no mapping holds the working set";
        EXPECT_EQ(flags.find(" hg ") != std::string::npos, s.pages == "2m") << flags;
    }
}

// The lines a cycle from `start` visits before it comes back, each once and
// at the offset, or 0 when it strays or repeats itself.
std::size_t cycle_length(uint64_t start, uint64_t base, std::size_t bytes, int offset)
{
    std::vector<bool> seen(bytes / LINE);
    uint64_t at = start;
    std::size_t n = 0;
    do {
        const uint64_t rel = at - base;
        if (at < base || rel >= bytes || rel % LINE != std::size_t(offset) || seen[rel / LINE])
            return 0;
        seen[rel / LINE] = true;
        ++n;
        at = next_of(at);
    } while (at != start);
    return n;
}

// Chases of one shape one after the other share its cycle, moved from one
// offset to the next; a stream's stores in between wipe it and it is laid
// again.
TEST(MemCases, ChasesOfOneShapeShareTheirCycle)
{
    const std::vector<lab_case> cases = mem_cases(cpu_state_here());
    const auto named = [&](const std::string& name) {
        return *std::find_if(cases.begin(), cases.end(), [&](const lab_case& c) { return c.name == name; });
    };
    for (const char* name : {"mem/movd_movdqa_ld_lt/random/offset:0/size:24576/pages:4k",
                             "mem/movd_movdqu_ld_lt/random/offset:56/size:24576/pages:4k",
                             "mem/movd_movdqu_ld_lt/random/offset:1/size:24576/pages:4k",
                             "mem/movdqu_st_tp/offset:1/size:24576/pages:4k",
                             "mem/movd_lddqu_ld_lt/random/offset:1/size:24576/pages:4k"}) {
        SCOPED_TRACE(name);
        const lab_case c = named(name);
        if (c.skip)
            GTEST_SKIP() << c.skip;
        auto* const w = static_cast<walk*>(c.prepare(nullptr));
        c.fn(w);
        if (c.bytes_per_op)
            continue;
        const int offset = parse(name).offset;
        EXPECT_EQ(cycle_length(w->cursor, w->start, 24576, offset), 24576 / LINE);
    }
}

// ---- The region ----

TEST(MemRegion, HugePagesRefusedOnlyWhereTheSystemHasNoneOrDisablesThem)
{
    EXPECT_EQ(huge_pages_refused(true, "always [madvise] never"), nullptr);
    EXPECT_EQ(huge_pages_refused(true, "[always] madvise never"), nullptr);
    EXPECT_STREQ(huge_pages_refused(true, "always madvise [never]"),
                 "transparent huge pages are disabled on this system (enabled: never)");
    EXPECT_STREQ(huge_pages_refused(false, ""), "this system has no transparent huge pages");
}

// The huge-page bytes of the mapping that holds the address, not of its
// neighbours; none where no mapping holds it or smaps says nothing of them.
TEST(MemRegion, HugeBytesReadFromTheMappingThatHoldsTheAddress)
{
    const std::string smaps =
        "00400000-00600000 r-xp 00000000 fe:00 12 /usr/bin/x\n"
        "Size:               2048 kB\n"
        "AnonHugePages:      2048 kB\n"
        "VmFlags: rd ex mr mw me\n"
        "c0000000-c0400000 rw-p 00000000 00:00 0 \n"
        "Size:               4096 kB\n"
        "AnonHugePages:         0 kB\n"
        "f0000000-f0200000 rw-p 00000000 00:00 0 \n"
        "Size:               2048 kB\n";
    EXPECT_EQ(huge_bytes_in(smaps, 0x400000), 2 << 20);
    EXPECT_EQ(huge_bytes_in(smaps, 0x5fffff), 2 << 20);
    EXPECT_EQ(huge_bytes_in(smaps, 0xc0001000), 0);
    EXPECT_EQ(huge_bytes_in(smaps, 0x600000), -1);
    EXPECT_EQ(huge_bytes_in(smaps, 0xf0000000), -1);
}

}  // namespace
