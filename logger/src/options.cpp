/*
 * Turns the command line into Options and writes the help. One table of rows serves both:
 * cli::parse runs a row's function to check and store its value, and cli::help prints the same
 * rows, so the two cannot list different options. parse_options() applies the rules between
 * options only after the whole line is read, which makes their order on the line irrelevant. Bad
 * input found here leaves as a UsageError whose text names the option.
 */
#include "options.h"

#include "cli/options.h"
#include "config_file.h"
#include "row.h"
#include "serve_limits.h"

#include "appa/watch.h"

#include <algorithm>
#include <charconv>
#include <span>

namespace appa_log {
namespace {

// "8080", "0.0.0.0:8080", "[::1]:8080", for --serve and --scpi; the address itself is checked when the
// server starts.
void parse_listen(const std::string& option, const std::string& text, std::optional<std::uint16_t>& port,
                  std::string& address) {
    // The last colon splits, since an IPv6 address has colons of its own: "[::1]:8080" gives
    // "[::1]" and "8080". An address in brackets without a port fails below, as "[::1]" leaves
    // "1]" for the number.
    const std::size_t colon = text.rfind(':');
    std::string host = colon == std::string::npos ? std::string() : text.substr(0, colon);
    const std::string number = colon == std::string::npos ? text : text.substr(colon + 1);
    // The address is stored without its brackets: "[::1]" becomes "::1". "[]" becomes empty and is
    // refused below, as ":8080" is.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    unsigned value = 0;
    // from_chars takes neither a leading space nor a plus sign, and the test of end refuses
    // anything after the digits, such as "80x". A number too large for unsigned comes back as an
    // error, one that fits but is past 65535 is caught by the comparison.
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (number.empty() || error != std::errc() || end != number.data() + number.size() || value > 65535 ||
        (colon != std::string::npos && host.empty())) {
        throw UsageError(option + ": '" + text + "' is not [ADDRESS:]PORT, a port from 0 to 65535");
    }
    port = static_cast<std::uint16_t>(value);
    // A bare port leaves the address as it was, so the default set in Options stands.
    if (!host.empty()) {
        address = host;
    }
}

// A name that a request's Host may give, as DNS writes it, or an IPv6 address in brackets.
std::string parse_host_name(const std::string& text) {
    // "[]" does not count as bracketed; it then fails because '[' is not among the letters allowed
    // in a plain name.
    const bool bracketed = text.size() > 2 && text.front() == '[' && text.back() == ']';
    const std::string_view allowed = bracketed ? "0123456789abcdefABCDEF:." : "0123456789abcdefghijklmnopqrstuvwxyz"
                                                                             "ABCDEFGHIJKLMNOPQRSTUVWXYZ-.";
    const std::string inner = bracketed ? text.substr(1, text.size() - 2) : text;
    // A colon is allowed only inside brackets, so "bench1:8080" is refused here. The limit of 253
    // is on the text as given, brackets included.
    if (inner.empty() || text.size() > 253 || inner.find_first_not_of(allowed) != std::string::npos ||
        (!bracketed && (inner.front() == '.' || inner.front() == '-'))) {
        throw UsageError("--allow-host: '" + text +
                         "' is not a host name (letters, digits, '-' and '.', such as bench1.lab.example) "
                         "nor an IPv6 address in brackets; give it without a port");
    }
    // Returned with its brackets, unlike the address from parse_listen().
    return text;
}

// The ranges are spelled out, so the answer does not depend on the locale, and a byte outside
// ASCII is never a name character.
bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// "V=/dev/ttyUSB0" or a bare "/dev/ttyUSB0", which is named by its place.
MeterSpec parse_meter(const std::string& text, std::size_t place) {
    // The first '=' splits, so "V=/dev/a=b" is the meter V on "/dev/a=b". A port whose own path
    // holds '=' therefore needs a name in front: the bare "/dev/a=b" would be read as a meter
    // named "/dev/a" and refused.
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos) {
        // The place counts every meter, named ones too: "--port V=COM3 --port COM4" makes V and
        // m2. A name given by hand can meet such a name, as "m2=COM3" before a bare "COM4" does;
        // check_meters() refuses that pair.
        return {std::string("m").append(std::to_string(place)), text};
    }
    MeterSpec meter{text.substr(0, equals), text.substr(equals + 1)};
    if (!valid_name(meter.name)) {
        throw UsageError("--port " + text + ": '" + meter.name +
                         "' is no meter name: 1 to 16 letters, digits, '_' or '-'");
    }
    if (meter.port.empty()) {
        throw UsageError("--port " + text + ": the meter " + meter.name + " needs a port");
    }
    return meter;
}

// Port names as the system compares them: COM3 and com3 are one port on Windows.
std::string port_key(const std::string& port) {
#ifdef _WIN32
    // Only a to z are raised, and only in this copy for comparing: messages and the stored port
    // keep the spelling given.
    std::string key = port;
    for (char& c : key) {
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    return key;
#else
    return port;
#endif
}

// Compares each meter with those before it, so a pair is seen once and the message can name the
// earlier meter first. An empty list passes: a run without --port is no error at this stage. Names
// are compared with their case, so V and v are two meters.
void check_meters(const std::vector<MeterSpec>& meters) {
    for (std::size_t i = 0; i < meters.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (meters[i].name == meters[j].name) {
                throw UsageError("--port: two meters are named " + meters[i].name);
            }
            if (port_key(meters[i].port) == port_key(meters[j].port)) {
                throw UsageError("--port: the meters " + meters[j].name + " and " + meters[i].name +
                                 " are both on " + meters[i].port);
            }
        }
    }
}

// The statuses' words and meanings, two columns wide enough for the longest word, as the rest of the
// help is laid out.
std::string status_list() {
    // The width of a whole line, the column of words included.
    constexpr std::size_t width = 76;
    std::size_t indent = 0;
    for (const StatusWord& entry : status_words()) {
        // Two spaces stand before a word and two after it, so a longest word of 12 letters puts
        // the meanings at column 16.
        indent = std::max(indent, 2 + entry.word.size() + 2);
    }
    std::string list;
    for (const StatusWord& entry : status_words()) {
        std::string line = "  " + std::string(entry.word);
        std::string_view meaning = entry.meaning;
        // One pass writes one line. An entry with an empty meaning would write nothing, not even
        // its word, because the line is added to the list only inside this loop.
        while (!meaning.empty()) {
            // Pads after the word on an entry's first line; on later lines, which start out empty,
            // it makes the whole indent.
            line.resize(indent, ' ');
            std::size_t end = meaning.size();
            if (indent + end > width) {
                // Breaks at the last space that still fits. At indent 16 the search starts from
                // position 60, so a piece of exactly 60 characters fills the 76 columns. With no
                // space to find, rfind gives npos and the minimum keeps the rest in one long line.
                end = std::min(end, meaning.rfind(' ', width - indent));
            }
            line += meaning.substr(0, end);
            // The extra 1 skips the space at the break. The last piece has none after it, and
            // remove_prefix past the end is undefined, hence the minimum.
            meaning.remove_prefix(std::min(meaning.size(), end + 1));
            list += line + "\n";
            line.clear();
        }
    }
    return list;
}

// The help's words that differ by system: how a run is stopped, the ports' names, and the examples.
#ifdef _WIN32
constexpr std::string_view run_end = R"(Runs until Ctrl+C or Ctrl+Break, the console window closing,
--count or --duration, then prints the number of readings, the minimum,
maximum and mean of the live values for each function and unit, and the
count of bad answers.)";
// Ends in a semicolon because table() goes on from here with the rule for NAME; both systems'
// texts have to end so that this continuation fits.
constexpr std::string_view port_words = R"(a meter's serial port: COM3, as --list-ports names
it. Up to 8 times, for several meters on one time
base (--port V=COM3 --port I=COM4);)";
constexpr std::string_view examples = R"(Examples:
  appa-log --list-ports
  appa-log --port COM3 --csv readings.csv
  appa-log --port COM3 --csv readings.csv --append --serve 0
  appa-log --port V=COM3 --port I=COM4 --csv bench.csv --interval 1
  appa-log --port V=COM3 --port I=COM4 --calc P=V*I --alarm "hot=P > 40 for 5s"
           --on-alarm "notify.cmd" --csv bench.csv
