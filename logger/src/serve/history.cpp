#include "history.h"

#include "json.h"

#include "appa/tables.h"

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

    void add(double value, std::string_view of, const std::string& in) {
        if (of != unit || in != function) {
            *this = Figures{};
            unit = of;
            function = in;
        }
        min = count == 0 ? value : std::min(min, value);
        max = count == 0 ? value : std::max(max, value);
        sum += value;
        ++count;
    }
    void write(Json& json) const {
        json.key("count").number(count);
        if (count > 0) {
            json.key("min").number(figure(min)).key("max").number(figure(max));
            json.key("mean").number(figure(sum / double(count)));
            json.member("unit", unit).member("function", function);
        }
    }
};

double unix_seconds(std::chrono::system_clock::time_point time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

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
    double step = day;
    while (!fits(step)) {
        step += day;
    }
    return step;
}

std::string history_json(const Ring& ring, std::size_t meter, double from, double to, std::size_t points) {
    const double step = history_step(from, to, points);
    const double first_start = std::floor(from / step) * step;
    const std::size_t buckets = static_cast<std::size_t>(std::floor(to / step) - std::floor(from / step) + 1);
    std::vector<Figures> main(buckets), sub(buckets);
    std::vector<bool> has_sub(buckets);
    const auto since = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(from)));
    for (std::uint64_t seq = ring.first_at_or_after(since); seq <= ring.last(); ++seq) {
        const double time = unix_seconds(ring.time(seq));
        if (time > to) {
            break;
        }
        if (time < from) {
            continue;
        }
        const std::size_t bucket =
            std::min(buckets - 1, static_cast<std::size_t>((time - first_start) / step));
        const std::size_t rows = ring.rows(seq);
        if (meter >= rows) {
            const CalcValues calcs = ring.calcs(seq);
            const std::size_t calc = meter - rows;
            if (calc < calcs.size() && calcs[calc].has_value()) {
                main[bucket].add(calcs[calc].value, *calcs[calc].text, std::string());
            }
            continue;
        }
        const std::optional<appa::Reading> reading = ring.reading(seq, meter);
        if (!reading) {
            continue;
        }
        const appa::DisplayedReading shown = appa::displayed(*reading, appa::Symbols::ascii);
        if (!shown.main.overload && !shown.main.value.empty() && shown.annotation.empty()) {
            main[bucket].add(base_number(reading->main), appa::base_unit_text(reading->main.unit),
                             shown.function);
        }
        if (shown.sub && !shown.sub->overload && !shown.sub->value.empty()) {
            has_sub[bucket] = true;
            sub[bucket].add(base_number(reading->sub), appa::base_unit_text(reading->sub.unit),
                            shown.sub_function);
        }
    }
    std::string out;
    Json json(out);
    json.open_array(Json::Layout::lines);
    for (std::size_t i = 0; i < buckets; ++i) {
        // Starts are whole multiples of half a second.
        char start[32];
        std::snprintf(start, sizeof start, "%.1f", first_start + double(i) * step);
        std::string_view text = start;
        if (text.size() > 2 && text.substr(text.size() - 2) == ".0") {
            text.remove_suffix(2);
        }
        json.open_object().key("start").number(text);
        main[i].write(json);
        if (has_sub[i]) {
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
    std::optional<std::size_t> meter = meters.size() == 1 ? std::optional<std::size_t>(0) : std::nullopt;
    std::optional<double> from, to;
    std::size_t points = 1000;
    if (const std::optional<std::string_view> value = query.meter) {
        const auto found = std::find(meters.begin(), meters.end(), *value);
        const auto calc = std::find_if(table.calcs().begin(), table.calcs().end(),
                                       [&](const CalcColumn& column) { return column.name == *value; });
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
        from = ring.last() == 0 ? unix_seconds(std::chrono::system_clock::now())
                                : unix_seconds(ring.time(ring.first()));
    }
    if (!to) {
        to = ring.last() == 0 ? *from : std::max(*from, unix_seconds(ring.time(ring.last())));
    }
    if (*to < *from) {
        error = "to= comes before from=.";
        return {};
    }
    return HistoryStretch{*meter, *from, *to, points};
}

std::string history_answer(const Ring& ring, const Table& table, const HistoryQuery& query, std::string& error) {
    const std::optional<HistoryStretch> asked = read_history_query(ring, table, query, error);
    return asked ? history_json(ring, asked->meter, asked->from, asked->to, asked->points) : std::string();
}

} // namespace appa_log
