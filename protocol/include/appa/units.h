// The base units of every value appa-log shows, logs, serves and calculates: the meter's units come
// to these, and a calculated value's unit is one of them where it has a name. One row a unit; the
// meter's unit codes, the calculated values' units, the metrics and the page all read it.
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace appa {

struct BaseUnit {
    std::string_view name; // as the CSV, JSON and SCPI write it: "V", "Ohm", "degC"
    // Its powers of the independent units V, A, s, degC, degF, %, dB and dBm, in that order: Ohm is
    // V/A. A calculated value's unit is named by the row of its powers.
    std::array<int, 8> powers;
    std::string_view metric;   // the Prometheus gauge of its quantity, in the unit its conventions ask
    std::string_view quantity; // "voltage", in the gauge's help
    // The gauge's value from one in this unit: (value + metric_offset) * metric_times / metric_divisor.
    double metric_offset = 0;
    double metric_times = 1;
    double metric_divisor = 1;
    bool of_meters = true; // false for a unit only calculated values have
    bool prefixed = false; // the page shows it with an SI prefix: "1.4127 mV"
};

// In the order the metrics list their gauges; units that share a gauge stand side by side.
inline constexpr BaseUnit base_units[] = {
    {"V", {1, 0, 0, 0, 0, 0, 0, 0}, "appa_volts", "voltage", 0, 1, 1, true, true},
    {"A", {0, 1, 0, 0, 0, 0, 0, 0}, "appa_amperes", "current", 0, 1, 1, true, true},
    {"Ohm", {1, -1, 0, 0, 0, 0, 0, 0}, "appa_ohms", "resistance", 0, 1, 1, true, true},
    {"F", {-1, 1, 1, 0, 0, 0, 0, 0}, "appa_farads", "capacitance", 0, 1, 1, true, true},
    {"Hz", {0, 0, -1, 0, 0, 0, 0, 0}, "appa_hertz", "frequency", 0, 1, 1, true, true},
    {"degC", {0, 0, 0, 1, 0, 0, 0, 0}, "appa_celsius", "temperature"},
    {"degF", {0, 0, 0, 0, 1, 0, 0, 0}, "appa_celsius", "temperature", -32, 5, 9},
    {"%", {0, 0, 0, 0, 0, 1, 0, 0}, "appa_ratio", "duty cycle", 0, 1, 100},
    {"s", {0, 0, 1, 0, 0, 0, 0, 0}, "appa_seconds", "time", 0, 1, 1, true, true},
    {"dB", {0, 0, 0, 0, 0, 0, 1, 0}, "appa_decibels", "level"},
    {"dBm", {0, 0, 0, 0, 0, 0, 0, 1}, "appa_decibel_milliwatts", "power level"},
    {"W", {1, 1, 0, 0, 0, 0, 0, 0}, "appa_watts", "power", 0, 1, 1, false, true},
};

// The row of that name; nothing for any other text.
constexpr const BaseUnit* find_base_unit(std::string_view name) {
    for (const BaseUnit& unit : base_units) {
        if (unit.name == name) {
            return &unit;
        }
    }
    return nullptr;
}

} // namespace appa
