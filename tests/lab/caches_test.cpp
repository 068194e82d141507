// The cache sizes from CPUID register values and sysfs contents, and where
// each is said to come from.
#include <gtest/gtest.h>

#include "lab/harness/caches.h"

namespace {

constexpr uint64_t KIB = 1024, MIB = KIB * KIB;

// Leaf 4 / 0x8000001D subleaves: EAX (level, type), EBX (ways, line), ECX (sets).
const std::array<uint32_t, 3> END = {0, 0, 0};
// As CPUID leaf 4 lays it out: ways are EBX bits 31:22 plus one (7 + 1 = 8), line bytes are the
// low 12 bits plus one (63 + 1 = 64), and sets are ECX plus one (63 + 1 = 64), so 8 × 64 × 64 = 32
// KiB. EAX 0x121 gives level 1 (bits 7:5) and type 1, data (bits 4:0).
const std::array<uint32_t, 3> L1D_32K = {0x121, 0x01c0003f, 63};          // 8 ways x 64 sets x 64 bytes
const std::array<uint32_t, 3> L1I_32K = {0x122, 0x01c0003f, 63};
const std::array<uint32_t, 3> L1D_48K = {0x121, 0x02c0003f, 63};          // 12 ways
const std::array<uint32_t, 3> L2_1M = {0x143, 0x01c0003f, 2047};          // 8 ways x 2048 sets
const std::array<uint32_t, 3> L2_2M = {0x143, 0x03c0003f, 2047};          // 16 ways
const std::array<uint32_t, 3> L3_32M = {0x163, 0x03c0003f, 32767};        // 16 ways x 32768 sets
// 516095 + 1 = 516096 sets × 16 ways × 64 bytes = 528482304 bytes, or 504 MiB.
const std::array<uint32_t, 3> L3_504M = {0x163, 0x03c0003f, 516095};      // one socket's, shared by all

struct caches_case {
    const char* what;
    cache_leaves cpuid;
    std::vector<sysfs_cache> sysfs;
    bool sysfs_found;
    uint64_t l1d, l2, l3;
    std::string source;
};

TEST(Caches, SizesAndTheirSources)
{
    // This build machine's virtual Zen 5: 0x8000001D empty, 0x80000005/6
    // filled, the L3 a whole socket's.
    cache_leaves vm{true, {END}, 0x300c0140, 0x04006140, 0x0fe09140};
    cache_leaves zen{true, {L1D_32K, L1I_32K, L2_1M, L3_32M, END}, 0x200c0140, 0x04006140, 0x01009140};
    cache_leaves intel{false, {L1D_48K, L1I_32K, L2_2M, L3_504M, END}};
    // Here the second value's top half is 0x0200, a 512 KiB L2, and the third value's bits 31:18
    // are 128, so 128 × 512 KiB gives the 64 MiB L3.
    cache_leaves amd_fixed{true, {}, 0x200c0140, 0x02006140, 0x02009140};  // L3 64 MiB
    const std::vector<sysfs_cache> sysfs = {
        {"1", "Data", "48K"}, {"1", "Instruction", "32K"}, {"2", "Unified", "1024K"}, {"3", "Unified", "32768K"}};
    // Each source string names, level by level, where the size came from or why it is unknown.
    // sysfs_found tells a missing sysfs cache directory ("no sysfs cache directory") from one that
    // lists nothing ("sysfs has none").
    const caches_case cases[] = {
        {"an implausible L3 is left out", vm, {}, false, 48 * KIB, MIB, 0,
         "l1d: cpuid 0x80000005; l2: cpuid 0x80000006; l3: unknown (cpuid 0x80000006 says 532676608 bytes, "
         "more than one AMD core complex holds; no sysfs cache directory)"},
        {"sysfs fills what CPUID leaves out", vm, sysfs, true, 48 * KIB, MIB, 32 * MIB,
         "l1d: cpuid 0x80000005; l2: cpuid 0x80000006; l3: sysfs"},
        {"AMD's list of caches first", zen, {}, false, 32 * KIB, MIB, 32 * MIB,
         "l1d: cpuid 0x8000001d; l2: cpuid 0x8000001d; l3: cpuid 0x8000001d"},
        {"AMD's fixed leaves without the list", amd_fixed, {}, true, 32 * KIB, 512 * KIB, 64 * MIB,
         "l1d: cpuid 0x80000005; l2: cpuid 0x80000006; l3: cpuid 0x80000006"},
        {"Intel's leaf 4, a socket-wide L3 kept", intel, {}, false, 48 * KIB, 2 * MIB, 504 * MIB,
         "l1d: cpuid leaf 4; l2: cpuid leaf 4; l3: cpuid leaf 4"},
        {"sysfs alone", cache_leaves{}, sysfs, true, 48 * KIB, MIB, 32 * MIB, "l1d: sysfs; l2: sysfs; l3: sysfs"},
        {"nothing known", cache_leaves{}, {}, true, 0, 0, 0,
         "l1d: unknown (sysfs has none); l2: unknown (sysfs has none); l3: unknown (sysfs has none)"},
    };
    for (const caches_case& c : cases) {
        SCOPED_TRACE(c.what);
        const cache_sizes s = caches_from(c.cpuid, c.sysfs, c.sysfs_found);
        EXPECT_EQ(s.l1d, c.l1d);
        EXPECT_EQ(s.l2, c.l2);
        EXPECT_EQ(s.l3, c.l3);
        EXPECT_EQ(s.source, c.source);
    }
}

TEST(Caches, ListedLeafDecoding)
{
    const cache_level l3 = decode_cache_leaf(L3_32M[0], L3_32M[1], L3_32M[2]);
    EXPECT_EQ(l3.level, 3u);
    EXPECT_TRUE(l3.holds_data);
    EXPECT_EQ(l3.bytes, 32 * MIB);
    EXPECT_FALSE(decode_cache_leaf(L1I_32K[0], L1I_32K[1], L1I_32K[2]).holds_data);
    // An EAX of zero decodes as level 0, the same EAX that END holds.
    EXPECT_EQ(decode_cache_leaf(0, 0x01c0003f, 63).level, 0u);
}

}  // namespace
