#pragma once
// Calls into the driver library are where faults of code that is not ours arrive. A processor fault
// inside one (an access violation, say) becomes an error naming the entry point, instead of ending
// the process, so the window can report it and try again on the next tick.
#include <functional>

void GuardedDriverCall(const char* entry, const std::function<void()>& call);
