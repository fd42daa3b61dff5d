// appa-log started by a double-click in Explorer: a console of its own, no options, and a user who has
// not read --help. It says what it is and does the common thing, and its console stays at the end.
#pragma once

#include "options.h"

#include <string>
#include <vector>

namespace appa_log {

#ifdef _WIN32
// No options, and a console that holds no other program: one made for appa-log, which closes with it.
// A Command Prompt's console holds the prompt too.
bool started_by_double_click(const std::vector<std::string>& args);
// Says what appa-log is and sets up the common run: the meter's port (the only USB serial port, or the
// one whose number the user types), a CSV file in the Documents folder named by the date and time, and
// the live view on a free port of the loopback. False, having said why, when there is nothing to run.
bool set_up_double_click(Options& options);
// The run is ready: the live view at `url` opens in the browser, and the user learns where the file is
// and how to stop.
void double_click_started(const Options& options, const std::string& url);
// Keeps the console, with the summary in it, until a key is pressed.
void wait_for_a_key();
#else
// A file manager starts a command with no terminal to read from: nothing of this applies there.
inline bool started_by_double_click(const std::vector<std::string>&) {
    return false;
}
inline bool set_up_double_click(Options&) {
    return true;
}
inline void double_click_started(const Options&, const std::string&) {
}
inline void wait_for_a_key() {
}
#endif

} // namespace appa_log
