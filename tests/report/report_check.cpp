/*
 * Checks a captured report line by line against an independently written row list. The text is
 * split on the given line ending and must hold 38 lines: header, separator, 34 table lines (32
 * rows and two separators) and two empty lines. The first row's hex address gives the buffer base,
 * which must be page-aligned. Each row's address is then expected at base plus its offset.
 */
#include "report_check.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

// A null name stands for a separator line in the table.
struct expected_row {
    const char* name;
    int offset;  // -1: null argument
};

// Written out independently of the program's own tables.
const expected_row ROWS[] = {
    {"movdqa_ld_tp", 0},      {"movdqu_ld_tp", 0},      {"movdqu_ld_tp", 1},      {"movdqu_ld_tp", 2},
    {"movdqu_ld_tp", 4},      {"movdqu_ld_tp", 8},      {"lddqu_ld_tp", 0},       {"lddqu_ld_tp", 1},
    {"lddqu_ld_tp", 2},       {"lddqu_ld_tp", 4},       {"lddqu_ld_tp", 8},       {"movdqa_st_tp", 0},
    {"movdqu_st_tp", 0},      {"movdqu_st_tp", 1},      {"movdqu_st_tp", 2},      {"movdqu_st_tp", 4},
    {"movdqu_st_tp", 8},      {nullptr, 0},
    {"movd_movd_lt", -1},     {"movd_movdqa_ld_lt", 0}, {"movd_movdqu_ld_lt", 0}, {"movd_lddqu_ld_lt", 0},
    {"movd_movdqu_ld_lt", 1}, {"movd_lddqu_ld_lt", 1},  {"movd_movdqu_ld_lt", 2}, {"movd_lddqu_ld_lt", 2},
    {"movd_movdqu_ld_lt", 4}, {"movd_lddqu_ld_lt", 4},  {"movd_movdqu_ld_lt", 8}, {"movd_lddqu_ld_lt", 8},
    {nullptr, 0},
    {"movd_movdqa_ld_lt", 0}, {"movd_movdqu_ld_lt", 0}, {"movd_lddqu_ld_lt", 0},
};

const char* const HEADER = "algorithm                         cycles";
const char* const SEPARATOR = "----------------------------------------";

// Text after the last `eol` is dropped and reported: "a\nb" yields {"a"}, and `at` stops at 2, not
// 3.
std::vector<std::string> split_lines(const std::string& text, const std::string& eol)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find(eol, at)) != std::string::npos; at = end + eol.size())
        lines.push_back(text.substr(at, end - at));
    EXPECT_EQ(at, text.size()) << "the output does not end with a whole line";
    return lines;
}

}  // namespace

void check_report(const std::string& text, const std::string& eol)
{
    const std::vector<std::string> lines = split_lines(text, eol);
    // The assertion stops the check before any of the fixed indexes below can run past the end.
    ASSERT_EQ(lines.size(), 38u) << text;
    EXPECT_EQ(lines[0], HEADER);
    EXPECT_EQ(lines[1], SEPARATOR);
    EXPECT_EQ(lines[36], "");
    EXPECT_EQ(lines[37], "");

    // The base is page-aligned: the first row's address.
    const unsigned long base = std::strtoul(lines[2].substr(21, 8).c_str(), nullptr, 16);
    // strtoul gives zero for an unparsable field as well, so this also catches a malformed
    // address.
    EXPECT_NE(base, 0u);
    EXPECT_EQ(base % 4096, 0u);

    for (std::size_t i = 0; i < std::size(ROWS); ++i) {
        const std::string& line = lines[2 + i];
        SCOPED_TRACE("line " + std::to_string(3 + i) + ": " + line);
        if (!ROWS[i].name) {
            EXPECT_EQ(line, SEPARATOR);
            continue;
        }
        ASSERT_GE(line.size(), 40u);
        std::string name = ROWS[i].name;
        name.resize(20, ' ');
        EXPECT_EQ(line.substr(0, 20), name);
        EXPECT_EQ(line[20], ' ');
        char want_addr[16];
        // For base 0x410000 and offset 8 this gives "00410008"; a null-argument row expects
        // "00000000".
        std::snprintf(want_addr, sizeof want_addr, "%08lX", ROWS[i].offset < 0 ? 0ul : base + ROWS[i].offset);
        EXPECT_EQ(line.substr(21, 8), want_addr);
        EXPECT_EQ(line.substr(29, 5), "     ");
        const std::string figure = line.substr(34);
        char* end = nullptr;
        const double value = std::strtod(figure.c_str(), &end);
        EXPECT_EQ(*end, '\0') << "figure '" << figure << "'";
        EXPECT_GT(value, 0.0);
        // For " 1.500" the point sits at index 2 of 6, leaving exactly three digits after it.
        EXPECT_EQ(figure.size() - figure.find('.'), 4u) << "three decimals";
        // A figure under 100 fills the six columns from 34, like " 1.000", so the line is exactly
        // 40 characters; larger figures widen it.
        if (value < 100) {
            EXPECT_EQ(line.size(), 40u);
        }
    }
}