Started by a double-click, without options, appa-log takes the only USB serial
port (or asks which), writes a CSV file named by the date and time into
Documents and opens the live view in the browser.
)";
#else
// usage() sets this right after "per reading. ", so the first line starts 13 characters in and has
// to be that much shorter than the others.
constexpr std::string_view run_end = R"(Runs until Ctrl+C (SIGINT), SIGTERM, --count or --duration,
then prints the number of readings, the minimum, maximum and mean of the live
values for each function and unit, and the count of bad answers.)";
constexpr std::string_view port_words = R"(a meter's serial port: /dev/ttyUSB0,
/dev/serial/by-id/..., or a pseudo-terminal. Up to 8
times, for several meters on one time base
(--port V=/dev/ttyUSB0 --port I=/dev/ttyUSB1);)";
constexpr std::string_view examples = R"(Examples:
  appa-log --list-ports
  appa-log --port /dev/ttyUSB0 --csv readings.csv
  appa-log --port /dev/ttyUSB0 --csv readings.csv --append --serve 0
  appa-log --port V=/dev/ttyUSB0 --port I=/dev/ttyUSB1 --csv bench.csv --interval 1
  appa-log --port V=/dev/ttyUSB0 --port I=/dev/ttyUSB1 --calc P=V*I
           --alarm "hot=P > 40 for 5s" --on-alarm ./notify.sh --csv bench.csv
)";
#endif

