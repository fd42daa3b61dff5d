/*
 * Reduces the readings held between two times to the count, minimum, maximum and mean of each
 * series and writes them as JSON. A query first goes through read_history_query, which settles the
 * meter and the window; write_figures then gathers the values into a list of Series and writes
 * that out. The values come either from the stored minutes or from the ring's rounds, never from
 * both. Nothing is kept between calls.
 */
#include "figures.h"

#include "appa/display.h"
#include "appa/tables.h"
#include "appa/watch.h"
#include "json.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace appa_log {
namespace {

struct Series {
    std::string_view display;
    std::string function;
    std::string_view unit;
    std::uint64_t count = 0;
    double min = 0, max = 0, sum = 0;
    int decimals = 0; // the finest readings'; appa::watch::exact when none say

    // The first value sets min, max and decimals, so their starting zeros never take part; for
    // this the count goes up last.
    void add(double value, int places) {
        min = count == 0 ? value : std::min(min, value);
        max = count == 0 ? value : std::max(max, value);
        decimals = count == 0 ? places : std::max(decimals, places);
        sum += value;
        ++count;
    }
};

// The number with `decimals` places after the point, or in up to `digits` when every digit is held: 10
// of a double, 7 of a minute's float.
std::string fixed(double value, int decimals, int digits = 10) {
    char text[48];
    if (decimals > 15) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
    } else {
        std::snprintf(text, sizeof text, "%.*f", std::max(0, decimals), appa::watch::rounded(value, decimals));
    }
    return text;
}

// Finds the series or adds it at the end, which gives the output its order of first appearance.
// The next call may grow the vector and move the series, so a caller uses the reference at once.
// The texts behind display and unit have to outlive the list.
Series& series_of(std::vector<Series>& all, std::string_view display, const std::string& function,
                  std::string_view unit) {
    for (Series& s : all) {
        if (s.display == display && s.function == function && s.unit == unit) {
            return s;
        }
    }
    return all.emplace_back(Series{display, function, unit});
}

// Places after the point once the value is in its base unit: 2 decimals at a power of -3 become 5,
// while 1 decimal at a power of 3 would be -2 and is held at 0.
int places(const appa::Display& display) {
    return std::max(0, int(display.decimals) - appa::unit_power(display.unit));
}

double unix_seconds(std::chrono::system_clock::time_point time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

} // namespace

