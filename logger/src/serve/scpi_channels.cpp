/*
 * Keeps a single SCPI snapshot up to date from the rounds. The constructor lays out the channels,
 * the meters' first and the calculated values' after them, and add() finds them by position alone,
 * so a round must keep the table's order. Channels are changed in place: whatever add() does not
 * write stays from an earlier round, which is how a silent meter keeps its unit. snapshot()
 * returns a reference to that same object, so a reader on another thread needs a copy, as
 * ScpiServer makes.
 */
#include "scpi_channels.h"

#include "appa/tables.h"

#include <cmath>

namespace appa_log {
namespace {

using appa::scpi::Function;
using appa::scpi::Value;

struct FunctionWord {
    appa::Function meter;
    Function scpi;
};

// Several of the meter's functions share one SCPI word, as AC V, AC mV do with volt_ac, so the
// table cannot be read backwards.
constexpr FunctionWord function_words[] = {
    {appa::Function::ac_v, Function::volt_ac},
    {appa::Function::dc_v, Function::volt_dc},
    {appa::Function::ac_dc_v, Function::volt_acdc},
    {appa::Function::ac_mv, Function::volt_ac},
    {appa::Function::dc_mv, Function::volt_dc},
    {appa::Function::ac_dc_mv, Function::volt_acdc},
    {appa::Function::ohm, Function::resistance},
    {appa::Function::low_ohm, Function::resistance},
    {appa::Function::diode, Function::diode},
    {appa::Function::continuity, Function::continuity},
    {appa::Function::ac_ma, Function::curr_ac},
    {appa::Function::dc_ma, Function::curr_dc},
    {appa::Function::ac_dc_ma, Function::curr_acdc},
    {appa::Function::ac_a, Function::curr_ac},
    {appa::Function::dc_a, Function::curr_dc},
    {appa::Function::ac_dc_a, Function::curr_acdc},
    {appa::Function::capacitance, Function::capacitance},
    {appa::Function::frequency, Function::frequency},
    {appa::Function::duty, Function::duty_cycle},
    {appa::Function::temperature_c, Function::temperature},
    {appa::Function::temperature_f, Function::temperature},
};

Value value_of(const appa::Display& display, const appa::DisplayText& shown, bool held) {
    // Overload is tested first and so wins over an empty value. It carries only a sign: a negative
    // count gives -1, any other count, 0 included, gives 1.
    if (shown.overload) {
        return {Value::State::overload, display.count < 0 ? -1.0 : 1.0};
    }
    if (shown.value.empty()) {
        return {};
    }
    return {held ? Value::State::held : Value::State::live, base_number(display)};
}

} // namespace

appa::scpi::Identity scpi_identity() {
    return {"kelvanto", "appa-log", "0", KELVANTO_VERSION};
}

Function scpi_function(appa::Function function) {
    for (const FunctionWord& word : function_words) {
        if (word.meter == function) {
            return word.scpi;
        }
    }
    // A function without an entry in the table is reported as none.
    return Function::none;
}

ScpiChannels::ScpiChannels(const Table& table) : meters_(table.meters().size()) {
    for (const std::string& meter : table.meters()) {
        snapshot_.channels.push_back({meter, {}, {}, {}, Function::none, std::nullopt, {}, 0});
    }
    for (const CalcColumn& calc : table.calcs()) {
        // The function and the expression are set once here; add() changes only the value, the
        // unit and the count of such a channel.
        snapshot_.channels.push_back(
            {calc.name, {}, {}, {}, Function::calculated, std::nullopt, calc.expression, 0});
    }
    // Lets a reader of the snapshot tell a run without alarms from one whose alarms are all quiet,
    // since the list of raised names is empty in both.
    snapshot_.watches_alarms = !table.alarms().empty();
    for (const AlarmColumn& alarm : table.alarms()) {
        alarm_names_.push_back(alarm.name);
    }
}

void ScpiChannels::add(const Round& round) {
    for (std::size_t i = 0; i < round.rows.size() && i < meters_; ++i) {
        const Row& row = round.rows[i];
        appa::scpi::Channel& channel = snapshot_.channels[i];
        // Taken before the test for a reading, so the count follows the row even when there is no
        // value.
        channel.readings = row.readings;
        if (!row.reading) {
            // As the row says: no answer, a lost port. The function, range and unit stay the last known.
            channel.main = {};
            channel.sub = {};
            continue;
        }
        const appa::Reading& reading = *row.reading;
        const appa::DisplayedReading shown = appa::displayed(reading, appa::Symbols::ascii);
        // An annotation on the main display marks its value as held; the second display's value is
        // never marked so.
        channel.main = value_of(reading.main, shown.main, !shown.annotation.empty());
        channel.sub = shown.sub ? value_of(reading.sub, *shown.sub, false) : Value{};
        channel.unit = appa::base_unit_text(reading.main.unit);
        const appa::FunctionInfo* function = appa::find_function(reading.rotor, reading.blue);
        channel.function = function != nullptr ? scpi_function(function->function) : Function::none;
        // Emptied before the lookup, so that a range not found leaves none instead of the one from
        // an earlier reading.
        channel.range.reset();
        if (const appa::RangeInfo* range = appa::find_range(reading.rotor, reading.blue, reading.range)) {
            // Divided rather than times a negative power of ten, which is inexact: 200 mV is 0.2 V.
            const int power = appa::unit_power(range->unit);
            // With a power of 3, a full scale of 40 becomes 40 * 1000 = 40000.
            channel.range = power >= 0 ? range->full_scale * std::pow(10.0, power)
                                       : range->full_scale / std::pow(10.0, -power);
        }
    }
    // The calculated values' channels follow the meters'; a value is live when it has one, its unit
    // the last it had.
    for (std::size_t c = 0; c < round.calcs.size() && meters_ + c < snapshot_.channels.size(); ++c) {
        // With two meters, calculated value 0 is channel 2.
        appa::scpi::Channel& channel = snapshot_.channels[meters_ + c];
        const CalcValue calc = round.calcs[c];
        if (!calc.has_value()) {
            channel.main = {};
            continue;
        }
        channel.main = {Value::State::live, calc.value};
        channel.unit = calc.text != nullptr ? *calc.text : std::string();
        // Counted here, one for each round in which the value exists, while a meter's count is
        // copied from its row.
        ++channel.readings;
    }
    snapshot_.alarms.clear();
    for (std::size_t a = 0; a < alarm_names_.size(); ++a) {
        // Bit a belongs to the alarm at index a: a mask of 5 raises alarms 0 and 2. There must be
        // no more alarms than the mask has bits, as a longer shift is undefined.
        if ((round.alarms >> a) & 1u) {
            snapshot_.alarms.push_back(alarm_names_[a]);
        }
    }
}

} // namespace appa_log
