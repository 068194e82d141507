/*
 * Declares the throughput rows as one section for the driver.
 */
#ifndef XMMBENCH_THROUGHPUT_ROWS_H
#define XMMBENCH_THROUGHPUT_ROWS_H

#include "driver/row.h"

extern const section throughput_section;

#endif
