#include "options.h"

#include "cli/options.h"

namespace appa_log {

Options parse_options(const std::vector<std::string>& args) {
    Options options;
    for (cli::Arguments words(args); words.next();) {
        const std::string& option = words.option();
        if (option == "--help" || option == "-h") {
            options.help = true;
        } else if (option == "--version") {
            options.version = true;
        } else if (option == "--port") {
            options.port = words.value();
            if (options.port.empty()) {
                throw UsageError("--port needs a port name");
            }
        } else if (option == "--list-ports") {
            options.list_ports = true;
        } else if (option == "--interval") {
            // The meter is not known to answer faster than twice a second.
            options.interval = Seconds(cli::number(option, words.value(), 0.5, 86400, "a number of seconds"));
        } else if (option == "--csv") {
            options.csv = words.value();
            if (options.csv.empty()) {
                throw UsageError("--csv needs a file name");
            }
        } else if (option == "--append") {
            options.append = true;
        } else if (option == "--count") {
            options.count = cli::count(option, words.value(), 1);
        } else if (option == "--duration") {
            options.duration =
                Seconds(cli::number(option, words.value(), 0.001, 86400.0 * 366, "a number of seconds"));
        } else {
            throw UsageError("unknown option '" + option + "'");
        }
    }
    if (options.append && options.csv.empty()) {
        throw UsageError("--append needs --csv FILE");
    }
    return options;
}

std::string usage() {
    return R"(Usage: appa-log [OPTION]...
Reads an APPA 109N multimeter on a serial port and shows each reading as the
meter's display shows it: the value with its unit, the function, the range
(auto or manual), the sub display and the count of readings. On a terminal
the reading is rewritten in place on one line; otherwise one line is printed
per reading. Runs until Ctrl+C (SIGINT or SIGTERM), --count or --duration,
then prints the number of readings and the minimum, maximum and mean of the
main value (for each function and unit, when the function changed).

  --port PORT          the meter's serial port: /dev/ttyUSB0,
                       /dev/serial/by-id/..., a pseudo-terminal, or COM3 on
                       Windows. Without it, the only USB serial port is used;
                       when there is not exactly one, the ports are listed
  --list-ports         list the serial ports, with their USB description
  --interval S         ask the meter every S seconds (default 0.5, at least 0.5)
  --csv FILE           write every reading to FILE as a row of
                         time,function,value,unit,range,sub_function,
                         sub_value,sub_unit,status
                       after a header row; an existing FILE is not touched
  --append             add the rows to FILE if it exists (no second header)
  --count N            stop after N readings
  --duration S         stop after S seconds
  -h, --help           show this text and exit
      --version        show the version and exit

CSV: time is local ISO 8601 time with milliseconds and the UTC offset;
value and sub_value are the meter's digits with a '.', empty for OL and when
there is no reading; units are ASCII ("kOhm", "uF", "degC"); status is one
of ok, OL, no answer, port lost, unsupported meter.

When the meter is silent for 1.5 s, a "no answer" row is written every
interval while it lasts; when the port goes away, a "port lost" row, and the
port is opened again every second. Readings count only the meter's answers.

Exit status: 0 when done, 1 if the port cannot be opened, 2 for bad usage
(a bad option or value, an existing FILE without --append, a FILE in a
folder that does not exist, or no port to use).
)";
}

std::string version() {
    return "appa-log " KELVANTO_VERSION "\n";
}

} // namespace appa_log
