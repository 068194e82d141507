/*
 * Builds two tables of latency rows, each pairing a kernel's name and function with a byte offset
 * and a buffer layout, and publishes each table as a section. The forward table adds misaligned
 * offsets 1, 2, 4 and 8, while the same-address table keeps its three loads at offset 0.
 */
#include "latency_rows.h"

#include "chain_kernels.h"
#include "chain_layouts.h"

namespace {

// #fn makes the kernel's own name its row label.
#define ROW(fn, offset, lay) {#fn, fn, offset, lay}

// MOVDQA faults on a misaligned address, so only the MOVDQU and LDDQU chains
// run misaligned.
const row chain_rows[] = {
    ROW(movd_movd_lt, NO_ARG, nullptr),
    ROW(movd_movdqa_ld_lt, 0, lay_forward),
    ROW(movd_movdqu_ld_lt, 0, lay_forward),
    ROW(movd_lddqu_ld_lt, 0, lay_forward),
    ROW(movd_movdqu_ld_lt, 1, lay_forward), ROW(movd_lddqu_ld_lt, 1, lay_forward),
    ROW(movd_movdqu_ld_lt, 2, lay_forward), ROW(movd_lddqu_ld_lt, 2, lay_forward),
    ROW(movd_movdqu_ld_lt, 4, lay_forward), ROW(movd_lddqu_ld_lt, 4, lay_forward),
    ROW(movd_movdqu_ld_lt, 8, lay_forward), ROW(movd_lddqu_ld_lt, 8, lay_forward),
};

const row same_address_rows[] = {
    ROW(movd_movdqa_ld_lt, 0, lay_same_address),
    ROW(movd_movdqu_ld_lt, 0, lay_same_address),
    ROW(movd_lddqu_ld_lt, 0, lay_same_address),
};

#undef ROW

}  // namespace

const section chain_section = chain_rows;
const section same_address_section = same_address_rows;
