// The interpreter as a client meets it: messages in, answers and errors out, over snapshots made here.
#include "appa/scpi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace appa::scpi {
namespace {

using State = Value::State;

// Three meters: V on DC V reading 1.4127 V with 50 Hz below; I overloaded below zero; R never heard.
Snapshot bench() {
    Snapshot snapshot;
    Channel v{"V", {State::live, 1.4127}, {State::live, 50}, "V", Function::volt_dc, 2.0, {}, 7};
    Channel i{"I", {State::overload, -1}, {}, "A", Function::curr_dc, 10.0, {}, 3};
    Channel r{"R", {}, {}, "", Function::none, std::nullopt, {}, 0};
    snapshot.channels = {v, i, r};
    return snapshot;
}

Identity identity() {
    return {"kelvanto", "appa-log", "0", "1.2.3"};
}

// The answer to a message that does not wait, or "<waiting>".
std::string ask(Interpreter& scpi, const std::string& message, const Snapshot& now = bench()) {
    const Interpreter::Reply reply = scpi.run(message, now);
    return reply.waiting ? "<waiting>" : reply.answer;
}

// The codes in the error queue, oldest first, read with SYSTem:ERRor? until it is empty.
std::vector<int> drained(Interpreter& scpi) {
    std::vector<int> codes;
    for (int i = 0; i < 30; ++i) {
        const std::string answer = ask(scpi, "SYST:ERR?");
        const int code = std::stoi(answer);
        if (code == 0) {
            EXPECT_EQ(answer, "0,\"No error\"\n");
            break;
        }
        codes.push_back(code);
    }
    return codes;
}

struct Case {
    std::string message;
    std::string answer; // without its LF; "" for no answer
    std::vector<int> errors;
};

TEST(ScpiInterpreter, AnswersAndErrorsOfSingleMessages) {
    const Case cases[] = {
        {"*IDN?", "kelvanto,appa-log,0,1.2.3", {}},
        {"*idn?", "kelvanto,appa-log,0,1.2.3", {}},
        {"  *IDN?  ", "kelvanto,appa-log,0,1.2.3", {}},
        {"", "", {}},
        {";;", "", {}},
        // The selected channel, the first at start; channel lists in the order asked.
        {"FETC?", "+1.41270E+00", {}},
        {"fetch?", "+1.41270E+00", {}},
        {":FETCh?", "+1.41270E+00", {}},
        {"FETC? (@1,2,3)", "+1.41270E+00,-9.90000E+37,+9.91000E+37", {}},
        {"FETC? (@1:3)", "+1.41270E+00,-9.90000E+37,+9.91000E+37", {}},
        {"FETC? (@3:2)", "+9.91000E+37,-9.90000E+37", {}},
        {"FETC? (@ 2 , 1 )", "-9.90000E+37,+1.41270E+00", {}},
        {"FETC:SUB? (@1,2)", "+5.00000E+01,+9.91000E+37", {}},
        {"UNIT? (@1:3)", "\"V\",\"A\",\"\"", {}},
        {"CONF? (@1:3)", "\"VOLT:DC 2\",\"CURR:DC 10\",\"\"", {}},
        {"STAT:QUES:COND? (@1:3)", "0,512,2048", {}},
        {"STATus:QUEStionable:CONDition?", "0", {}},
        {"INST:CAT?", "\"V\",\"I\",\"R\"", {}},
        {"INST:CAT:FULL?", "\"V\",1,\"I\",2,\"R\",3", {}},
        {"INST?", "\"V\"", {}},
        {"INST:NSEL?", "1", {}},
        {"*OPC?", "1", {}},
        {"*TST?", "0", {}},
        {"*WAI", "", {}},
        {"SYST:VERS?", "1999.0", {}},
        {"SYST:ERR:COUN?", "0", {}},
        // One answer line for the queries of one message, joined by ';'.
        {"*IDN?;FETC?", "kelvanto,appa-log,0,1.2.3;+1.41270E+00", {}},
        {"*IDN?;FOO?;FETC?", "kelvanto,appa-log,0,1.2.3;+1.41270E+00", {-113}},
        // A command after ';' goes on at the level of the one before; a leading ':' starts at the root.
        {"SYST:ERR:COUN?;NEXT?", "0;0,\"No error\"", {}},
        {"SYST:VERS?;ERR:COUN?", "1999.0;0", {}},
        {"INST:CAT?;:FETC?", "\"V\",\"I\",\"R\";+1.41270E+00", {}},
        // Headers: neither form of the keyword, a command as a query, a query without its '?'.
        {"FOO?", "", {-113}},
        {"FET?", "", {-113}},
        {"MEASU?", "", {-113}},
        {"*RST?", "", {-113}},
        {"*IDN", "", {-113}},
        {"ALARm?", "", {-113}},
        {"FETC?,", "", {-102}},
        {"READ?(@1)", "", {-102}},
        {"\x01"
         "FETC?",
         "",
         {-101}},
        {"FETC\xff?", "", {-101}},
        {"123", "", {-102}},
        {":", "", {-102}},
        // Parameters.
        {"*IDN? 1", "", {-108}},
        {"FETC? (@1),(@2)", "", {-108}},
        {"FETC? 5", "", {-108}},
        {"FETC? ,(@1)", "", {-102}},
        {"FETC? (1)", "", {-102}},
        {"FETC? (@1", "", {-102}},
        {"FETC? (@a)", "", {-102}},
        {"FETC? (@)", "", {-102}},
        {"FETC? (@4)", "", {-222}},
        {"FETC? (@0)", "", {-222}},
        {"FETC? (@1:99999999999)", "", {-102}},
        {"FETC? (@1:4000000000)", "", {-222}},
        {"INST:SEL", "", {-109}},
        {"INST:SEL X", "", {-224}},
        {"INST:SEL 9", "", {-222}},
        {"INST:SEL 1,2", "", {-108}},
        {"INST:NSEL V", "", {-104}},
        {"SYST:ERR? \"", "", {-102}},
        // Selecting a channel, by name (any case when only one fits) or number.
        {"INST:SEL I;FETC?", "-9.90000E+37", {}},
        {"INST I;INST?", "\"I\"", {}},
        {"INST:SEL \"R\";INST:NSEL?", "3", {}},
        {"INST:SEL r;INST?", "\"R\"", {}},
        {"INST:NSEL 2;FETC?", "-9.90000E+37", {}},
        // The meter's function is set on the meter: another is refused, and the value is not a number.
        {"MEAS:RES?", "+9.91000E+37", {-221}},
        {"MEAS:VOLT:AC? (@1)", "+9.91000E+37", {-221}},
        {"MEAS:VOLT:DC? 10,(@1)", "+9.91000E+37", {-221}},
        {"MEAS:VOLT? 1,2,3", "", {-108}},
        // The status.
        {"*OPC;*ESR?", "1", {}},
        {"FOO?;*ESR?;*ESR?", "32;0", {-113}},
        {"*STB?", "72", {}},
        {"FOO;*STB?", "108", {-113}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.message);
        Interpreter scpi(identity());
        EXPECT_EQ(ask(scpi, test.message), test.answer.empty() ? "" : test.answer + "\n");
        EXPECT_EQ(drained(scpi), test.errors);
    }
}

TEST(ScpiInterpreter, ErrorQueueHoldsTwentyAndSaysItOverflowed) {
    Interpreter scpi(identity());
    for (int i = 0; i < 25; ++i) {
        ask(scpi, "FOO?");
    }
    EXPECT_EQ(ask(scpi, "SYST:ERR:COUN?"), "20\n");
    const std::vector<int> codes = drained(scpi);
    ASSERT_EQ(codes.size(), 20u);
    EXPECT_EQ(codes.front(), -113);
    EXPECT_EQ(codes[18], -113);
    EXPECT_EQ(codes.back(), -350);

    ask(scpi, "FOO?");
    ask(scpi, "FETC? (@9)");
    EXPECT_EQ(ask(scpi, "SYST:ERR?"), "-113,\"Undefined header;FOO?\"\n");
    EXPECT_EQ(ask(scpi, "SYST:ERR:NEXT?"), "-222,\"Data out of range;no channel 9: there are 3\"\n");
    ask(scpi, "FOO?;BAR?");
    ask(scpi, "*CLS");
    EXPECT_EQ(ask(scpi, "SYST:ERR:COUN?;*ESR?"), "0;0\n");
}

TEST(ScpiInterpreter, AnOverrunIsQueuedAsInputBufferOverrun) {
    Interpreter scpi(identity());
    scpi.overrun();
    EXPECT_EQ(drained(scpi), std::vector<int>{-363});
}

TEST(ScpiInterpreter, ResetSelectsTheFirstChannelAgainAndKeepsTheErrors) {
    Interpreter scpi(identity());
    ask(scpi, "INST:SEL 3;FOO?");
    EXPECT_EQ(ask(scpi, "*RST;INST?"), "\"V\"\n");
    EXPECT_EQ(drained(scpi), std::vector<int>{-113});
}

TEST(ScpiInterpreter, AClientsWordsComeBackInErrorsAsPrintableTextWithoutQuotes) {
    Interpreter scpi(identity());
    ask(scpi, "INST:SEL \"a\"\"b\xc3\xa9\"");
    EXPECT_EQ(ask(scpi, "SYST:ERR?"), "-224,\"Illegal parameter value;no channel is named a''b??\"\n");
    ask(scpi, "X" + std::string(300, 'Y') + "?");
    const std::string answer = ask(scpi, "SYST:ERR?");
    EXPECT_LT(answer.size(), 120u) << answer;
}

TEST(ScpiInterpreter, ConfigurationInScpiWords) {
    Snapshot now = bench();
    now.channels[0].function = Function::volt_ac;
    now.channels[0].range = 750;
    now.channels[1].function = Function::resistance;
    now.channels[1].range = 20000;
    now.channels[2].function = Function::capacitance;
    now.channels[2].range = 4e-9;
    Interpreter scpi(identity());
    EXPECT_EQ(ask(scpi, "CONF? (@1:3)", now), "\"VOLT:AC 750\",\"RES 20000\",\"CAP 4E-09\"\n");
    now.channels[2] = {"P", {State::live, 12.5}, {}, "W", Function::calculated, std::nullopt, "V * I", 0};
    EXPECT_EQ(ask(scpi, "CONF? (@3);UNIT? (@3)", now), "\"CALC V * I\";\"W\"\n");
}

TEST(ScpiInterpreter, AlarmsAnswerTheRaisedOnesOnceWatched) {
    Snapshot now = bench();
    now.watches_alarms = true;
    Interpreter scpi(identity());
    EXPECT_EQ(ask(scpi, "ALARm?", now), "\"\"\n");
    now.alarms = {"hot", "low"};
    EXPECT_EQ(ask(scpi, "alarm?", now), "\"hot\",\"low\"\n");
}

// A round later: every meter read again, V now at 2.5 V.
Snapshot next_round(Snapshot now) {
    for (Channel& channel : now.channels) {
        ++channel.readings;
    }
    now.channels[0].main.number = 2.5;
    return now;
}

TEST(ScpiInterpreter, ReadWaitsForTheNextReadingOfEachChannelAsked) {
    const Snapshot first = bench();
    Interpreter scpi(identity());
    EXPECT_TRUE(scpi.run("READ?", first).waiting);
    EXPECT_TRUE(scpi.waiting());
    EXPECT_TRUE(scpi.resume(first, false).waiting);
    const Interpreter::Reply reply = scpi.resume(next_round(first), false);
    EXPECT_FALSE(reply.waiting);
    EXPECT_EQ(reply.answer, "+2.50000E+00\n");
    EXPECT_FALSE(scpi.waiting());

    // The rest of the message runs once the reading is there.
    EXPECT_TRUE(scpi.run("READ? (@1,2);*IDN?", first).waiting);
    Snapshot only_v = first;
    ++only_v.channels[0].readings;
    EXPECT_TRUE(scpi.resume(only_v, false).waiting);
    EXPECT_EQ(scpi.resume(next_round(first), false).answer,
              "+2.50000E+00,-9.90000E+37;kelvanto,appa-log,0,1.2.3\n");

    // At the end of the wait, a channel without a new reading is not a number.
    EXPECT_TRUE(scpi.run("READ? (@1,2)", first).waiting);
    EXPECT_EQ(scpi.resume(only_v, true).answer, "+1.41270E+00,+9.91000E+37\n");

    // Two waits in one message, one after the other.
    EXPECT_TRUE(scpi.run("READ?;READ?", first).waiting);
    const Snapshot second = next_round(first);
    EXPECT_TRUE(scpi.resume(second, false).waiting);
    EXPECT_EQ(scpi.resume(next_round(second), false).answer, "+2.50000E+00;+2.50000E+00\n");
    EXPECT_EQ(drained(scpi), std::vector<int>{});
}

TEST(ScpiInterpreter, MeasureWaitsLikeReadAndChecksTheFunction) {
    const Snapshot first = bench();
    Interpreter scpi(identity());
    EXPECT_TRUE(scpi.run("MEAS:VOLT:DC? DEF,DEF,(@1)", first).waiting);
    EXPECT_EQ(scpi.resume(next_round(first), false).answer, "+2.50000E+00\n");
    EXPECT_TRUE(scpi.run("MEASure:SCALar:VOLTage?", first).waiting);
    EXPECT_EQ(scpi.resume(next_round(first), false).answer, "+2.50000E+00\n");
    EXPECT_TRUE(scpi.run("MEAS?", first).waiting);
    EXPECT_EQ(scpi.resume(next_round(first), false).answer, "+2.50000E+00\n");
    // The channel on another function does not hold the answer back.
    EXPECT_TRUE(scpi.run("MEAS:VOLT? (@1,2)", first).waiting);
    EXPECT_EQ(scpi.resume(next_round(first), false).answer, "+2.50000E+00,+9.91000E+37\n");
    EXPECT_EQ(drained(scpi), std::vector<int>{-221});
}

TEST(ScpiNumbers, Nr3WithTheDigitsTheNumberNeeds) {
    const std::pair<double, std::string> cases[] = {
        {227.5, "+2.27500E+02"},   {0, "+0.00000E+00"},        {-0.0001, "-1.00000E-04"},
        {1.4127, "+1.41270E+00"},  {0.014127, "+1.41270E-02"}, {9.9e37, "+9.90000E+37"},
        {-9.9e37, "-9.90000E+37"}, {9.91e37, "+9.91000E+37"},  {1.23456789, "+1.23456789E+00"},
        {2e9, "+2.00000E+09"},     {1e-12, "+1.00000E-12"},    {123456.7, "+1.234567E+05"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(nr3(value), text);
    }
}

} // namespace
} // namespace appa::scpi
