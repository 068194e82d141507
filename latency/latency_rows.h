#ifndef XMMBENCH_LATENCY_ROWS_H
#define XMMBENCH_LATENCY_ROWS_H

#include "driver/row.h"

// Chains that step 16 bytes forward, at offsets 0, 1, 2, 4 and 8.
extern const section chain_section;
// Chains that never leave the buffer's base.
extern const section same_address_section;

#endif
