/*
 * Runs lab-software queries against the SCPI server through a Python child process and checks the
 * answers against the HTTP live view. `instrument_faults` sends one fixed batch through `visa`,
 * then collects the live view's values and compares answer by answer. Commands and answers are
 * paired by position alone, so adding or moving a command means renumbering the checks.
 */
#include "scpi_client.h"

#include "harness.h"
#include "http_client.h"

#include <regex>
#include <set>

namespace appa_log::test {

std::vector<std::string> visa(int port, const std::vector<std::string>& commands) {
    std::vector<std::string> args{SCPI_CLIENT, "127.0.0.1", std::to_string(port)};
    args.insert(args.end(), commands.begin(), commands.end());
    // Debian's Python: the one on the PATH here may not see Debian's packages.
    Process client("/usr/bin/python3", args);
    // A failed client yields a single line with its error output, which `instrument_faults` then
    // reports as a wrong number of answers.
    if (client.wait(60s) != 0) {
        return {"exit " + client.err()};
    }
    return lines(client.out());
}

bool is_nr3(const std::string& answer) {
    // The sign and a two-digit exponent are required: "+1.4127E+00" matches, "1.4127" does not.
    static const std::regex nr3("[+-][0-9](\\.[0-9]+)?E[+-][0-9]{2}");
    return std::regex_match(answer, nr3);
}

std::string instrument_faults(int scpi_port, int http_port, const std::string& catalog) {
    const Response newest = get(http_port, "/api/reading");
    // Taken before the queries, while the rows are fetched after them, so that the rounds answered
    // from lie in between.
    const std::string before = json_value(newest.body, "seq");
    const std::vector<std::string> commands = {
        "query *IDN?",     "query READ?",     "values READ? (@1)", "query FETC?", "write FOO?",
        "query SYST:ERR?", "query SYST:ERR?", "query CONF?",       "query UNIT?", "query INST:CAT?",
    };
    const std::vector<std::string> answers = visa(scpi_port, commands);
    // Must come before the checks, which index `answers` up to 9. A write counts too, with an
    // empty line.
    if (answers.size() != commands.size()) {
        std::string all;
        for (const std::string& answer : answers) {
            all += answer + "\n";
        }
        return "PyVISA gave " + std::to_string(answers.size()) + " answers for " +
               std::to_string(commands.size()) + " commands: " + all;
    }
    // The live view's numbers in base units of every round since the first query.
    std::set<double> rounds;
    for (const std::string& row : json_objects(get(http_port, "/api/readings?since=" + before).body)) {
        // These two texts hold no number, and std::stod would throw on them.
        if (const std::string base = json_value(row, "value_base"); base != "null" && base != "<missing>") {
            rounds.insert(std::stod(base));
        }
    }
    std::string faults;
    const auto expect = [&](bool kept, const std::string& command, const std::string& what) {
        if (!kept) {
            // The index comes from the address, so `command` must be an element of `commands`
            // itself; a copy would give a meaningless offset.
            const std::size_t at = &command - commands.data();
            faults += command + ": '" + answers[at] + "', " + what + "\n";
        }
    };
    const auto of_a_round = [&](const std::string& answer) {
        // The form is tested first because std::stod throws on text without a number. Equality is
        // exact: "+1.41270E+00" and "1.4127" parse to the same double.
        return is_nr3(answer) && rounds.count(std::stod(answer)) == 1;
    };
    expect(answers[0] == "kelvanto,appa-log,0," KELVANTO_VERSION, commands[0], "not the identity");
    expect(of_a_round(answers[1]), commands[1], "no value_base of /api/readings?since=" + before);
    // These values come as Python prints them, not as NR3; a space would mean a second value.
    expect(!answers[2].empty() && answers[2].find(' ') == std::string::npos &&
               answers[2].find("exception") == std::string::npos && rounds.count(std::stod(answers[2])) == 1,
           commands[2], "not one value_base of the rounds");
    expect(of_a_round(answers[3]), commands[3], "no value_base of the rounds");
    expect(answers[4].empty(), commands[4], "a write has no answer");
    expect(answers[5] == "-113,\"Undefined header;FOO?\"", commands[5], "not the error FOO? made");
    expect(answers[6] == "0,\"No error\"", commands[6], "the queue is not empty");
    static const std::regex configuration("\"(VOLT:DC|VOLT:AC|RES|DIOD|CONT) [0-9]+(\\.[0-9]+)?\"");
    expect(std::regex_match(answers[7], configuration), commands[7], "no function of the captures");
    expect(answers[8] == "\"V\"" || answers[8] == "\"Ohm\"", commands[8], "no unit of the captures");
    expect(answers[9] == catalog, commands[9], "not the meters' names " + catalog);
    return faults;
}

} // namespace appa_log::test
