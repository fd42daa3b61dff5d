/*
 * Cuts a stretch of time into buckets of equal width and writes the count, minimum, maximum and
 * mean of one meter or calculated value in each as JSON. history_answer has read_history_query
 * check the query and fill in its defaults; history_json then picks the source with from_minutes
 * and the width with history_step, and sorts the values into a main and a sub Display for each
 * bucket. A Display keeps one Figures for each pair of unit and function. The figures of a window
 * share the query reading and the choice of source, so a change to either shows in both answers.
 */
#include "history.h"

#include "json.h"

#include "appa/tables.h"
#include "appa/watch.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <tuple>

namespace appa_log {
namespace {

// A bucket's figures over values of one function: DC V and AC V are not one series.
struct Figures {
    std::uint64_t count = 0;
    double min = 0, max = 0, sum = 0;
    std::string_view unit;
    std::string function;
    // From the minutes, whose floats are written to the places of the readings: the finest of them.
    int places = -1;

    // Leaves `places` at -1, by which written() knows that the values are full doubles and need no
    // rounding.
    void add(double value) {
        min = count == 0 ? value : std::min(min, value);
        max = count == 0 ? value : std::max(max, value);
        sum += value;
        ++count;
    }
    // Merges a whole minute. Its mean counts as often as it has readings, so the bucket's mean is
    // that of the readings and not of the minutes.
    void add(const Minutes::Cell& cell, int of_places) {
        min = count == 0 ? cell.min : std::min(min, double(cell.min));
        max = count == 0 ? cell.max : std::max(max, double(cell.max));
        sum += double(cell.mean) * cell.count;
        count += cell.count;
        places = std::max(places, of_places);
    }
    // `at` is the places wanted, one more for a mean than for min and max. Past 15 places there is
    // nothing sensible to round to, and the seven digits a float holds are written instead.
    std::string written(double value, int at) const {
        if (places < 0) {
            return figure(value);
        }
        if (at > 15) {
            char text[32];
            std::snprintf(text, sizeof text, "%.7g", value);
            return text;
        }
        return figure(appa::watch::rounded(value, at));
    }
    void write(Json& json) const {
        json.key("count").number(count);
        if (count > 0) {
            json.key("min").number(written(min, places)).key("max").number(written(max, places));
            json.key("mean").number(written(sum / double(count), places + 1));
            json.member("unit", unit).member("function", function);
        }
    }
};

// A display's figures in one bucket: one a function, and which came last.
struct Display {
    std::vector<Figures> series;
    // Index into `series`, used twice: of() tries it first, and write() puts that series in front
    // of the others.
    std::size_t newest = 0;