// An option that needs a text to mean anything.
std::string not_empty(const std::string& value, const char* says) {
    // An empty text has to be refused at the option itself: parse_options() takes an empty csv,
    // on_alarm, record_when or on_recording to mean that the option was not given. The value is
    // handed back so that a row can check and store it in one statement.
    if (value.empty()) {
        throw UsageError(says);
    }
    return value;
}

// --before's and --after's DURATION, as a condition's.
std::chrono::milliseconds recorder_duration(const std::string& option, const std::string& value) {
    // A bad duration comes back as an error inside the result, not as an exception; it is rethrown
    // as a UsageError so that it ends like any other bad value.
    const appa::watch::Parsed<std::chrono::milliseconds> duration = appa::watch::parse_duration(value, option);
    if (!duration) {
        throw UsageError(duration.error.message(option));
    }
    return *duration.value;
}

using Row = cli::Option<Options>;

// appa-log's options, in the order --help lists them. A new option is a row here: its names, its
// value's name, its lines in --help and what it sets; a rule between options goes after the loop in
// parse_options.
std::span<const Row> table() {
    // The help strings and the rows are static: they are built on the first call and kept, so the
    // span returned stays valid for the rest of the run. The strings have to come before the rows
    // that use them.
    static const std::string port_help = std::string(port_words) + R"(
NAME is 1 to 16 letters, digits, '_' or '-', and
without one the meters are m1, m2, ... in order.
Without --port, the only USB serial port is used;
when there is not exactly one, the ports are listed)";
    // The limits are put in from the constants of the server, so a changed limit shows in the help
    // without an edit here. The line breaks around each number are laid out by hand, though, and a
    // number with more digits makes its line longer.
    static const std::string serve_help = R"(serve the live view over HTTP while logging: a page
with the reading and a chart at /, JSON at
/api/reading and /api/readings?since=SEQ, events at
/api/events, the CSV at /readings.csv and Prometheus
metrics at /metrics. On 127.0.0.1 unless ADDRESS is
named (0.0.0.0: anyone on the network reads the
meter, no login); PORT 0 picks a free port; with a
PORT in use, the logging goes on without the page.
Only
requests whose Host names this computer are
answered (421 otherwise): 127.0.0.1, localhost,
[::1], and on another ADDRESS its name and
addresses. At most )" + std::to_string(max_connections) + R"( connections at once, )" +
             std::to_string(max_streams) + R"( of
them event streams: a new stream closes the oldest,
which comes back after )" + std::to_string(stream_back_in.count()) + R"( s; when full, the
connection that has sent the least of its request
gives way (503); a stream more than )" + std::to_string(max_stream_lag) + R"( rows
behind is closed (docs/appa-log.md: why these))";
    static const std::string scpi_help = R"(answer SCPI on a raw TCP socket while logging (5025 is
