/* A neighbour for bench/neighbour: keeps one processor busy in one way for
 * a given time, then exits.
 *
 *   disturb store|load|chain|sweep SECONDS
 *
 * store: a stream of 16-byte stores over 16 KiB (the store units);
 * load: a stream of 16-byte loads over 16 KiB (the load units);
 * chain: a dependent chain of loads through 16 KiB (the core's latencies);
 * sweep: a stream of loads and stores over 64 MiB (the caches and memory). */
#include <emmintrin.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: disturb store|load|chain|sweep SECONDS\n");
        return 2;
    }
    const char* how = argv[1];
    const double until = now() + atof(argv[2]);
    const size_t bytes = strcmp(how, "sweep") == 0 ? (size_t)64 << 20 : (size_t)16 << 10;
    __m128i* buf = aligned_alloc(64, bytes);
    if (!buf)
        return 1;
    const size_t n = bytes / sizeof *buf;
    memset(buf, 1, bytes);
    /* The chain: every cell holds the index of the next, a stride of 67 cells. */
    uint32_t* cells = (uint32_t*)buf;
    const size_t ncells = bytes / sizeof *cells;
    if (strcmp(how, "chain") == 0)
        for (size_t i = 0; i < ncells; ++i)
            cells[i] = (uint32_t)((i + 67) % ncells);
    __m128i acc = _mm_setzero_si128();
    uint32_t at = 0;
    while (now() < until) {
        for (int rep = 0; rep < 64; ++rep) {
            if (strcmp(how, "store") == 0) {
                for (size_t i = 0; i < n; ++i)
                    _mm_store_si128(buf + i, acc);
            } else if (strcmp(how, "load") == 0) {
                for (size_t i = 0; i < n; ++i)
                    acc = _mm_add_epi32(acc, _mm_load_si128(buf + i));
            } else if (strcmp(how, "chain") == 0) {
                for (size_t i = 0; i < 4096; ++i)
                    at = cells[at];
            } else {
                for (size_t i = 0; i < n; i += 4)
                    _mm_store_si128(buf + i, _mm_add_epi32(acc, _mm_load_si128(buf + i)));
                break;
            }
        }
    }
    /* Keep the work from being optimised away. */
    volatile int sink = _mm_cvtsi128_si32(acc) + (int)at;
    (void)sink;
    free(buf);
    return 0;
}
