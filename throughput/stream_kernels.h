#ifndef XMMBENCH_STREAM_KERNELS_H
#define XMMBENCH_STREAM_KERNELS_H

#include <cstdint>

// Streaming kernels: PASSES passes of OPS_PER_PASS independent 16-byte
// transfers over the WINDOW_SIZE bytes from `arg`. The MOVDQA kernels need a
// 16-byte aligned `arg`; the stores write whatever XMM0..XMM7 hold.
extern "C" {
uint32_t movdqa_ld_tp(void* arg);
uint32_t movdqu_ld_tp(void* arg);
uint32_t lddqu_ld_tp(void* arg);
uint32_t movdqa_st_tp(void* arg);
uint32_t movdqu_st_tp(void* arg);
}

#endif