the usual port; PyVISA: TCPIP::HOST::PORT::SOCKET):
each meter is a channel, (@1) in the order of --port.
On 127.0.0.1 unless ADDRESS is named, as --serve;
PORT 0 picks a free port; with a PORT in use, the
logging goes on without SCPI. At most )" + std::to_string(max_scpi_clients) + R"( clients at once:
when all are taken, the one silent longest gives
way once silent )" + std::to_string(scpi_give_way_after.count()) + R"( s; otherwise a new one is
told why in one line and closed)";
    // A row whose value name is empty is a switch: its function ignores the text and sets a flag.
    // The functions capture nothing and write only to the Options they are handed, so the one
    // table can serve several parses.
    static const Row rows[] = {
        {"--port", "[NAME=]PORT", port_help,
         [](Options& o, const std::string&, const std::string& value) {
             if (value.empty()) {
                 throw UsageError("--port needs a port name");
             }
             // Tested before the push, so the meter that would be one too many is refused, and
             // parse_meter() is not reached for it.
             if (o.meters.size() == max_meters) {
                 throw UsageError("--port: at most " + std::to_string(max_meters) + " meters");
             }
             // Places count from 1, hence the size plus 1: the first bare port is m1.
             o.meters.push_back(parse_meter(value, o.meters.size() + 1));
         }},
        {"--list-ports", "", "list the serial ports, with their USB description",
         [](Options& o, const std::string&, const std::string&) { o.list_ports = true; }},
        {"--config", "FILE", R"(read options from FILE, one a line: the option's name
without '--', a space and its value (serve 8081,
append); a line that starts with '#' is a comment)",
         [](Options& o, const std::string&, const std::string& value) { add_config_file(o, value); }},
        {"--interval", "S", R"(ask the meters every S seconds (default 0.5, at least
0.5): each round's requests go out at one moment)",
         [](Options& o, const std::string& option, const std::string& value) {
             // The meter is not known to answer faster than twice a second.
             o.interval = Seconds(cli::number(option, value, 0.5, 86400, "a number of seconds"));
         }},
        {"--csv", "FILE", R"(write every reading to FILE as a row of
time,function,value,unit,range,sub_function,
sub_value,sub_unit,status,annotation
after a header row; with several meters, one row a
round: time, then each meter's nine columns named
NAME.function ... NAME.annotation. An existing FILE
is not touched)",
         [](Options& o, const std::string&, const std::string& value) {
             o.csv = not_empty(value, "--csv needs a file name");
         }},
        {"--append", "", R"(add the rows to FILE if it exists (no second header);
its header must be of the same meters)",
         [](Options& o, const std::string&, const std::string&) { o.append = true; }},
        {"--serve", "[ADDRESS:]PORT", serve_help,
         [](Options& o, const std::string& option, const std::string& value) {
             // The option's name is passed on because --serve and --scpi share the parser and the
             // message has to say which of them was wrong.
             parse_listen(option, value, o.serve_port, o.serve_address);
         }},
        {"--allow-host", "NAME", R"(answer requests whose Host is NAME too, such as the
name a reverse proxy or the lab's DNS gives this
computer; repeatable)",
         [](Options& o, const std::string&, const std::string& value) {
             // Repeats add up. Whether --serve is there is asked only at the end, so --allow-host
             // may come before it.
             o.allow_hosts.push_back(parse_host_name(value));
         }},
        {"--scpi", "[ADDRESS:]PORT", scpi_help,
         [](Options& o, const std::string& option, const std::string& value) {
             parse_listen(option, value, o.scpi_port, o.scpi_address);
         }},
        {"--calc", "NAME=EXPR", R"(a value calculated in each round from the meters'
live main values in base units (NAME.sub: a meter's
sub display): numbers, + - * /, parentheses, abs,
min, max, sqrt; P=V*I of volts and amperes is in W.
Up to 8 times; one may use those before it. Shown on
the terminal line, in the CSV (NAME.value, NAME.unit,
NAME.status after the meters' columns), the live view
and the summary; without a live value of a meter in
it the value is empty and its status says why)",
         [](Options& o, const std::string&, const std::string& value) { o.calcs.push_back(value); }},
        {"--alarm", "[NAME=]CONDITION", R"(EXPR OP NUMBER [for DURATION] with OP one of < <= >
>=, or METER silent DURATION; DURATION such as 500ms,
5s, 2m, 1h. Raised once the condition has held for
its duration, cleared once it has not for as long.
Up to 16 times, named a1, a2, ... without NAME. Each
change is a line on standard error; the CSV's last
column, alarms, holds the names raised in a round)",
         [](Options& o, const std::string&, const std::string& value) { o.alarms.push_back(value); }},
        {"--on-alarm", "COMMAND", R"(run COMMAND through the shell (cmd on Windows) each
time an alarm is raised or cleared, beside the
logging, with APPA_ALARM, APPA_ALARM_STATE (raised
or cleared), APPA_ALARM_CONDITION, APPA_ALARM_VALUE
and APPA_ALARM_TIME in its environment; one still
running after 30 s is ended, with what it started.
One at a time an alarm: a change meanwhile waits,
the newest only)",
         [](Options& o, const std::string&, const std::string& value) {
             o.on_alarm = not_empty(value, "--on-alarm needs a command");
         }},
        {"--stop-on-alarm", "", R"(end the run when an alarm is raised, with exit
status 4 after the summary)",
         [](Options& o, const std::string&, const std::string&) { o.stop_on_alarm = true; }},
        {"--record-when", "CONDITION", R"(write only the rounds around each time CONDITION
(as --alarm's) holds: from --before ahead of the
moment it began to hold (with a duration, the
recording starts once it has held for it) to --after
past the moment it stopped; recordings that would
overlap are one. The CSV gets a last column,
recording, the recording's number from 1 (on from
the newest in a FILE appended to). Each start and
end is a line on standard error)",
         [](Options& o, const std::string&, const std::string& value) {
             // Kept as text: only its being there is checked at this point, not whether it is a
             // condition.
             o.record_when = not_empty(value, "--record-when needs a condition");
         }},
        {"--before", "DURATION", R"(with --record-when, how far back from the moment the
condition began to hold (default 30s; at most what
is held: 24h at --interval 0.5))",
         [](Options& o, const std::string& option, const std::string& value) {
             // Setting the optional also records that --before was given, which parse_options()
             // needs to refuse it without --record-when, even when the value equals the default.
             o.record_before = recorder_duration(option, value);
         }},
        {"--after", "DURATION", R"(with --record-when, how long past the moment it
stopped to hold (default 30s))",
         [](Options& o, const std::string& option, const std::string& value) {
             o.record_after = recorder_duration(option, value);
         }},
        {"--on-recording", "COMMAND", R"(run COMMAND as --on-alarm's once a recording is
over, with APPA_RECORDING (its number),
APPA_RECORDING_START, APPA_RECORDING_TRIGGER,
APPA_RECORDING_END (times as the CSV's),
APPA_RECORDING_ROUNDS, APPA_RECORDING_CONDITION and
APPA_CSV (FILE) in its environment)",
         [](Options& o, const std::string&, const std::string& value) {
             o.on_recording = not_empty(value, "--on-recording needs a command");
         }},
        {"--count", "N", "stop after N rounds with a reading",
         [](Options& o, const std::string& option, const std::string& value) {
             o.count = cli::count(option, value, 1);
         }},
        {"--duration", "S", "stop after S seconds",
         [](Options& o, const std::string& option, const std::string& value) {
             // The bounds are a millisecond and 366 days, which is 31,622,400 s.
             o.duration = Seconds(cli::number(option, value, 0.001, 86400.0 * 366, "a number of seconds"));
         }},
        // "/?" and "-?" as Windows' own commands take them.
        {"-h, --help, /?", "", "show this text and exit",
         [](Options& o, const std::string&, const std::string&) { o.help = true; }, "-?"},
        {"    --version", "", "show the version and exit",
         [](Options& o, const std::string&, const std::string&) { o.version = true; }},
    };
    return rows;
}

} // namespace

