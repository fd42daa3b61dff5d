// The machine's serial ports as a user reads them: for --list-ports, and to choose from.
#pragma once

#include "meter_port.h"

#include <string>
#include <vector>

namespace appa_log {

// A heading and one line a port, "COM3  USB  Prolific USB-to-Serial Comm Port", the names in a column;
// `numbered`, each line starts with its number from 1, to be chosen by.
std::string port_table(const std::vector<PortInfo>& ports, bool numbered = false);

} // namespace appa_log
