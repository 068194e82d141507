// Checks a whole report as the program printed it: the frame, the 32 rows
// in order, their addresses relative to the buffer base, their figures.
#ifndef XMMBENCH_TESTS_REPORT_CHECK_H
#define XMMBENCH_TESTS_REPORT_CHECK_H

#include <string>

// Adds a gtest failure for everything wrong; `eol` is "\n" or "\r\n".
void check_report(const std::string& text, const std::string& eol);

#endif