// Gives the place a value was read from as a prefix, "PLACE: ", or an empty text, so a caller can
// put it before a message without asking first. The match is by the value's text alone: of two
// equal values, the place recorded first is the one given.
std::string Options::where(std::string_view value) const {
    for (const auto& [given, place] : from_files) {
        if (given == value) {
            return place + ": ";
        }
    }
    return {};
}

// Takes 1 to 16 characters. The test for empty is needed because all_of is true of an empty range.
bool valid_name(std::string_view name) {
    return !name.empty() && name.size() <= 16 && std::all_of(name.begin(), name.end(), is_name_char);
}

// Adds to options that may already hold some. The rules between options are left out on purpose of
// order: args may hold an --append whose --csv has yet to come, which only parse_options() can
// judge at the end.
void add_options(Options& options, const std::vector<std::string>& args) {
    cli::parse(table(), args, options);
}

// Reads everything, then checks what no single row can see. A new rule between options belongs
// below add_options(), where the values are complete; the first rule broken is the one reported.
Options parse_options(const std::vector<std::string>& args) {
    Options options;
    add_options(options, args);
    check_meters(options.meters);
    // Asks whether a port was set, not whether it is other than 0: "--serve 0" is a real request
    // for a free port.
    if (!options.allow_hosts.empty() && !options.serve_port) {
        throw UsageError("--allow-host needs --serve");
    }
    if (options.append && options.csv.empty()) {
        throw UsageError("--append needs --csv FILE");
    }
    // With both options given and no alarm, the message names --stop-on-alarm.
    if ((!options.on_alarm.empty() || options.stop_on_alarm) && options.alarms.empty()) {
        throw UsageError(std::string(options.stop_on_alarm ? "--stop-on-alarm" : "--on-alarm") +
                         " needs an --alarm");
    }
    if (options.record_when.empty()) {
        // The std::pair written out in the first element gives the list its type, and the bare
        // braces after it are converted to that, so it has to stay on whichever element comes
        // first. Of several options given, the first in this order is named.
        for (const auto& [given, option] : {std::pair{options.record_before.has_value(), "--before"},
                                            {options.record_after.has_value(), "--after"},
                                            {!options.on_recording.empty(), "--on-recording"}}) {
            if (given) {
                throw UsageError(std::string(option) + " needs --record-when");
            }
        }
    } else if (options.csv.empty()) {
        throw UsageError("--record-when needs --csv FILE: the recordings are written there");
    }
    return options;
}

