// --config FILE: options from a file, read by the command line's own parser, with its mistakes told by
// the file's name and line.
#include "harness.h"

#include <gtest/gtest.h>

namespace appa_log::test {
namespace {

TEST(AppaLogConfig, AMistakeIsToldWithTheFileAndTheLine) {
    TempDir dir;
    struct Case {
        const char* what;
        std::string text;
        std::string said;
    };
    const Case cases[] = {
        {"a check of the option's own", "# a bench\n\nport V=/dev/null\n  interval 0.1\n",
         ":4: --interval: '0.1' is not a number of seconds from 0.5 to 86400"},
        {"a name no option has", "port /dev/null\ncount 2\nfrobnicate 3\n", ":3: unknown option '--frobnicate'"},
        {"an option without its value", "csv\n", ":1: --csv needs a value"},
        {"a value for an option that takes none", "csv a.csv\r\nappend yes\r\n",
         ":2: append takes no value: the line is its name alone"},
        {"a check across meters, by the line of the second", "port V=/dev/a\nport V=/dev/b\n",
         // check_meters runs after all: the whole, not a line.
         "--port: two meters are named V"},
        // Checked once the meters are known, after the parsing: still by its line.
        {"an alarm of a meter that is not there", "port V=/dev/null\n\nalarm hot=W > 2\n",
         ":3: --alarm hot=W > 2: unknown name 'W' (meters: V)"},
        {"a calculated value that does not parse", "port V=/dev/null\ncalc P=V**2\n",
         ":2: --calc P=V**2: expected a value after '*'"},
        {"a file that names another", "config other.conf\n", ":1: config: a file of options cannot name another"},
        {"a line that is no option", "-- port\n", ":1: '-- port' is no option"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = dir.file("bench.conf", c.text);
        const Finished run = run_log({"--config", file});
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        if (c.said.front() == ':') {
            EXPECT_NE(run.err.find("appa-log: " + file + c.said), std::string::npos) << run.err;
        }
    }
    const Finished missing = run_log({"--config", dir.path("none.conf")});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("--config " + dir.path("none.conf") + ": cannot read the file: No such file"),
              std::string::npos)
        << missing.err;
}

// A bench from a file is the run its command line would be; the command line's options around
// --config go with it in their order.
TEST(AppaLogConfig, ABenchFromAFileIsTheRunOfItsCommandLine) {
    TempDir dir;
    Meter volts(dir.path("v"), {"--delay", "20"});
    Meter amperes(dir.path("i"), {"--delay", "20"});
    const std::string file = dir.file("bench.conf", "\xEF\xBB\xBF# two meters, their power, an alarm\n"
                                                    "port V=" + dir.path("v") + "\n"
                                                    "port I=" + dir.path("i") + "\n"
                                                    "   calc P=V*I   \n"
                                                    "alarm hot=P > 1e9 for 5s\n"
                                                    "csv " + dir.path("from-file.csv") + "\n");
    const Finished from_file = run_log({"--config", file, "--count", "2"});
    ASSERT_EQ(from_file.status, 0) << from_file.err;
    const Finished from_line =
        run_log({"--port", "V=" + dir.path("v"), "--port", "I=" + dir.path("i"), "--calc", "P=V*I", "--alarm",
                 "hot=P > 1e9 for 5s", "--csv", dir.path("from-line.csv"), "--count", "2"});
    ASSERT_EQ(from_line.status, 0) << from_line.err;
    const auto header = [](const std::string& path) { return lines(read_file(path)).at(0); };
    EXPECT_EQ(header(dir.path("from-file.csv")), header(dir.path("from-line.csv")));
    EXPECT_NE(header(dir.path("from-file.csv")).find("V.function"), std::string::npos);
    EXPECT_NE(header(dir.path("from-file.csv")).find("P.value"), std::string::npos);
    EXPECT_EQ(csv_rows(dir.path("from-file.csv")).size(), 2u);
    // A later option of the command line is taken after the file's.
    const Finished later = run_log({"--config", file, "--csv", dir.path("later.csv"), "--count", "1"});
    ASSERT_EQ(later.status, 0) << later.err;
    EXPECT_EQ(csv_rows(dir.path("later.csv")).size(), 1u);
}

} // namespace
} // namespace appa_log::test