    // Readings in a row mostly share a function, so the last series is tried before the search.
    // When the search finds nothing, `newest` has run up to the old size, which is the index of
    // the series then added: with 2 held it stops at 2. The reference holds until the next series
    // is added.
    Figures& of(std::string_view unit, std::string_view function) {
        if (newest < series.size() && series[newest].unit == unit && series[newest].function == function) {
            return series[newest];
        }
        for (newest = 0; newest < series.size(); ++newest) {
            if (series[newest].unit == unit && series[newest].function == function) {
                return series[newest];
            }
        }
        Figures& added = series.emplace_back();
        added.unit = unit;
        added.function = function;
        return added;
    }
    bool empty() const { return series.empty(); }
    // Writes into an object the caller has opened: the newest series as its own members, the rest
    // as objects under "others". A bucket without values still says so with a count of 0.
    void write(Json& json) const {
        if (series.empty()) {
            json.key("count").number(std::uint64_t(0));
            return;
        }
        series[newest].write(json);
        if (series.size() > 1) {
            json.key("others").open_array();
            for (std::size_t i = 0; i < series.size(); ++i) {
                if (i != newest) {
                    json.open_object();
                    series[i].write(json);
                    json.close();
                }
            }
            json.close();
        }
    }
};

double unix_seconds(std::chrono::system_clock::time_point time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// A `scale` of 0 means that no point has come yet. "-12.5" reads 1, then 12, the point sets the
// scale to 1, the 5 adds 5 * 0.1, and the sign goes on last. A second point, an exponent, a plus
// sign or a text without a digit is refused, as is one of more than 32 characters.
std::optional<double> query_number(std::string_view text) {
    // Unix seconds, with or without a fraction, as the page sends them; read alike in every locale.
    double value = 0;
    double scale = 0;
    bool digits = false;
    bool negative = !text.empty() && text.front() == '-';
    for (std::size_t i = negative ? 1 : 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.' && scale == 0) {
            scale = 1;
        } else if (c >= '0' && c <= '9') {
            digits = true;
            if (scale == 0) {
                value = value * 10 + (c - '0');
            } else {
                scale /= 10;
                value += (c - '0') * scale;
            }
        } else {
            return std::nullopt;
        }
    }
    if (!digits || text.size() > 32) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

} // namespace

// Takes the first width in the list, which has to stay in rising order, whose grid needs no more
// than `points` buckets. From 100 to 3700 with 100 points, 30 s needs 123 - 3 + 1 = 121 and 60 s
// needs 61 - 1 + 1 = 61, so it is 60.
double history_step(double from, double to, std::size_t points) {
    constexpr double minute = 60, hour = 3600, day = 86400;
    constexpr double steps[] = {0.5,         1,      2,          5,          10,          15,
                                30,          minute, 2 * minute, 5 * minute, 10 * minute, 15 * minute,
                                30 * minute, hour,   2 * hour,   3 * hour,   6 * hour,    12 * hour};
    // Aligned to its width, the grid may need one bucket more than the span does.
    const auto fits = [&](double step) {
        return std::floor(to / step) - std::floor(from / step) + 1 <=
               double(std::max<std::size_t>(points, 1));
    };
    for (double step : steps) {
        if (fits(step)) {
            return step;
        }
    }
    // Longer stretches go up by whole days: from 0 to 1728000 with 10 points, one day needs 21
    // buckets, two need 11 and three need 7, so it is three.
    double step = day;
    while (!fits(step)) {
        step += day;
    }
    return step;
}

// The minutes answer only where they reach further back than the rounds and the window starts
// before the oldest round. With that round at 1000 s, its minute starts at 960: minutes from 960
// on add nothing, while minutes from 900 on are used for a `from` below 1000. An empty ring is
// ruled out first, since it has no oldest round to ask for the time.
bool from_minutes(const Ring& ring, const Minutes* minutes, double from) {
    if (minutes == nullptr || ring.last() == 0) {
        return false;
    }
    const std::optional<std::int64_t> oldest = minutes->first_start();
    const double held_from = unix_seconds(ring.time(ring.first()));
    return oldest && double(*oldest) < std::floor(held_from / 60) * 60 && from < held_from;
}

// `from` must not be after `to`, which read_history_query sees to: the count of buckets would
// otherwise not be positive.
std::string history_json(const Ring& ring, const Minutes* minutes, std::size_t meter, double from, double to,
                         std::size_t points) {
    const bool by_minutes = from_minutes(ring, minutes, from);
    // A minute cannot be split, so 60 s is the finest here. The wider steps are whole multiples of
    // it, which puts each minute inside one bucket, and widening only lowers the number of
    // buckets.
    const double step = by_minutes ? std::max(60.0, history_step(from, to, points)) : history_step(from, to, points);
    // The grid lies on whole multiples of the step and not on `from`, so a window that moves on
    // keeps the same bucket edges. From 100 to 3700 at 60 s the first of 61 buckets starts at 60.
    const double first_start = std::floor(from / step) * step;
    const std::size_t buckets = static_cast<std::size_t>(std::floor(to / step) - std::floor(from / step) + 1);
    std::vector<Display> main(buckets), sub(buckets);
    // Held within the buckets at both ends: a time before the first start goes into the first, and
    // a quotient past the end into the last.
    const auto bucket_of = [&](double time) {
        return std::min(buckets - 1, static_cast<std::size_t>(std::max(0.0, time - first_start) / step));
    };
    if (by_minutes) {
        minutes->each(from, to, [&](std::int64_t start, const Minutes::Cell& cell) {
            const Minutes::Series& series = minutes->series()[cell.series];
            if (series.meter == meter) {
                (series.sub ? sub : main)[bucket_of(double(start))].of(series.unit, series.function)
                    .add(cell, series.places);
            }
        });
    }
    // From a millisecond before: a double of Unix seconds may come back a little later than the round it
    // was taken from, which the comparison of the times below then lets in.
    const auto since = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(from - 0.001)));
    // Does not run when the minutes have answered, so the two sources never mix in a bucket.
    for (std::uint64_t seq = by_minutes ? ring.last() + 1 : ring.first_at_or_after(since); seq <= ring.last();
         ++seq) {
        const double time = unix_seconds(ring.time(seq));
        if (time > to) {
            break;
        }
        if (time < from) {
            continue;
        }
        const std::size_t bucket = bucket_of(time);
        const std::size_t rows = ring.rows(seq);
        // A calculated value's index follows the meters', as read_history_query gives it. It has
        // no function, so its series differ by unit alone; the unit is kept as a view until the
        // JSON is written, so its text must not live in `calcs`.
        if (meter >= rows) {
            const CalcValues calcs = ring.calcs(seq);
            const std::size_t calc = meter - rows;
            if (calc < calcs.size() && calcs[calc].has_value()) {
                main[bucket].of(*calcs[calc].text, std::string_view()).add(calcs[calc].value);
            }
            continue;
        }
        const std::optional<appa::Reading> reading = ring.reading(seq, meter);
        if (!reading) {
            continue;
        }
        const appa::DisplayedReading shown = appa::displayed(*reading, appa::Symbols::ascii);
        // The same test as for the figures of a window, so that both count the same readings; the
        // two have to change together.
        if (!shown.main.overload && !shown.main.value.empty() && shown.annotation.empty()) {
            main[bucket].of(appa::base_unit_text(reading->main.unit), shown.function).add(base_number(reading->main));
        }
        if (shown.sub && !shown.sub->overload && !shown.sub->value.empty()) {
            sub[bucket].of(appa::base_unit_text(reading->sub.unit), shown.sub_function).add(base_number(reading->sub));
        }
    }
    std::string out;
    Json json(out);
    json.open_array(Json::Layout::lines);
    for (std::size_t i = 0; i < buckets; ++i) {
        // Starts are whole multiples of half a second.
        char start[32];
        std::snprintf(start, sizeof start, "%.1f", first_start + double(i) * step);
        // Drops a ".0": "120.0" becomes "120", while "120.5" stays.
        std::string_view text = start;
        if (text.size() > 2 && text.substr(text.size() - 2) == ".0") {
            text.remove_suffix(2);
        }
        json.open_object().key("start").number(text);
        main[i].write(json);
        // Unlike the main display, a sub display without values is left out altogether.
        if (!sub[i].empty()) {
            json.key("sub").open_object();
            sub[i].write(json);
            json.close();
        }
        json.close();
    }
    json.close();
    return out + "\n";
}

