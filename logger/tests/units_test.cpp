// The base units' table as the metrics and the page's config read it: a unit's gauge, its value in
// the unit the gauge asks for, and the units the page prefixes.
#include "metrics.h"
#include "run_json.h"

#include "appa/tables.h"

#include <gtest/gtest.h>

namespace appa_log {
namespace {

const std::chrono::system_clock::time_point start{std::chrono::seconds(1'700'000'000)};

// One round of a meter on `function` in range `range`, its main display `count` at `decimals` in unit
// code `unit`.
Round round_of(appa::Function function, std::uint8_t range, std::int32_t count, std::uint8_t decimals,
               std::uint8_t unit) {
    const appa::FunctionInfo* info = appa::find_function(function);
    Row row;
    row.time = start;
    row.reading = appa::Reading{info->rotor, info->blue, 0, range, false, {count, decimals, unit, 0x01}, {}};
    row.readings = 1;
    return {row.time, {row}};
}

TEST(BaseUnits, EachGaugeHoldsTheValueInTheUnitItsConventionAsks) {
    struct Case {
        const char* what;
        appa::Function function;
        std::uint8_t range;
        std::int32_t count;
        std::uint8_t decimals;
        std::uint8_t unit;
        std::string sample; // the gauge's line, without its labels
    } cases[] = {
        {"DC volts as they are", appa::Function::dc_v, 0, 14127, 4, 0x01, "appa_volts 1.4127"},
        {"millivolts in volts", appa::Function::dc_mv, 1, 12340, 2, 0x02, "appa_volts 0.12340"},
        {"kiloohms in ohms", appa::Function::ohm, 2, 4700, 3, 0x0B, "appa_ohms 4700"},
        {"Fahrenheit in Celsius", appa::Function::temperature_f, 0, 2120, 1, 0x13, "appa_celsius 100"},
        {"Celsius as it is", appa::Function::temperature_c, 0, 215, 1, 0x12, "appa_celsius 21.5"},
        {"a duty cycle as a ratio", appa::Function::duty, 0, 255, 1, 0x0E, "appa_ratio 0.255"},
        // OL is the range's full scale; no conversion makes it a number again.
        {"OL as an infinity", appa::Function::dc_v, 0, 20000, 4, 0x01, "appa_volts +Inf"},
        {"a negative OL", appa::Function::dc_v, 0, -20000, 4, 0x01, "appa_volts -Inf"},
        {"OL in Fahrenheit", appa::Function::temperature_f, 0, 4000, 1, 0x13, "appa_celsius +Inf"},
    };
    const Table table({"m1"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ring ring(8);
        ring.push(round_of(c.function, c.range, c.count, c.decimals, c.unit));
        const std::string metrics = metrics_text(ring, table, start, start);
        const std::string name = c.sample.substr(0, c.sample.find(' '));
        const std::size_t line = metrics.find("\n" + name + "{");
        ASSERT_NE(line, std::string::npos) << metrics;
        const std::string sample = metrics.substr(line + 1, metrics.find('\n', line + 1) - line - 1);
        EXPECT_EQ(name + sample.substr(sample.find("} ") + 1), c.sample) << sample;
    }
}

TEST(BaseUnits, TheConfigNamesTheUnitsThePageGivesAPrefix) {
    const std::string config = config_json(Table({"m1"}), {"/dev/ttyUSB0"}, 0.5);
    EXPECT_NE(config.find(",\"prefixed_units\":[\"V\",\"A\",\"Ohm\",\"F\",\"Hz\",\"s\",\"W\"]}"),
              std::string::npos)
        << config;
}

} // namespace
} // namespace appa_log
