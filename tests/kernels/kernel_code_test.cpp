// The kernels in a built program, read back with the disassembler: entry on
// a 64-byte boundary, filled with single-byte NOPs, and exactly the
// instructions, registers, displacements and encodings they are written
// with. Usage: kernel_code_test OBJDUMP sysv|win64|cdecl32 PROGRAM [lab]
// where `lab` also checks xmmlab's kernels (LAB_PASSES passes): its
// harness's and every family's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <string>

#include "kernels/kernel.h"
#include "kernel_code.h"
#include "lab/case.h"
#include "lab/harness/sentinel.h"
#include "lab/ring.h"

namespace {

std::string objdump_path, program;
conv target = conv::sysv;
bool with_lab = false;

enum class shape {
    stream_load, stream_store, chain, round_trip,
    same_load, same_store, wide_load, wide_store, ring_chain, forward, stored_and_loaded,  // xmmlab's own shapes
    mem_load, mem_store, mem_nt_store, mem_chase, window_load, window_store
};

struct kernel_case {
    const char* name;
    shape form;
    const char* op;  // the transfer; a round trip's move into XMM0; a forward kernel's load
    int size_x86;    // bytes from entry to the end of `ret` in the 32-bit build
    const char* back = nullptr;  // a round trip's move back, where it is not `op`
    bool long_pass = false;      // LONG_PASS times the steps a pass, LONG_PASS times fewer passes
    // A forward kernel's store and the displacement of its second store (0
    // for none).
    const char* store = nullptr;
    int second = 0;
};

const kernel_case REPORT_KERNELS[] = {
    {"movdqa_ld_tp", shape::stream_load, "movdqa", 4346},
    {"movdqu_ld_tp", shape::stream_load, "movdqu", 4346},
    {"lddqu_ld_tp", shape::stream_load, "lddqu", 4346},
    {"movdqa_st_tp", shape::stream_store, "movdqa", 4346},
    {"movdqu_st_tp", shape::stream_store, "movdqu", 4346},
    {"movd_movd_lt", shape::round_trip, "movd", 6168},
    {"movd_movdqa_ld_lt", shape::chain, "movdqa", 6170},
    {"movd_movdqu_ld_lt", shape::chain, "movdqu", 6170},
    {"movd_lddqu_ld_lt", shape::chain, "lddqu", 6170},
};

// xmmlab's kernels, LAB_PASSES passes each, by the file that holds them.
// The harness's sentinel: aligned stores, loads, and a round trip through
// memory at one address (x86-64 only, like xmmlab).
const kernel_case SENTINEL_KERNELS[] = {
    {"lab_sentinel_st_tp", shape::stream_store, "movdqa", 4346},
    {"lab_sentinel_ld_tp", shape::stream_load, "movdqa", 4346},
    {"lab_sentinel_round_trip", shape::stored_and_loaded, "movdqa", 0},  // ROUND_TRIP_PASSES passes
};

// The report family: the report's own macros, but for the pointer chases,
// which walk a ring from their cursor.
const kernel_case REPORT_FAMILY_KERNELS[] = {
    {"lab_movdqa_ld_tp", shape::stream_load, "movdqa", 4346},
    {"lab_movdqu_ld_tp", shape::stream_load, "movdqu", 4346},
    {"lab_lddqu_ld_tp", shape::stream_load, "lddqu", 4346},
    {"lab_movdqa_st_tp", shape::stream_store, "movdqa", 4346},
    {"lab_movdqu_st_tp", shape::stream_store, "movdqu", 4346},
    {"lab_movd_movd_lt", shape::round_trip, "movd", 6168},
    {"lab_movd_movdqa_ld_lt", shape::ring_chain, "movdqa", 6172},
    {"lab_movd_movdqu_ld_lt", shape::ring_chain, "movdqu", 6172},
    {"lab_movd_lddqu_ld_lt", shape::ring_chain, "lddqu", 6172},
};

const kernel_case SWEEP_FAMILY_KERNELS[] = {
    {"sweep_movdqu_ld_tp", shape::stream_load, "movdqu", 4346},
    {"sweep_lddqu_ld_tp", shape::stream_load, "lddqu", 4346},
    {"sweep_movdqu_st_tp", shape::stream_store, "movdqu", 4346},
    {"sweep_movd_movdqu_ld_lt", shape::ring_chain, "movdqu", 6172},
    {"sweep_movd_lddqu_ld_lt", shape::ring_chain, "lddqu", 6172},
};

// Every transfer at the argument.
const kernel_case SPLIT_FAMILY_KERNELS[] = {
    {"split_movdqu_ld_tp", shape::same_load, "movdqu", 3098},
    {"split_lddqu_ld_tp", shape::same_load, "lddqu", 3098},
    {"split_movdqu_st_tp", shape::same_store, "movdqu", 3098},
};

// `op` on YMM (32 bytes) or ZMM (64 bytes).
const kernel_case WIDE_FAMILY_KERNELS[] = {
    {"wide_ymm_vmovdqa_ld_tp", shape::wide_load, "vmovdqa", 2765},
    {"wide_ymm_vmovdqu_ld_tp", shape::wide_load, "vmovdqu", 2765},
    {"wide_ymm_vmovdqa_st_tp", shape::wide_store, "vmovdqa", 2765},
    {"wide_ymm_vmovdqu_st_tp", shape::wide_store, "vmovdqu", 2765},
    {"wide_zmm_vmovdqa64_ld_tp", shape::wide_load, "vmovdqa64", 1493},
    {"wide_zmm_vmovdqu64_ld_tp", shape::wide_load, "vmovdqu64", 1493},
    {"wide_zmm_vmovdqa64_st_tp", shape::wide_store, "vmovdqa64", 1493},
    {"wide_zmm_vmovdqu64_st_tp", shape::wide_store, "vmovdqu64", 1493},
    {"wide_ymm_vmovd_vmovdqa_ld_lt", shape::ring_chain, "vmovdqa", 3103},
    {"wide_ymm_vmovd_vmovdqu_ld_lt", shape::ring_chain, "vmovdqu", 3103},
    {"wide_zmm_vmovd_vmovdqa64_ld_lt", shape::ring_chain, "vmovdqa64", 1951},
    {"wide_zmm_vmovd_vmovdqu64_ld_lt", shape::ring_chain, "vmovdqu64", 1951},
};

// Each chain with two pass lengths; the round trip with each encoding; the
// report's chain for comparison.
const kernel_case CHAIN_FAMILY_KERNELS[] = {
    {"chain_movd_movdqu_ld_lt", shape::ring_chain, "movdqu", 6172},
    {"chain_movd_movdqu_ld_lt_long", shape::ring_chain, "movdqu", 24604, nullptr, true},
    {"chain_ymm_vmovd_vmovdqu_ld_lt", shape::ring_chain, "vmovdqu", 3103},
    {"chain_ymm_vmovd_vmovdqu_ld_lt_long", shape::ring_chain, "vmovdqu", 12319, nullptr, true},
    {"chain_zmm_vmovd_vmovdqu64_ld_lt", shape::ring_chain, "vmovdqu64", 1951},
    {"chain_zmm_vmovd_vmovdqu64_ld_lt_long", shape::ring_chain, "vmovdqu64", 7711, nullptr, true},
    {"chain_movd_movd_lt", shape::round_trip, "movd", 6168},
    {"chain_movd_movd_lt_long", shape::round_trip, "movd", 24600, nullptr, true},
    {"chain_vmovd_vmovd_lt", shape::round_trip, "vmovd", 6168},
    {"chain_vmovd_vmovd_lt_long", shape::round_trip, "vmovd", 24600, nullptr, true},
    {"chain_movd_vmovd_lt", shape::round_trip, "movd", 6168, "vmovd"},
    {"chain_movd_vmovd_lt_long", shape::round_trip, "movd", 24600, "vmovd", true},
    {"chain_vmovd_movd_lt", shape::round_trip, "vmovd", 6168, "movd"},
    {"chain_vmovd_movd_lt_long", shape::round_trip, "vmovd", 24600, "movd", true},
    {"chain_restarted_movd_movdqu_ld_lt", shape::chain, "movdqu", 6170},
};

// A step loads with `op` and stores with `store` (x86-64 only, like xmmlab).
const kernel_case FORWARD_FAMILY_KERNELS[] = {
    {"forward_movdqu", shape::forward, "movdqu", 0, nullptr, false, "movdqu"},
    {"forward_movdqu_lddqu", shape::forward, "lddqu", 0, nullptr, false, "movdqu"},
    {"forward_movdqu_movq", shape::forward, "movq", 0, nullptr, false, "movdqu"},
    {"forward_movdqu_movd", shape::forward, "movd", 0, nullptr, false, "movdqu"},
    {"forward_movq_movdqu", shape::forward, "movdqu", 0, nullptr, false, "movq"},
    {"forward_movq_movq_movdqu", shape::forward, "movdqu", 0, nullptr, false, "movq", 8},
    {"forward_ymm_vmovdqu", shape::forward, "vmovdqu", 0, nullptr, false, "vmovdqu"},
    {"forward_zmm_vmovdqu64", shape::forward, "vmovdqu64", 0, nullptr, false, "vmovdqu64"},
};

// Streams over any working set and chases along a cycle, counted by their
// walk (64-bit only: no 32-bit size).
const kernel_case MEM_FAMILY_KERNELS[] = {
    {"mem_movdqa_ld_tp", shape::mem_load, "movdqa", 0},
    {"mem_movdqu_ld_tp", shape::mem_load, "movdqu", 0},
    {"mem_lddqu_ld_tp", shape::mem_load, "lddqu", 0},
    {"mem_movntdqa_ld_tp", shape::mem_load, "movntdqa", 0},
    {"mem_movdqa_st_tp", shape::mem_store, "movdqa", 0},
    {"mem_movdqu_st_tp", shape::mem_store, "movdqu", 0},
    {"mem_movntdq_st_tp", shape::mem_nt_store, "movntdq", 0},
    {"mem_movd_movdqa_ld_lt", shape::mem_chase, "movdqa", 0},
    {"mem_movd_movdqu_ld_lt", shape::mem_chase, "movdqu", 0},
    {"mem_movd_lddqu_ld_lt", shape::mem_chase, "lddqu", 0},
};

// Round one line's worth of bytes (_64) and walked round half a page
// (_2048), at each width.
const kernel_case WINDOW_FAMILY_KERNELS[] = {
    {"window_movdqa_ld_tp_64", shape::window_load, "movdqa", 0},
    {"window_movdqa_ld_tp_2048", shape::window_load, "movdqa", 0},
    {"window_movdqu_ld_tp_64", shape::window_load, "movdqu", 0},
    {"window_movdqu_ld_tp_2048", shape::window_load, "movdqu", 0},
    {"window_lddqu_ld_tp_64", shape::window_load, "lddqu", 0},
    {"window_lddqu_ld_tp_2048", shape::window_load, "lddqu", 0},
    {"window_movdqa_st_tp_64", shape::window_store, "movdqa", 0},
    {"window_movdqa_st_tp_2048", shape::window_store, "movdqa", 0},
    {"window_movdqu_st_tp_64", shape::window_store, "movdqu", 0},
    {"window_movdqu_st_tp_2048", shape::window_store, "movdqu", 0},
    {"window_ymm_vmovdqa_ld_tp_64", shape::window_load, "vmovdqa", 0},
    {"window_ymm_vmovdqa_ld_tp_2048", shape::window_load, "vmovdqa", 0},
    {"window_ymm_vmovdqu_ld_tp_64", shape::window_load, "vmovdqu", 0},
    {"window_ymm_vmovdqu_ld_tp_2048", shape::window_load, "vmovdqu", 0},
    {"window_ymm_vlddqu_ld_tp_64", shape::window_load, "vlddqu", 0},
    {"window_ymm_vlddqu_ld_tp_2048", shape::window_load, "vlddqu", 0},
    {"window_ymm_vmovdqa_st_tp_64", shape::window_store, "vmovdqa", 0},
    {"window_ymm_vmovdqa_st_tp_2048", shape::window_store, "vmovdqa", 0},
    {"window_ymm_vmovdqu_st_tp_64", shape::window_store, "vmovdqu", 0},
    {"window_ymm_vmovdqu_st_tp_2048", shape::window_store, "vmovdqu", 0},
    {"window_zmm_vmovdqa64_ld_tp_64", shape::window_load, "vmovdqa64", 0},
    {"window_zmm_vmovdqa64_ld_tp_2048", shape::window_load, "vmovdqa64", 0},
    {"window_zmm_vmovdqu64_ld_tp_64", shape::window_load, "vmovdqu64", 0},
    {"window_zmm_vmovdqu64_ld_tp_2048", shape::window_load, "vmovdqu64", 0},
    {"window_zmm_vmovdqa64_st_tp_64", shape::window_store, "vmovdqa64", 0},
    {"window_zmm_vmovdqa64_st_tp_2048", shape::window_store, "vmovdqa64", 0},
    {"window_zmm_vmovdqu64_st_tp_64", shape::window_store, "vmovdqu64", 0},
    {"window_zmm_vmovdqu64_st_tp_2048", shape::window_store, "vmovdqu64", 0},
};

// Every table of xmmlab's kernels: the harness's, then one a family.
const std::span<const kernel_case> LAB_TABLES[] = {
    SENTINEL_KERNELS, REPORT_FAMILY_KERNELS, SWEEP_FAMILY_KERNELS, SPLIT_FAMILY_KERNELS, WIDE_FAMILY_KERNELS,
    FORWARD_FAMILY_KERNELS,
    CHAIN_FAMILY_KERNELS,
    MEM_FAMILY_KERNELS,
    WINDOW_FAMILY_KERNELS,
};

// The EVEX forms (VMOVDQA64, VMOVDQU64) move ZMM registers, the other VEX
// forms YMM, the SSE forms XMM.
int width_of(const kernel_case& k)
{
    const std::string op = k.op;
    return op.ends_with("64") ? 64 : op.starts_with("v") ? 32 : 16;
}

const char* back_of(const kernel_case& k)
{
    return k.back ? k.back : k.op;
}

// Chain steps or transfers a pass, and passes, of a kernel written with
// `passes` passes of its shape's usual length.
int steps_of(const kernel_case& k)
{
    int steps = OPS_PER_PASS;
    if (k.form == shape::wide_load || k.form == shape::wide_store || k.form == shape::ring_chain ||
        k.form == shape::window_load || k.form == shape::window_store)
        steps = WINDOW_SIZE / width_of(k);
    return k.long_pass ? LONG_PASS * steps : steps;
}

int passes_of(const kernel_case& k, int passes)
{
    return k.long_pass ? passes / LONG_PASS : passes;
}

std::vector<insn> expected(const kernel_case& k, int passes)
{
    passes = passes_of(k, passes);
    switch (k.form) {
    case shape::stream_load:
    case shape::stream_store:
        return stream_listing(target, k.name, k.op, k.form == shape::stream_store, passes);
    case shape::chain:
        return chain_listing(target, k.name, k.op, passes);
    case shape::round_trip:
        return round_trip_listing(target, k.name, passes, k.op, back_of(k), steps_of(k));
    case shape::same_load:
    case shape::same_store:
        return same_address_listing(target, k.name, k.op, k.form == shape::same_store, passes);
    case shape::wide_load:
    case shape::wide_store:
        return wide_stream_listing(target, k.name, k.op, width_of(k), k.form == shape::wide_store, passes);
    case shape::forward:
        return forward_listing(target, k.name, k.op, k.store, k.second, passes);
    case shape::ring_chain:
        return ring_chain_listing(target, k.name, k.op, width_of(k), steps_of(k), passes);
    case shape::stored_and_loaded:
        return stored_and_loaded_listing(target, k.name, ROUND_TRIP_PASSES);
    case shape::mem_load:
    case shape::mem_store:
    case shape::mem_nt_store:
        return mem_stream_listing(target, k.name, k.op, k.form != shape::mem_load, k.form == shape::mem_nt_store);
    case shape::mem_chase:
        return mem_chase_listing(target, k.name, k.op);
    case shape::window_load:
    case shape::window_store: {
        const std::string name = k.name;  // its window is its last part
        const int window = std::stoi(name.substr(name.rfind('_') + 1));
        return window_stream_listing(target, k.name, k.op, width_of(k), k.form == shape::window_store, window,
                                     passes);
    }
    }
    return {};
}

// Transfers or chain steps written out per pass (a round trip is two moves).
std::size_t ops_per_pass(const kernel_case& k)
{
    switch (k.form) {
    case shape::forward:  // a step's load, and its stores where they are the same instruction
        return OPS_PER_PASS * (std::strcmp(k.op, k.store) != 0 ? 1 : k.second ? 3 : 2);
    case shape::stored_and_loaded:
        return 2 * OPS_PER_PASS;
    case shape::mem_load:
    case shape::mem_store:
    case shape::mem_nt_store:
        return 2048 / 16;  // a stream round
    case shape::mem_chase:
        return 256;  // a chase round
    default:
        return (k.form == shape::round_trip ? 2 : 1) * steps_of(k);
    }
}

class KernelCode : public ::testing::Test {
public:
    static void SetUpTestSuite() { listing = disassemble(objdump_path, program); }
    static std::map<std::string, std::vector<listed>> listing;
};
std::map<std::string, std::vector<listed>> KernelCode::listing;

// The forms the report writes in its throughput source (the others in its
// chain source).
bool streaming(shape s)
{
    return s == shape::stream_load || s == shape::stream_store || s == shape::same_load ||
           s == shape::same_store || s == shape::wide_load || s == shape::wide_store || s == shape::mem_load ||
           s == shape::mem_store || s == shape::mem_nt_store || s == shape::window_load || s == shape::window_store;
}

uint64_t entry_of(const kernel_case& k)
{
    const auto found = KernelCode::listing.find(symbol_of(target, k.name));
    return found == KernelCode::listing.end() ? 0 : found->second.front().address;
}

void check_kernels(std::span<const kernel_case> kernels, int passes)
{
    const auto& listing = KernelCode::listing;
    for (std::size_t n = 0; n < kernels.size(); ++n) {
        const kernel_case& k = kernels[n];
        SCOPED_TRACE(k.name);
        const auto found = listing.find(symbol_of(target, k.name));
        ASSERT_NE(found, listing.end()) << "no symbol";
        const std::vector<listed>& code = found->second;
        const uint64_t entry = code.front().address;
        EXPECT_EQ(entry % 64, 0u) << "entry not on a 64-byte boundary";

        const std::vector<insn> want = expected(k, passes);
        ASSERT_GE(code.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
            const insn& got = code[i].code;
            ASSERT_EQ(got.text, want[i].text) << "instruction " << i << " at " << std::hex << code[i].address;
            ASSERT_EQ(got.length, want[i].length) << "encoding of " << got.text << " at " << std::hex
                                                  << code[i].address;
        }
        // Between one kernel and the next of the same source: single-byte NOPs.
        const uint64_t end = code[want.size() - 1].address + 1;
        const uint64_t next = (end + 63) / 64 * 64;
        const kernel_case* after = n + 1 < kernels.size() ? &kernels[n + 1] : nullptr;
        if (after && streaming(after->form) == streaming(k.form) && entry_of(*after) == next) {
            for (std::size_t i = want.size(); i < code.size() && code[i].address < next; ++i)
                EXPECT_EQ(code[i].code, (insn{"nop", 1})) << "filler at " << std::hex << code[i].address;
        }

        std::size_t transfers = 0;
        for (std::size_t i = 0; i < want.size(); ++i) {
            const std::string& text = code[i].code.text;
            transfers += (text.starts_with(std::string(k.op) + " ") || text.starts_with(std::string(back_of(k)) + " ")) &&
                         text.find("rsp") == std::string::npos;
        }
        EXPECT_EQ(transfers, ops_per_pass(k));

        if (target == conv::cdecl32) {
            EXPECT_EQ(end - entry, static_cast<uint64_t>(k.size_x86)) << "kernel size";
            if (streaming(k.form)) {
                EXPECT_EQ(code[2].address - entry, 9u) << "loop top";
            }
        }
    }
}

// Whether a pass of the kernel can start its chain afresh: an instruction
// of its pass loop (from the target of the loop's closing jump to the
// jump) other than a step's move back from XMM0 writes the walking register.
bool a_pass_restarts(const kernel_case& k)
{
    const std::string symbol = symbol_of(target, k.name);
    const std::vector<listed>& code = KernelCode::listing.at(symbol);
    const std::string jump = "jne <" + symbol + "+0x";
    const auto closing = std::find_if(code.begin(), code.end(),
                                      [&](const listed& l) { return l.code.text.starts_with(jump); });
    if (closing == code.end()) {
        ADD_FAILURE() << "no pass loop";
        return false;
    }
    const uint64_t top = code.front().address + std::stoull(closing->code.text.substr(jump.size()), nullptr, 16);
    for (auto i = code.begin(); i != closing; ++i) {
        const std::string& text = i->code.text;
        if (i->address < top || text == "movd edx,xmm0" || text == "vmovd edx,xmm0")
            continue;
        const std::size_t operands = text.find(' ') + 1;
        const std::string destination = text.substr(operands, text.find(',', operands) - operands);
        if (destination == "rdx" || destination == "edx" || destination == "dx" || destination == "dl")
            return true;
    }
    return false;
}

// A chain's steps must each depend on the one before, from one pass to the
// next: only the report's chain shape (shape::chain) restarts every pass,
// from its argument, and so overlaps the end of one pass with the start of
// the next.
void check_passes(std::span<const kernel_case> kernels)
{
    for (const kernel_case& k : kernels) {
        if (k.form != shape::chain && k.form != shape::ring_chain && k.form != shape::round_trip)
            continue;
        SCOPED_TRACE(k.name);
        ASSERT_EQ(KernelCode::listing.count(symbol_of(target, k.name)), 1u) << "no symbol";
        EXPECT_EQ(a_pass_restarts(k), k.form == shape::chain);
    }
}

TEST_F(KernelCode, EveryKernelIsExactlyAsWritten)
{
    ASSERT_FALSE(listing.empty()) << "nothing disassembled from " << program;
    check_kernels(REPORT_KERNELS, PASSES);
}

TEST_F(KernelCode, EveryLabKernelIsExactlyAsWritten)
{
    if (!with_lab)
        GTEST_SKIP() << "not a lab program";
    ASSERT_FALSE(listing.empty()) << "nothing disassembled from " << program;
    for (std::span<const kernel_case> table : LAB_TABLES)
        check_kernels(table, LAB_PASSES);
}

// The report's chains restart every pass: the check sees it.
TEST_F(KernelCode, ReportChainsRestartEveryPass)
{
    ASSERT_FALSE(listing.empty()) << "nothing disassembled from " << program;
    check_passes(REPORT_KERNELS);
}

// xmmlab's chains never do, but for the chain family's copy of the
// report's shape, kept for comparison.
TEST_F(KernelCode, LabChainsRestartOnlyInTheReportsShape)
{
    if (!with_lab)
        GTEST_SKIP() << "not a lab program";
    ASSERT_FALSE(listing.empty()) << "nothing disassembled from " << program;
    for (std::span<const kernel_case> table : LAB_TABLES)
        check_passes(table);
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 4; i < argc; ++i) {
        if (std::strcmp(argv[i], "lab") == 0) {
            with_lab = true;
        } else {
            argc = 0;
            break;
        }
    }
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s OBJDUMP sysv|win64|cdecl32 PROGRAM [lab]\n", argv[0]);
        return 2;
    }
    objdump_path = argv[1];
    target = std::strcmp(argv[2], "win64") == 0     ? conv::win64
             : std::strcmp(argv[2], "cdecl32") == 0 ? conv::cdecl32
                                                    : conv::sysv;
    program = argv[3];
    return RUN_ALL_TESTS();
}
