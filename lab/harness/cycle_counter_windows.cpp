// Windows offers programs no count of core cycles: every source is the
// calibrated one, and --lab_counter=perf is refused with this note.
#include "cycle_counter.h"

cycle_source open_cycle_source(counter_choice choice)
{
    cycle_source s;
    s.note = choice == counter_choice::calibrated ? "chosen with --lab_counter=calibrated"
                                                  : "Windows offers programs no hardware cycle counter";
    return s;
}

void close_cycle_source(cycle_source& s)
{
    s = cycle_source{};
}
