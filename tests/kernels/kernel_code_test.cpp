// The kernels in a built program, read back with the disassembler: entry on
// a 64-byte boundary, filled with single-byte NOPs, and exactly the
// instructions, registers, displacements and encodings they are written
// with. Usage: kernel_code_test OBJDUMP sysv|win64|cdecl32 PROGRAM [lab]
// where `lab` also checks xmmlab's kernels (LAB_PASSES passes): its
// harness's and every family's.
#include <gtest/gtest.h>

#include <cstring>
#include <span>

#include "kernels/kernel.h"
#include "kernel_code.h"
#include "lab/case.h"

namespace {

std::string objdump_path, program;
conv target = conv::sysv;
bool with_lab = false;

enum class shape {
    stream_load, stream_store, chain, round_trip,
    same_load, same_store, wide_load, wide_store, wide_chain,  // xmmlab's own shapes
    mem_load, mem_store, mem_nt_store, mem_chase
};

struct kernel_case {
    const char* name;
    shape form;
    const char* op;
    int size_x86;  // bytes from entry to the end of `ret` in the 32-bit build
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
// The harness's sentinel: aligned stores and loads.
const kernel_case SENTINEL_KERNELS[] = {
    {"lab_sentinel_st_tp", shape::stream_store, "movdqa", 4346},
    {"lab_sentinel_ld_tp", shape::stream_load, "movdqa", 4346},
};

// The report family: the report's own macros.
const kernel_case REPORT_FAMILY_KERNELS[] = {
    {"lab_movdqa_ld_tp", shape::stream_load, "movdqa", 4346},
    {"lab_movdqu_ld_tp", shape::stream_load, "movdqu", 4346},
    {"lab_lddqu_ld_tp", shape::stream_load, "lddqu", 4346},
    {"lab_movdqa_st_tp", shape::stream_store, "movdqa", 4346},
    {"lab_movdqu_st_tp", shape::stream_store, "movdqu", 4346},
    {"lab_movd_movd_lt", shape::round_trip, "movd", 6168},
    {"lab_movd_movdqa_ld_lt", shape::chain, "movdqa", 6170},
    {"lab_movd_movdqu_ld_lt", shape::chain, "movdqu", 6170},
    {"lab_movd_lddqu_ld_lt", shape::chain, "lddqu", 6170},
};

const kernel_case SWEEP_FAMILY_KERNELS[] = {
    {"sweep_movdqu_ld_tp", shape::stream_load, "movdqu", 4346},
    {"sweep_lddqu_ld_tp", shape::stream_load, "lddqu", 4346},
    {"sweep_movdqu_st_tp", shape::stream_store, "movdqu", 4346},
    {"sweep_movd_movdqu_ld_lt", shape::chain, "movdqu", 6170},
    {"sweep_movd_lddqu_ld_lt", shape::chain, "lddqu", 6170},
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
    {"wide_ymm_vmovd_vmovdqa_ld_lt", shape::wide_chain, "vmovdqa", 3101},
    {"wide_ymm_vmovd_vmovdqu_ld_lt", shape::wide_chain, "vmovdqu", 3101},
    {"wide_zmm_vmovd_vmovdqa64_ld_lt", shape::wide_chain, "vmovdqa64", 1949},
    {"wide_zmm_vmovd_vmovdqu64_ld_lt", shape::wide_chain, "vmovdqu64", 1949},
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

// Every table of xmmlab's kernels: the harness's, then one a family.
const std::span<const kernel_case> LAB_TABLES[] = {
    SENTINEL_KERNELS, REPORT_FAMILY_KERNELS, SWEEP_FAMILY_KERNELS, SPLIT_FAMILY_KERNELS, WIDE_FAMILY_KERNELS,
    MEM_FAMILY_KERNELS,
};

// The EVEX forms (VMOVDQA64, VMOVDQU64) move ZMM registers, the others YMM.
int width_of(const kernel_case& k)
{
    return std::string(k.op).ends_with("64") ? 64 : 32;
}

std::vector<insn> expected(const kernel_case& k, int passes)
{
    switch (k.form) {
    case shape::stream_load:
    case shape::stream_store:
        return stream_listing(target, k.name, k.op, k.form == shape::stream_store, passes);
    case shape::chain:
        return chain_listing(target, k.name, k.op, passes);
    case shape::round_trip:
        return round_trip_listing(target, k.name, passes);
    case shape::same_load:
    case shape::same_store:
        return same_address_listing(target, k.name, k.op, k.form == shape::same_store, passes);
    case shape::wide_load:
    case shape::wide_store:
        return wide_stream_listing(target, k.name, k.op, width_of(k), k.form == shape::wide_store, passes);
    case shape::wide_chain:
        return wide_chain_listing(target, k.name, k.op, width_of(k), passes);
    case shape::mem_load:
    case shape::mem_store:
    case shape::mem_nt_store:
        return mem_stream_listing(target, k.name, k.op, k.form != shape::mem_load, k.form == shape::mem_nt_store);
    case shape::mem_chase:
        return mem_chase_listing(target, k.name, k.op);
    }
    return {};
}

// Transfers or chain steps written out per pass (a round trip is two moves).
std::size_t ops_per_pass(const kernel_case& k)
{
    switch (k.form) {
    case shape::round_trip:
        return 2 * OPS_PER_PASS;
    case shape::wide_load:
    case shape::wide_store:
    case shape::wide_chain:
        return WINDOW_SIZE / width_of(k);
    case shape::mem_load:
    case shape::mem_store:
    case shape::mem_nt_store:
        return 2048 / 16;  // a stream round
    case shape::mem_chase:
        return 256;  // a chase round
    default:
        return OPS_PER_PASS;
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
           s == shape::mem_store || s == shape::mem_nt_store;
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
        for (std::size_t i = 0; i < want.size(); ++i)
            transfers += code[i].code.text.starts_with(std::string(k.op) + " ") &&
                         code[i].code.text.find("rsp") == std::string::npos;
        EXPECT_EQ(transfers, ops_per_pass(k));

        if (target == conv::cdecl32) {
            EXPECT_EQ(end - entry, static_cast<uint64_t>(k.size_x86)) << "kernel size";
            if (streaming(k.form)) {
                EXPECT_EQ(code[2].address - entry, 9u) << "loop top";
            }
        }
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
