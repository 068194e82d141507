/*
 * Turns a rounds_status into one line of text and shows it, no more often than a set interval. On
 * a terminal the line is rewritten in place with "\r" and padded over anything longer written
 * before; elsewhere each showing is a new line. `shown` records how much of the terminal line
 * holds text, so that clear() can blank exactly that.
 */
#include "progress.h"

#include <algorithm>

std::string progress_text(const rounds_status& s)
{
    char patience[48];
    std::snprintf(patience, sizeof patience, "patience %.1f s left", s.patience_left);
    std::string text = "xmmlab: round " + std::to_string(s.round) + ": " + std::to_string(s.confirmed) + " of " +
                       std::to_string(s.cases) + " confirmed";
    if (!s.doing.empty())
        text += "; " + s.doing;
    return text + "; " + patience;
}

void progress_line::show(const rounds_status& s, double now)
{
    // `last` starts far in the past, so the first call always shows.
    if (now - last < (in_place ? TERMINAL_EVERY : LOG_EVERY))
        return;
    last = now;
    std::string text = progress_text(s);
    if (!in_place) {
        std::fprintf(out, "%s\n", text.c_str());
        std::fflush(out);
        return;
    }
    // Kept to one line of the terminal, so that "\r" reaches its start.
    if (width > 1 && text.size() > static_cast<std::size_t>(width - 1))
        text.resize(width - 1);
    // If the previous line was 60 characters and this one is 50, 10 blanks cover the leftovers.
    const std::size_t padding = shown > text.size() ? shown - text.size() : 0;
    std::fprintf(out, "\r%s%*s", text.c_str(), static_cast<int>(padding), "");
    std::fflush(out);
    // The padded width still covers the longest line written, so `shown` keeps the maximum.
    shown = std::max(text.size(), shown);
}

void progress_line::clear()
{
    if (!in_place || shown == 0)
        return;
    std::fprintf(out, "\r%*s\r", static_cast<int>(shown), "");
    std::fflush(out);
    shown = 0;
}
