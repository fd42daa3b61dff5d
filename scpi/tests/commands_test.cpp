// The command table walked as a lab script meets it: every header form of every command with the
// parameters its row says it takes, and the right ones too.
#include "appa/scpi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace appa::scpi {
namespace {

using State = Value::State;

// V on the 20 V DC range reading 12.5 V; I on 10 A AC; a calculated P; alarms watched.
Snapshot bench() {
    Snapshot snapshot;
    snapshot.channels = {
        {"V", {State::live, 12.5}, {}, "V", Function::volt_dc, 20.0, {}, 4},
        {"I", {State::live, 0.25}, {State::live, 50}, "A", Function::curr_ac, 10.0, {}, 4},
        {"P", {State::live, 3.125}, {}, "W", Function::calculated, std::nullopt, "V * I", 4},
    };
    snapshot.watches_alarms = true;
    snapshot.alarms = {"hot"};
    return snapshot;
}

Snapshot next_round(Snapshot now) {
    for (Channel& channel : now.channels) {
        ++channel.readings;
    }
    return now;
}

struct Outcome {
    std::string answer; // with its LF; "" for none
    std::vector<int> errors;
};

Outcome run(const std::string& message) {
    Interpreter scpi({"kelvanto", "appa-log", "0", "1.2.3"});
    const Snapshot first = bench();
    Interpreter::Reply reply = scpi.run(message, first);
    if (reply.waiting) {
        reply = scpi.resume(next_round(first), false);
    }
    EXPECT_FALSE(reply.waiting) << message;
    Outcome outcome{reply.answer, {}};
    while (scpi.errors() > 0) {
        const std::string error = scpi.run("SYST:ERR?", first).answer;
        outcome.errors.push_back(std::stoi(error));
    }
    return outcome;
}

// "MEASure[:SCALar]:VOLTage[:DC]?" as "MEAS:VOLT?" and "measure:scalar:voltage:dc?".
std::vector<std::string> header_forms(std::string_view header) {
    std::string shortest, longest;
    bool optional = false;
    for (const char c : header) {
        if (c == '[' || c == ']') {
            optional = c == '[';
            continue;
        }
        longest += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (!optional && !(c >= 'a' && c <= 'z')) {
            shortest += c;
        }
    }
    return {shortest, longest};
}

// What scripts write after each kind of header, the right and the wrong.
std::vector<std::string> parameter_forms(Takes takes) {
    const std::vector<std::string> channels = {"",    "(@1)", "(@3,1)",    "(@1:3)", "(@9)",
                                               "(@1", "X",    "(@1),(@2)", "(1)"};
    std::vector<std::string> forms;
    switch (takes) {
    case Takes::nothing:
        return {"", "1", "(@1)", "\"V\""};
    case Takes::channels:
        return channels;
    case Takes::settings_channels:
        forms = channels;
        for (const char* settings : {"DEF", "AUTO,DEF", "20", "2", "10", "MIN", "DEF,0.001", "1,2,3"}) {
            forms.push_back(settings);
            forms.push_back(std::string(settings) + ",(@1)");
            forms.push_back(std::string(settings) + ",(@1:2)");
        }
        return forms;
    case Takes::channel:
    case Takes::number:
        return {"", "1", "3", "9", "0", "V", "'I'", "\"p\"", "nobody", "1,2"};
    }
    return forms;
}

TEST(ScpiCommands, EveryQueryAnswersOneLineOrQueuesAnErrorWhateverItsParameters) {
    for (const Command& command : commands()) {
        const bool query = command.header.back() == '?';
        for (const std::string& header : header_forms(command.header)) {
            for (const std::string& parameters : parameter_forms(command.takes)) {
                const std::string message = parameters.empty() ? header : header + " " + parameters;
                SCOPED_TRACE(message);
                const Outcome outcome = run(message);
                if (!query) {
                    EXPECT_EQ(outcome.answer, "");
                    continue;
                }
                EXPECT_TRUE(outcome.answer.empty() || outcome.answer.find('\n') == outcome.answer.size() - 1);
                EXPECT_TRUE(!outcome.answer.empty() || !outcome.errors.empty());
                // A setting the meter is not on still answers, as the docs say: 9.91E37 for that channel.
                const bool conflict =
                    std::find(outcome.errors.begin(), outcome.errors.end(), -221) != outcome.errors.end();
                EXPECT_TRUE(!conflict || outcome.answer.find("+9.91000E+37") != std::string::npos);
            }
        }
    }
}

TEST(ScpiCommands, MeasureWithARangeAnswersTheRangeTheMeterIsOnAndNotANumberForAnother) {
    struct Case {
        std::string message;
        std::string answer;
        std::vector<int> errors;
    } cases[] = {
        {"MEAS:VOLT:DC? 20,(@1)", "+1.25000E+01\n", {}},
        {"MEAS:VOLT:DC? 2.0E1,DEF", "+1.25000E+01\n", {}},
        {"MEAS:VOLT? 20,AUTO,(@1)", "+1.25000E+01\n", {}},
        {"MEAS:CURR:AC? 10,(@2)", "+2.50000E-01\n", {}},
        {"MEAS:VOLT:DC? 200,(@1)", "+9.91000E+37\n", {-221}},
        {"MEAS:VOLT:DC? MIN,(@1)", "+9.91000E+37\n", {-221}},
        {"MEAS:VOLT:DC? DEF,0.001,(@1)", "+9.91000E+37\n", {-221}},
        // A range fits the channel on it; the other channel does not hold the answer back.
        {"MEAS:VOLT:DC? 20,(@1,2)", "+1.25000E+01,+9.91000E+37\n", {-221}},
        {"MEAS:VOLT:DC? 20,(@4)", "", {-222}},
        {"MEAS:VOLT:DC? 20,DEF,DEF,(@1)", "", {-108}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.message);
        const Outcome outcome = run(test.message);
        EXPECT_EQ(outcome.answer, test.answer);
        EXPECT_EQ(outcome.errors, test.errors);
    }
}

} // namespace
} // namespace appa::scpi