// Joins the fixed text, the words of this system, the option table and the status list. The
// string_view parts are made into strings so that + can join them. status_list() ends each of its
// lines with a line break, which is why the text after it begins directly with "annotation".
std::string usage() {
    return std::string(R"(Usage: appa-log [OPTION]...
Reads an APPA 109N multimeter on a serial port and shows each reading as the
meter's display shows it: the value with its unit, the function, the range
(auto or manual), the sub display and the count of readings. On a terminal
the reading is rewritten in place on one line; otherwise one line is printed
per reading. )") +
           std::string(run_end) + "\n\n" + cli::help(table()) + R"(
CSV: time is local ISO 8601 time with milliseconds and the UTC offset;
value and sub_value are the meter's digits with a '.', or empty: they never
hold text. Units are ASCII ("kOhm", "uF", "degC"). status is one of
)" + status_list() +
           R"(annotation is what the display adds to the value: Max, Min, Auto Hold, Delta,
Peak Max, Recall and the like. It is empty for a live value, and only rows
of status ok with an empty annotation count in the summary's minimum,
maximum and mean. Rows of no answer, bad checksum, cut short and port lost
repeat every interval while it lasts. Readings count only the meter's answers.

Exit status: 0 when done, 1 if a port cannot be opened, 2 for bad usage
(a bad option or value, a bad or repeated meter name or port, an existing
FILE without --append, a FILE that is a folder, a FILE of other meters, a FILE
that cannot be made, a FILE in a folder that does not exist, or no port to use,
a bad --calc, --alarm or --record-when, or a sum of two units in one, found
in the first round in which its meters are live, a --before longer than
what is held, --record-when without --csv, or appending to a FILE with or
without the recording column when this run has it or not),
3 if FILE could not be written (a full
disk): the run ends at once, and FILE keeps whole rows only, 4 when
--stop-on-alarm ended the run.

)" + std::string(examples);
}

// The macro has to be a string literal: the three pieces are joined as neighbouring literals when
// compiled, which a variable could not be.
std::string version() {
    return "appa-log " KELVANTO_VERSION "\n";
}

} // namespace appa_log