namespace {

// The series of one meter or calculated value over the stretch, as an array into `json`.
void write_figures(Json& json, const Ring& ring, const Minutes* minutes, std::size_t meter, double from, double to) {
    std::vector<Series> all;
    const bool by_minutes = from_minutes(ring, minutes, from);
    if (by_minutes) {
        minutes->each(from, to, [&](std::int64_t, const Minutes::Cell& cell) {
            const Minutes::Series& series = minutes->series()[cell.series];
            if (series.meter != meter) {
                return;
            }
            Series& into = series_of(all, series.sub ? "sub" : "main", series.function, series.unit);
            into.min = into.count == 0 ? cell.min : std::min(into.min, double(cell.min));
            into.max = into.count == 0 ? cell.max : std::max(into.max, double(cell.max));
            into.decimals = into.count == 0 ? series.places : std::max(into.decimals, series.places);
            // Weighted by the count: a mean of 2 over 10 readings and one of 5 over 20 give 120
            // over 30, so 4 and not 3.5.
            into.sum += double(cell.mean) * cell.count;
            into.count += cell.count;
        });
    }
    // From a millisecond before: a double of Unix seconds may come back a little later than the round it
    // was taken from, which the comparison of the times below then lets in.
    const auto since = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(from - 0.001)));
    // With the minutes as the source the loop starts past the last round and does not run, so no
    // reading is counted twice.
    for (std::uint64_t seq = by_minutes ? ring.last() + 1 : ring.first_at_or_after(since); seq <= ring.last();
         ++seq) {
        const Round& round = ring.at(seq);
        const double time = unix_seconds(round.time);
        if (time > to) {
            break;
        }
        // Drops a round that only the extra millisecond let in: with `from` at 100, one at
        // 99.9995.
        if (time < from) {
            continue;
        }
        // Indexes past the meters are calculated values: with 3 meters, 4 is the second of them.
        if (meter >= round.rows.size()) {
            const std::size_t calc = meter - round.rows.size();
            if (calc < round.calcs.size() && round.calcs[calc].has_value()) {
                const CalcValue value = round.calcs[calc];
                series_of(all, "main", std::string(), *value.text).add(value.value, value.decimals);
            }
            continue;
        }
        const Row& row = round.rows[meter];
        if (!row.reading) {
            continue;
        }
        const appa::DisplayedReading shown = appa::displayed(*row.reading, appa::Symbols::ascii);
        // An overload or an empty display has no number to count. An annotation rules out the main
        // value alone; the sub display is judged by itself.
        if (!shown.main.overload && !shown.main.value.empty() && shown.annotation.empty()) {
            series_of(all, "main", shown.function, appa::base_unit_text(row.reading->main.unit))
                .add(base_number(row.reading->main), places(row.reading->main));
        }
        if (shown.sub && !shown.sub->overload && !shown.sub->value.empty()) {
            series_of(all, "sub", shown.sub_function, appa::base_unit_text(row.reading->sub.unit))
                .add(base_number(row.reading->sub), places(row.reading->sub));
        }
    }
    const int digits = by_minutes ? 7 : 10;
    json.open_array(Json::Layout::lines);
    for (const Series& s : all) {
        json.open_object().member("display", s.display).member("function", s.function).member("unit", s.unit);
        json.key("count").number(s.count);
        json.key("min").number(fixed(s.min, s.decimals, digits));
        json.key("max").number(fixed(s.max, s.decimals, digits));
        // A series is made only when a value or a cell goes into it, so the division relies on
        // cells that hold at least one reading.
        json.key("mean").number(fixed(s.sum / double(s.count), s.decimals + 1, digits));
        json.key("decimals").number(std::to_string(s.decimals));
        if (by_minutes) {
            json.member("source", "minutes");
        }
        json.close();
    }
    json.close();
}

} // namespace

std::string figures_json(const Ring& ring, const Minutes* minutes, std::size_t meter, double from, double to) {
    std::string out;
    Json json(out);
    write_figures(json, ring, minutes, meter, from, to);
    return out + "\n";
}

// An empty result means that `error` is set, as a good answer has at least its brackets and
// newline. points= is checked with the rest of the query, though not used here.
std::string figures_answer(const Ring& ring, const Minutes* minutes, const Table& table, const HistoryQuery& query,
                           std::string& error) {
    const std::optional<HistoryStretch> asked = read_history_query(ring, table, query, error);
    return asked ? figures_json(ring, minutes, asked->meter, asked->from, asked->to) : std::string();
}

std::string all_figures_answer(const Ring& ring, const Minutes* minutes, const Table& table, const HistoryQuery& query,
                               std::string& error) {
    std::vector<std::string_view> names(table.meters().begin(), table.meters().end());
    for (const CalcColumn& calc : table.calcs()) {
        names.push_back(calc.name);
    }
    std::string out;
    Json json(out);
    json.open_object();
    for (const std::string_view name : names) {
        // The copy keeps the window and replaces any meter= that came with the query.
        HistoryQuery one = query;
        one.meter = name;
        const std::optional<HistoryStretch> asked = read_history_query(ring, table, one, error);
        if (!asked) {
            // Gives up what is already written, so that no half object goes out.
            return {};
        }
        json.key(name);
        write_figures(json, ring, minutes, asked->meter, asked->from, asked->to);
    }
    json.close();
    return out + "\n";
}

} // namespace appa_log
