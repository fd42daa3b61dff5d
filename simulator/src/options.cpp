/*
 * Turns the command line into an Options value and makes the help text, both from one table of
 * rows. cli::parse and cli::help are given the same table, so a row carries an option's name, its
 * help and the function that stores its value. Rows with an empty name and no function are
 * headings. The row functions convert text through the small parsers, which are given the
 * permitted range, and bad values end in a UsageError. Rules that join several options are kept
 * outside the single rows: set_source allows one source, and parse_options checks the silence
 * options once all arguments are read.
 */
#include "options.h"

#include "cli/options.h"

#include <limits>

namespace appa_sim {
namespace {

// The faults count in unsigned.
unsigned parse_count(const std::string& option, const std::string& text, unsigned min) {
    // The upper bound is the largest unsigned, so the cast cannot wrap. Callers pass a minimum of
    // 1 for "every Nth" options and 0 for byte counts, where sending none makes sense.
    return unsigned(cli::count(option, text, min, std::numeric_limits<unsigned>::max()));
}

Milliseconds parse_milliseconds(const std::string& option, const std::string& text) {
    // The range ends at ten minutes. The cast drops fractions of a millisecond: 2.7 becomes 2, and
    // a byte gap of 0.5 becomes 0, which sends the answer in one piece.
    return Milliseconds(static_cast<long>(cli::number(option, text, 0, 600000)));
}

// Names must match exactly, and "500" is compared as text, not as a number. A new kind also has to
// be added to the message below and to the help of the --meter row.
MeterKind parse_meter(const std::string& text) {
    if (text == "109n") {
        return MeterKind::appa_109n;
    }
    if (text == "10x") {
        return MeterKind::appa_10x;
    }
    if (text == "modern") {
        return MeterKind::modern;
    }
    if (text == "500") {
        return MeterKind::appa_500;
    }
    throw UsageError("--meter: '" + text + "' is none of 109n, 10x, modern, 500");
}

// The first call wins and a second one throws, even for the same source. The separate flag is
// needed because the demo is also the default, so the source alone cannot tell a given --demo from
// none.
void set_source(Options& options, const std::string& option, Source source) {
    if (options.source_given) {
        throw UsageError(option + ": only one of --demo, --script and --frames can be given");
    }
    options.source_given = true;
    options.source = source;
}

using Row = cli::Option<Options>;
using Text = const std::string&;

// appa-sim's options, in the order --help lists them: a new option is a row here.
constexpr Row rows[] = {
    {"--link", "PATH", R"(also make PATH a symbolic link to the terminal, removed
again on exit (a stale link left there is replaced))",
     [](Options& o, Text, Text value) {
         // An empty link means "make no link" to run(), so an empty PATH would otherwise be
         // ignored without a word.
         if (value.empty()) {
             throw UsageError("--link needs a path");
         }
         o.link = value;
     }},
    {"--delay", "MS", "answer MS milliseconds after a request (default 100)",
     [](Options& o, Text option, Text value) { o.delay = parse_milliseconds(option, value); }},
    {"--byte-gap", "MS", R"(pause MS milliseconds between the bytes of an answer
(default 0: the whole answer at once))",
     [](Options& o, Text option, Text value) { o.byte_gap = parse_milliseconds(option, value); }},
    {"-v, --verbose", "", "log every request and answer on standard error",
     [](Options& o, Text, Text) { o.verbose = true; }},
    {"-h, --help", "", "show this text and exit", [](Options& o, Text, Text) { o.help = true; }},
    {"    --version", "", "show the version and exit", [](Options& o, Text, Text) { o.version = true; }},
    {"", "", "What it answers (one of):", nullptr},
    {"--demo", "", R"(a built-in demo (the default): a DC voltage drifting
around 3.3 V, then 230 V AC with its frequency on the
sub display, then a resistance near 4.7 kOhm)",
     [](Options& o, Text option, Text) { set_source(o, option, Source::demo); }},
    {"--demo-period", "S", "seconds each part of the demo lasts (default 5)",
     [](Options& o, Text option, Text value) {
         // The lower limit keeps a part from having no length; the upper one is a day.
         o.demo_period = Seconds(cli::number(option, value, 0.01, 86400));
     }},
    {"--script", "FILE", R"(the readings in FILE, one per request, starting again
after the last (format below))",
     [](Options& o, Text option, Text value) {
         // Called first, so that a second source is refused before it can replace the file name of
         // the first.
         set_source(o, option, Source::script);
         o.file = value;
     }},
    {"--frames", "FILE", R"(the frames in FILE, one line of hex bytes per request
("55 55 00 0E ..."), sent as written, starting again
after the last; '#' starts a comment)",
     [](Options& o, Text option, Text value) {
         // The file field is shared with --script, and o.source tells which of the two formats it
         // holds.
         set_source(o, option, Source::frames);
         o.file = value;
     }},
    {"--meter", "KIND", R"(answer as KIND of meter: 109n (default), or another
APPA generation whose answer has a different length:
10x (0x29 data bytes), modern (0x34), 500 (0x36))",
     [](Options& o, Text, Text value) { o.meter = parse_meter(value); }},
    {"", "", R"(Faults (answers are counted from 1; "every N" with N = 1 means all of them):)", nullptr},
    {"--silent-after", "S", R"(stop answering S seconds after start, as a meter that
is switched off or powers itself off)",
     [](Options& o, Text option, Text value) {
         // Zero is allowed, for a meter silent from the start. The field is optional, so a given 0
         // still differs from an option left out. The limit is 365 days in seconds.
         o.faults.silent_after = Seconds(cli::number(option, value, 0, 86400 * 365));
     }},
    {"--silent-for", "S", R"(...and answer again after S seconds of silence
(default: silent for good))",
     [](Options& o, Text option, Text value) {
         // Unlike the start of the silence, its length must be above zero. That --silent-after was
         // given too is checked in parse_options, not here.
         o.faults.silent_for = Seconds(cli::number(option, value, 0.01, 86400 * 365));
     }},
    {"--switch-on-after", "S", R"(say nothing until S seconds after the first request, as
a meter switched on a while after its port was opened)",
     [](Options& o, Text option, Text value) {
         o.faults.switch_on_after = Seconds(cli::number(option, value, 0, 86400 * 365));
     }},
    {"--bad-checksum", "N", "every Nth answer carries a wrong checksum",
     [](Options& o, Text option, Text value) {
         // N is a period, so it starts at 1: with 3, answers 3, 6 and 9 are hit.
         o.faults.bad_checksum_every = parse_count(option, value, 1);
     }},
    {"--truncate", "N", "every Nth answer is cut short",
     [](Options& o, Text option, Text value) { o.faults.truncate_every = parse_count(option, value, 1); }},
    {"--truncate-to", "K", "bytes of a cut answer that are sent (default 10)",
     [](Options& o, Text option, Text value) { o.faults.truncate_to = parse_count(option, value, 0); }},
    {"--garbage", "N", R"(every Nth answer comes after six garbage bytes
(00 FF 55 13 55 55: a lone start byte, and a pair right
before the answer's own))",
     [](Options& o, Text option, Text value) { o.faults.garbage_every = parse_count(option, value, 1); }},
    {"--stall", "N", R"(every Nth answer comes after 55 55 55 00 40: a frame
with a wrong checksum whose last four bytes begin a
frame of 64 data bytes, which never come)",
     [](Options& o, Text option, Text value) { o.faults.stall_every = parse_count(option, value, 1); }},
    {"--restart", "N", R"(every Nth answer comes after the first bytes of the
answer before it (of its own for the first), as from a
meter that broke off an answer and began again)",
     [](Options& o, Text option, Text value) { o.faults.restart_every = parse_count(option, value, 1); }},
    {"--restart-after", "K", R"(how many bytes of the broken-off answer come (default
12))",
     [](Options& o, Text option, Text value) { o.faults.restart_after = parse_count(option, value, 0); }},
    {"--slow", "N", "every Nth answer comes late",
     [](Options& o, Text option, Text value) { o.faults.slow_every = parse_count(option, value, 1); }},
    {"--slow-delay", "MS", R"(how long after the request a late answer comes
(default 1500))",
     [](Options& o, Text option, Text value) { o.faults.slow_delay = parse_milliseconds(option, value); }},
};

} // namespace

