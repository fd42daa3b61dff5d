// A round's rows as the SCPI channels answer them.
#include "scpi_channels.h"

#include "appa/tables.h"

#include <gtest/gtest.h>

namespace appa_log {
namespace {

using appa::scpi::Function;
using State = appa::scpi::Value::State;

TEST(ScpiChannels, EveryFunctionOfTheMeterHasItsScpiWord) {
    for (const appa::FunctionInfo& function : appa::functions()) {
        EXPECT_NE(scpi_function(function.function), Function::none) << function.name;
    }
}

Row reading_row(const appa::Reading& reading, std::uint64_t readings) {
    Row row;
    row.reading = reading;
    row.status = reading_status(reading);
    row.readings = readings;
    return row;
}

TEST(ScpiChannels, ValuesInBaseUnitsAndWhatStandsInTheirPlace) {
    const Table table({"V", "I"});
    ScpiChannels channels(table);
    EXPECT_EQ(channels.snapshot().channels.size(), 2u);
    EXPECT_EQ(channels.snapshot().channels[1].name, "I");
    EXPECT_EQ(channels.snapshot().channels[0].main.state, State::none);

    // DC mV in the 200 mV range, -12.34 mV; and below, OL of 20 mA shown below zero.
    Round round;
    round.rows = {reading_row({0x02, 0x01, 0, 1, false, {-1234, 2, 0x02, 0x01}, {}}, 1),
                  reading_row({0x05, 0x01, 0, 0, true, {-20000, 3, 0x04, 0x01}, {}}, 1)};
    channels.add(round);
    const appa::scpi::Channel& v = channels.snapshot().channels[0];
    EXPECT_EQ(v.main.state, State::live);
    EXPECT_EQ(v.main.number, -0.01234);
    EXPECT_EQ(v.unit, "V");
    EXPECT_EQ(v.function, Function::volt_dc);
    EXPECT_EQ(v.range, 0.2);
    EXPECT_EQ(v.readings, 1u);
    const appa::scpi::Channel& i = channels.snapshot().channels[1];
    EXPECT_EQ(i.main.state, State::overload);
    EXPECT_LT(i.main.number, 0);
    EXPECT_EQ(i.function, Function::curr_dc);
    EXPECT_EQ(i.range, 0.02);

    // A Max value held on the display; the other meter silent: no number, its function still known.
    round.rows[0] = reading_row({0x02, 0x01, 0, 1, false, {-1234, 2, 0x02, 0x0D}, {}}, 2);
    round.rows[1] = Row{};
    round.rows[1].status = Status::no_answer;
    round.rows[1].readings = 1;
    channels.add(round);
    EXPECT_EQ(channels.snapshot().channels[0].main.state, State::held);
    EXPECT_EQ(channels.snapshot().channels[0].readings, 2u);
    EXPECT_EQ(channels.snapshot().channels[1].main.state, State::none);
    EXPECT_EQ(channels.snapshot().channels[1].function, Function::curr_dc);
}

} // namespace
} // namespace appa_log
