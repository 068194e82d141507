#ifndef XMMBENCH_CHAIN_LAYOUTS_H
#define XMMBENCH_CHAIN_LAYOUTS_H

// Cells are 4 bytes holding a 32-bit little-endian address, written at any
// alignment; the buffer lies in the low 4 GiB, so every address fits.

// Limit of the misaligned forward chains: ample for the WINDOW_SIZE bytes a
// chain kernel walks from any offset up to 63, whatever its step.
constexpr int MISALIGNED_LIMIT = 15360;

// For a = start, start + 4, ... below limit, in ascending order: cell a
// points `step` bytes further on.
void link_forward(unsigned char* start, const unsigned char* limit, int step = 16);

// Every cell of the BUFFER_SIZE bytes from base points to base.
void link_to_base(unsigned char* base);

// The two layouts as the latency rows use them.
void lay_forward(unsigned char* base, int offset);
void lay_same_address(unsigned char* base, int offset);

#endif