Options parse_options(const std::vector<std::string>& args) {
    Options options;
    cli::parse<Options>(rows, args, options);
    // Checked after all arguments, so the two may come in either order: "--silent-for 3
    // --silent-after 10" is as good as the reverse.
    if (options.faults.silent_for && !options.faults.silent_after) {
        throw UsageError("--silent-for needs --silent-after");
    }
    return options;
}

// Joins a fixed opening, the option list made from the rows and a fixed ending. The option list
// follows the table by itself, but the script format and exit statuses are written by hand and
// must be kept in step with the script reader and with main(). The ending's raw string starts with
// a line break, which sets it apart from the list.
std::string usage() {
    return R"(Usage: appa-sim [OPTION]...
Behaves like an APPA 109N multimeter on a serial line. Creates a pseudo-terminal,
prints the path of its terminal end as the first line on standard output, and
answers every complete, checksum-valid request 55 55 00 00 AA with one 19-byte
display record. Says nothing otherwise and never sends unprompted. Ends on
SIGINT, SIGTERM or SIGHUP.

)" + cli::help<Options>(rows) +
           R"(
Script lines (--script): fields separated by ';', blank lines and '#' comments
ignored; trailing fields may be left out, and an empty field takes its default:
  function; range; auto|manual; count; decimals; unit; content;
      sub count; sub decimals; sub unit; sub content
function  a mode of the record ("DC V", "AC+DC mA", "Ohm", "Temperature C", ...),
          or rotor/blue codes ("3/2")
range     a range label of that function ("200 mV", "2 kOhm", "4 nF"), or its code
count     the signed display count as sent, or OL for the range's full scale
decimals  0 to 7; default: the range's own
unit      "V", "mV", "kOhm", "uF", "Hz", "degC", ..., "-" for none, or a code;
          default: the range's own
content   "Reading", "Frequency", "Max", "Auto Hold", "ProbE", ..., "-" for none,
          or a code; default: Reading
sub ...   the same for the sub display; default: unused
Codes are decimal or hex with 0x. For example:
  DC V; 2 V; auto; 14127
  AC V; 200 V; auto; 19627; 2; V; Reading; 500; 1; Hz; Frequency
  Ohm; 20 MOhm; manual; OL

Exit status: 0 after one of those signals, 1 if the terminal or link cannot be
made, 2 for bad options or a bad script or frame file.
)";
}

std::string version() {
    // The macro must expand to a string literal, since the compiler joins it with its neighbours;
    // a number or a variable would not compile here.
    return "appa-sim " KELVANTO_VERSION "\n";
}

} // namespace appa_sim
