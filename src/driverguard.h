#pragma once
// Calls into the driver library, and reads of the memory it hands out, are where faults of code that
// is not ours arrive. A processor fault inside one (an access violation, say) becomes an error naming
// `what` failed (an entry point, or what was being read), instead of ending the process, so the
// window can report it and try again on the next tick.
#include <functional>

void GuardedDriverCall(const char* what, const std::function<void()>& call);
