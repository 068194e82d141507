// The Windows layer's own decisions, built for Windows and run under Wine:
// each console event taken as the signal it stands for. Ctrl-Break is an
// interrupt, as Ctrl-C is; the console closing, a logoff or a shutdown is a
// request to terminate. Exits 1, naming each event taken wrongly.
#include <windows.h>

#include <csignal>
#include <cstdio>

#include "platform/platform.h"

int main()
{
    const struct {
        DWORD event;
        const char* name;
        int signal;
    } events[] = {
        {CTRL_C_EVENT, "Ctrl-C", SIGINT},
        {CTRL_BREAK_EVENT, "Ctrl-Break", SIGINT},
        {CTRL_CLOSE_EVENT, "the console closing", SIGTERM},
        {CTRL_LOGOFF_EVENT, "a logoff", SIGTERM},
        {CTRL_SHUTDOWN_EVENT, "a shutdown", SIGTERM},
    };
    int wrong = 0;
    for (const auto& e : events) {
        const int taken = signal_of_console_event(e.event);
        if (taken != e.signal) {
            std::printf("%s taken as signal %d, not %d\n", e.name, taken, e.signal);
            ++wrong;
        }
    }
    return wrong ? 1 : 0;
}
