#ifndef XMMBENCH_CHAIN_LAYOUTS_H
#define XMMBENCH_CHAIN_LAYOUTS_H

// Cells are 4 bytes holding a 32-bit little-endian address, written at any
// alignment; the buffer lies in the low 4 GiB, so every address fits.

// For a = start, start + 4, ... below limit, in ascending order: cell a
// points `step` bytes further on.
void link_forward(unsigned char* start, const unsigned char* limit, int step = 16);

// Every cell of the BUFFER_SIZE bytes from base points to base.
void link_to_base(unsigned char* base);

// The two layouts as the latency rows use them.
void lay_forward(unsigned char* base, int offset);
void lay_same_address(unsigned char* base, int offset);

// Forward chains of 32- and 64-byte steps, for the wide chain kernels.
void lay_forward_32(unsigned char* base, int offset);
void lay_forward_64(unsigned char* base, int offset);

#endif
