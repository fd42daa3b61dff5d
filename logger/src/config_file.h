// --config FILE: options from a file, for a bench or a service that would otherwise need a long
// command line. One option a line, as the command line names it without its "--", then its value:
//     port V=/dev/ttyUSB0
//     alarm hot=P > 40 for 5s
//     append
// The value is the rest of the line, spaces and all, without quotes. Blank lines and lines whose
// first character (after blanks) is '#' are skipped. The options take their place where --config
// stands among the command line's, and the same parser reads them, with the same checks: a mistake is
// told with the file's name and the line's number.
#pragma once

#include "options.h"

#include <string>

namespace appa_log {

// The options of the file at `path` added to `options`; a UsageError "PATH:LINE: ..." for a line that
// is not one, "PATH: ..." when it cannot be read.
void add_config_file(Options& options, const std::string& path);

} // namespace appa_log
