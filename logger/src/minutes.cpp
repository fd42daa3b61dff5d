/*
 * Folds the live values of each round into figures by the minute. add() finds a value's series
 * through series_of(), remembers it for the next round, and count() gathers the value in
 * open_figures_; close() turns a finished minute into cells and drops the minutes past the held
 * span. One index names a series in series_, open_figures_, touched_ and the cells, so series are
 * added but never removed. Cells are numbered from the first one ever, and dropped_ turns such a
 * number into a place in cells_.
 */
#include "minutes.h"

#include "appa/display.h"
#include "appa/tables.h"

namespace appa_log {
namespace {

// Places after the point once the value is in the base unit: 1 decimal in a unit of power -3 gives
// 1 + 3 = 4, and 2 decimals at power 3 give -1, held at 0.
int places_of(const appa::Display& display) {
    return std::max(0, int(display.decimals) - appa::unit_power(display.unit));
}

} // namespace

int Minutes::series_of(std::size_t meter, bool sub, const std::string& function, const std::string& unit,
                       int places) {
    for (std::size_t i = 0; i < series_.size(); ++i) {
        const Series& s = series_[i];
        if (s.meter == meter && s.sub == sub && s.places == places && s.function == function && s.unit == unit) {
            return int(i);
        }
    }
    // A run's series are few: its meters' functions and ranges. Past the most a cell can name, none is counted.
    if (series_.size() > 0xFFFF) {
        return -1;
    }
    // Both vectors grow together, so the index returned is good for either.
    series_.push_back(Series{meter, sub, function, unit, places});
    open_figures_.emplace_back();
    return int(series_.size() - 1);
}

void Minutes::count(int series, double value) {
    if (series < 0) {
        return;
    }
    Open& open = open_figures_[std::size_t(series)];
    if (open.count == 0) {
        // The figures start at 0, so the first value has to set both ends: without this, a minute
        // of 5 to 7 would have a minimum of 0.
        open.min = open.max = value;
        touched_.push_back(static_cast<std::uint16_t>(series));
    }
    open.min = std::min(open.min, value);
    open.max = std::max(open.max, value);
    open.sum += value;
    ++open.count;
}

void Minutes::close() {
    // Noted before the cells are pushed, so that the number is that of this minute's first cell.
    minutes_.push_back(MinuteAt{open_minute_, dropped_ + cells_.size()});
    for (const std::uint16_t series : touched_) {
        Open& open = open_figures_[series];
        // The mean divides by the full count; only the count stored is capped at 65535.
        cells_.push_back(Cell{float(open.min), float(open.max), float(open.sum / double(open.count)),
                              static_cast<std::uint16_t>(std::min<std::uint32_t>(open.count, 0xFFFF)), series});
        open = Open{};
    }
    touched_.clear();
    // With 3 minutes held and minute 10 closing, minute 7 goes (7 + 3 <= 10) and 8 to 10 stay. A
    // dropped minute's cells end where the next minute's begin, or at the end of all cells when
    // none is left.
    while (!minutes_.empty() && minutes_.front().minute + std::int64_t(held_) <= open_minute_) {
        minutes_.pop_front();
        const std::uint64_t until = minutes_.empty() ? dropped_ + cells_.size() : minutes_.front().first;
        while (dropped_ < until) {
            cells_.pop_front();
            ++dropped_;
        }
    }
    open_ = false;
}

void Minutes::add(const Round& round) {
    const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(round.time.time_since_epoch());
    const std::int64_t minute = static_cast<std::int64_t>(std::floor(double(since_epoch.count()) / 60000.0));
    // A clock set back keeps its rounds in the open minute, so that the minutes stay in order.
    if (open_ && minute > open_minute_) {
        close();
    }
    if (!open_) {
        open_ = true;
        // Minutes must rise strictly, because each() finds its first one by binary search.
        open_minute_ = minutes_.empty() ? minute : std::max(minute, minutes_.back().minute + 1);
    }
    known_.resize(std::max(known_.size(), round.rows.size()));
    for (std::size_t meter = 0; meter < round.rows.size(); ++meter) {
        const Row& row = round.rows[meter];
        if (!row.reading) {
            continue;
        }
        const appa::Reading& reading = *row.reading;
        const std::array<std::uint8_t, 13> key{reading.rotor,        reading.blue,         reading.range,
                                               reading.manual,       reading.main.decimals, reading.main.unit,
                                               reading.main.content, reading.sub.decimals,  reading.sub.unit,
                                               reading.sub.content,  reading.key,           0,
                                               0};
        Known& known = known_[meter];
        // A meter keeps its function and range for most of a run: what its shape is counted in is found
        // again only when the shape changes.
        if (!known.valid || known.key != key) {
            // Both series start at -1, so a shape without a live value is remembered too and costs
            // no second lookup.
            known = Known{key, -1, -1, true};
            const appa::DisplayedReading shown = appa::displayed(reading, appa::Symbols::ascii);
            // OL shows no digits, but the same shape's next reading may: it is told by its count below.
            if ((shown.main.overload || !shown.main.value.empty()) && shown.annotation.empty()) {
                known.main = series_of(meter, false, shown.function, std::string(appa::base_unit_text(reading.main.unit)),
                                       places_of(reading.main));
            }
            if (shown.sub && !shown.sub->value.empty()) {
                known.sub = series_of(meter, true, shown.sub_function, std::string(appa::base_unit_text(reading.sub.unit)),
                                      places_of(reading.sub));
            }
        }
        // OL depends on the count as well: the rest of the shape said whether the digits are live.
        if (known.main >= 0 && !(reading.main.content == appa::content_reading && reading.overload())) {
            count(known.main, base_number(reading.main));
        }
        if (known.sub >= 0) {
            count(known.sub, base_number(reading.sub));
        }
    }
    calc_known_.resize(std::max(calc_known_.size(), round.calcs.size()));
    for (std::size_t i = 0; i < round.calcs.size(); ++i) {
        const CalcValue calc = round.calcs[i];
        if (!calc.has_value()) {
            continue;
        }
        CalcKnown& known = calc_known_[i];
        // The text is compared by its address. The same words at another address only cost a
        // search, which finds the same series again.
        if (known.series < 0 || known.text != calc.text || known.decimals != calc.decimals) {
            known = CalcKnown{calc.text, calc.decimals,
                              series_of(round.rows.size() + i, false, std::string(),
                                        calc.text != nullptr ? *calc.text : std::string(), calc.decimals)};
        }
        count(known.series, calc.value);
    }
}

std::optional<std::int64_t> Minutes::first_start() const {
    if (!minutes_.empty()) {
        return minutes_.front().minute * 60;
    }
    if (open_) {
        return open_minute_ * 60;
    }
    return std::nullopt;
}

} // namespace appa_log