std::optional<HistoryStretch> read_history_query(const Ring& ring, const Table& table, const HistoryQuery& query,
                                                 std::string& error) {
    const std::vector<std::string>& meters = table.meters();
    // A lone meter need not be named. With several, `meter` stays empty until meter= fills it, and
    // the check further down asks for it.
    std::optional<std::size_t> meter = meters.size() == 1 ? std::optional<std::size_t>(0) : std::nullopt;
    std::optional<double> from, to;
    std::size_t points = 1000;
    if (const std::optional<std::string_view> value = query.meter) {
        const auto found = std::find(meters.begin(), meters.end(), *value);
        const auto calc = std::find_if(table.calcs().begin(), table.calcs().end(),
                                       [&](const CalcColumn& column) { return column.name == *value; });
        // Meters come before calculated values, both in the search and in the index: with 2
        // meters, the second calculated value is 3.
        if (found != meters.end()) {
            meter = static_cast<std::size_t>(found - meters.begin());
        } else if (calc != table.calcs().end()) {
            meter = meters.size() + static_cast<std::size_t>(calc - table.calcs().begin());
        } else {
            error = "meter= takes the name of a meter or a calculated value of this run.";
            return {};
        }
    }
    for (const auto& [key, value, time] :
         {std::tuple("from", query.from, &from), std::tuple("to", query.to, &to)}) {
        if (value) {
            *time = query_number(*value);
            if (!*time) {
                error = std::string(key) + "= takes a time in Unix seconds.";
                return {};
            }
        }
    }
    if (query.points) {
        const std::optional<double> count = query_number(*query.points);
        // The range is checked before the cast to an unsigned whole number. "10.0" passes as 10,
        // "2.5" does not.
        if (!count || *count < 1 || *count > double(max_history_points) || *count != std::floor(*count)) {
            error = "points= takes a whole number from 1 to " + std::to_string(max_history_points) + ".";
            return {};
        }
        points = static_cast<std::size_t>(*count);
    }
    if (!meter) {
        error = "meter= names the meter: there are several.";
        return {};
    }
    if (!from) {
        // Without from=, the window starts at the oldest round held, or now when there is none.
        from = ring.last() == 0 ? unix_seconds(std::chrono::system_clock::now())
                                : unix_seconds(ring.time(ring.first()));
    }
    if (!to) {
        // Never before `from`: a from= later than the newest round gives a window of one instant
        // and not the error below.
        to = ring.last() == 0 ? *from : std::max(*from, unix_seconds(ring.time(ring.last())));
    }
    if (*to < *from) {
        error = "to= comes before from=.";
        return {};
    }
    return HistoryStretch{*meter, *from, *to, points};
}

// An empty string stands for a refused query, with the reason in `error`; a good answer ends in a
// newline at least.
std::string history_answer(const Ring& ring, const Minutes* minutes, const Table& table, const HistoryQuery& query,
                           std::string& error) {
    const std::optional<HistoryStretch> asked = read_history_query(ring, table, query, error);
    return asked ? history_json(ring, minutes, asked->meter, asked->from, asked->to, asked->points)
                 : std::string();
}

} // namespace appa_log
