/*
 * Holds the newest rounds in a ring and writes them out as JSON, as a history in time buckets and
 * as Prometheus metrics. Ring::push() gives each round the next number, and rows, notices and
 * newest readings are found by it, with 0 standing for none. The JSON writers append to a string
 * the caller owns and build on one another, from a row to a whole round. A history request is
 * checked by history_answer() before history_json() sorts the rounds into buckets. Current values
 * keep the digits the meter showed by moving the decimal point in text, while history figures are
 * computed as doubles.
 */
#include "live.h"

#include "appa/tables.h"
#include "appa/units.h"
#include "appa/watch.h"

#include <algorithm>
#include <tuple>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <span>

namespace appa_log {
namespace {

void append_quoted(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            // The cast matters where char is signed: bytes of UTF-8 text from 0x80 up would be
            // negative there and be escaped as control characters.
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

// Prometheus names one metric per quantity, in base units with a plural suffix; degrees Fahrenheit and
// percent become Celsius and a ratio, as its conventions ask (appa/units.h).
using Quantity = appa::BaseUnit;
constexpr std::span<const Quantity> quantities = appa::base_units;

std::string label_value(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

// Ten significant digits hide the rounding of binary fractions: 0.1 + 0.2 prints as 0.3.
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

// Samples are gathered first and written later, because one meter can add to several metrics while
// the text format wants the lines of a metric together.
struct Sample {
    const Quantity* quantity;
    std::string labels;
    std::string value;
};

const Quantity* quantity_of(std::string_view base_unit) {
    return appa::find_base_unit(base_unit);
}

// The value as its quantity's metric takes it.
std::string metric_value(const Quantity& quantity, std::string value) {
    // Where nothing is to be converted the text goes through as it is, so "5.000" keeps its zeros.
    // Otherwise it is computed: an offset of -32, times 5, divided by 9 turns 212 into 100.
    if (quantity.metric_offset == 0 && quantity.metric_times == 1 && quantity.metric_divisor == 1) {
        return value;
    }
    return number((std::strtod(value.c_str(), nullptr) + quantity.metric_offset) * quantity.metric_times /
                  quantity.metric_divisor);
}

// Adds nothing when the display shows no digits or when its base unit has no quantity that meters
// measure, so callers need not check first.
void add_sample(std::vector<Sample>& samples, const appa::Display& display, const std::string& shown_value,
                const std::string& meter, const std::string& function, std::string_view which) {
    const std::optional<BaseValue> base = base_value(display, shown_value);
    if (!base) {
        return;
    }
    if (const Quantity* quantity = quantity_of(base->unit); quantity != nullptr && quantity->of_meters) {
        samples.push_back({quantity,
                           "{meter=\"" + label_value(meter) + "\",function=\"" + label_value(function) +
                               "\",display=\"" + std::string(which) + "\"}",
                           metric_value(*quantity, base->number)});
    }
}

// A bucket's figures over values of one function: DC V and AC V are not one series.
struct Figures {
    std::uint64_t count = 0;
    double min = 0, max = 0, sum = 0;
    // A view only: the text belongs to the unit tables or to the calculated values' texts and has
    // to outlive the figures.
    std::string_view unit;
    // A copy, since the displayed reading it comes from lasts for just one pass of
    // history_json()'s loop.
    std::string function;

    void add(double value, std::string_view of, const std::string& in) {
        // Another unit or function starts the figures over, so a bucket tells of the values since
        // its last change: 1 V, 2 V and then 5 A leave a count of 1.
        if (of != unit || in != function) {
            *this = Figures{};
            unit = of;
            function = in;
        }
        // The first value sets both bounds; compared with the initial 0, a bucket of positive
        // values would report a minimum of 0.
        min = count == 0 ? value : std::min(min, value);
        max = count == 0 ? value : std::max(max, value);
        sum += value;
        ++count;
    }
    void append(std::string& out) const {
        out += "\"count\":" + std::to_string(count);
        // An empty bucket writes its count alone, which avoids a mean of 0 / 0.
        if (count > 0) {
            out += ",\"min\":" + number(min) + ",\"max\":" + number(max) +
                   ",\"mean\":" + number(sum / double(count)) + ",\"unit\":";
            append_quoted(out, unit);
            out += ",\"function\":";
            append_quoted(out, function);
        }
    }
};

double unix_seconds(std::chrono::system_clock::time_point time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// Begins each part with a comma, so it has to follow at least one member of an object that is
// still open. A table without calculated values and alarms adds nothing.
void append_calc_json(std::string& out, const Round& round, const Table& table) {
    if (!table.calcs().empty()) {
        out += ",\"calcs\":{";
        for (std::size_t i = 0; i < table.calcs().size(); ++i) {
            const CalcColumn& column = table.calcs()[i];
            // A round that holds fewer values than the table has columns gets an empty one, so
            // each column still appears in the answer.
            const CalcValue calc = i < round.calcs.size() ? round.calcs[i] : CalcValue{};
            // The text counts as a unit only beside a value; without one it may hold something
            // else, such as the status word that RowReader puts there.
            const std::string unit = calc.has_value() && calc.text != nullptr ? *calc.text : std::string();
            out += i == 0 ? "" : ",";
            append_quoted(out, column.name);
            out += ":{\"meter\":";
            append_quoted(out, column.name);
            out += ",\"expression\":";
            append_quoted(out, column.expression);
            const std::string value = calc_number(calc);
            out += ",\"value\":";
            append_quoted(out, value);
            // The same digits appear twice, quoted as "value" and bare as "value_base". A missing
            // value gives "" and null, as a bare empty number would not be JSON.
            out += ",\"value_base\":" + (value.empty() ? std::string("null") : value) + ",\"unit\":";
            append_quoted(out, unit);
            out += ",\"base_unit\":";
            append_quoted(out, unit);
            out += ",\"status\":";
            append_quoted(out, calc_status(calc));
            out += "}";
        }
        out += "}";
    }
    if (!table.alarms().empty()) {
        out += ",\"alarms\":[";
        for (std::size_t i = 0; i < table.alarms().size(); ++i) {
            if ((round.alarms >> i) & 1u) {
                // Cleared alarms are skipped, so the index cannot tell which name is the first
                // written; the open bracket at the end can.
                out += out.back() == '[' ? "" : ",";
                append_quoted(out, table.alarms()[i].name);
            }
        }
        out += "]";
    }
}

} // namespace

// Prometheus's text format takes one HELP and one TYPE line per metric, ahead of its samples.
// Callers therefore write this once per name and keep that name's samples directly below.
void append_metric(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}


double base_number(const appa::Display& display) {
    double value = display.count;
    // The value is count * 10^(power - decimals), reached in single steps; at most one of the two
    // loops runs. A count of 12003 with 3 decimals and a unit of power -3 is divided six times, to
    // 0.012003.
    for (int i = display.decimals - appa::unit_power(display.unit); i > 0; --i) {
        value /= 10;
    }
    for (int i = display.decimals - appa::unit_power(display.unit); i < 0; ++i) {
        value *= 10;
    }
    return value;
}

std::string_view alarm_state_text(bool raised) {
    return appa::watch::change_text(raised ? appa::watch::AlarmRules::Change::raised
                                           : appa::watch::AlarmRules::Change::cleared);
}

// Picks the narrowest step whose buckets from `from` to `to` number no more than `points`. One
// hour from 0 with 1000 points takes 5 s: 2 s would need 1801 buckets, 5 s needs 721.
double history_step(double from, double to, std::size_t points) {
    constexpr double minute = 60, hour = 3600, day = 86400;
    constexpr double steps[] = {0.5,         1,      2,          5,          10,          15,
                                30,          minute, 2 * minute, 5 * minute, 10 * minute, 15 * minute,
                                30 * minute, hour,   2 * hour,   3 * hour,   6 * hour,    12 * hour};
    // Aligned to its width, the grid may need one bucket more than the span does.
    const auto fits = [&](double step) {
        // Counts the grid cells touched, not the length: from 0.9 to 2.1 with a step of 1 touches
        // 0, 1 and 2, which is 3 buckets for 1.2 s.
        return std::floor(to / step) - std::floor(from / step) + 1 <=
               double(std::max<std::size_t>(points, 1));
    };
    for (double step : steps) {
        if (fits(step)) {
            return step;
        }
    }
    // Beyond twelve hours the step grows by whole days, so buckets start at midnight UTC, as the
    // grid is counted from the Unix epoch.
    double step = day;
    while (!fits(step)) {
        step += day;
    }
    return step;
}

// Needs `from` no later than `to`, which history_answer() checks, as the number of buckets is
// worked out from their difference. `meter` counts the meters first and the calculated values
// after them.
std::string history_json(const Ring& ring, std::size_t meter, double from, double to, std::size_t points) {
    const double step = history_step(from, to, points);
    // The first bucket may begin before `from`, since it starts at a multiple of the step: 103
    // with a step of 5 begins at 100.
    const double first_start = std::floor(from / step) * step;
    const std::size_t buckets = static_cast<std::size_t>(std::floor(to / step) - std::floor(from / step) + 1);
    std::vector<Figures> main(buckets), sub(buckets);
    // Remembers which buckets ever got a sub value, so that the others leave out "sub" instead of
    // writing it with a count of 0.
    std::vector<bool> has_sub(buckets);
    const auto since = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(from)));
    for (std::uint64_t seq = ring.first_at_or_after(since); seq <= ring.last(); ++seq) {
        const Round& round = ring.at(seq);
        const double time = unix_seconds(round.time);
        // Rounds are held in time order, so none after this one can fall within the span.
        if (time > to) {
            break;
        }
        // The cast above cuts off what the clock cannot hold, so the search may begin a little
        // before `from`; this comparison settles the border.
        if (time < from) {
            continue;
        }
        if (meter >= round.rows.size()) {
            // An index past the meters picks a calculated value: with 2 meters, index 3 is the
            // second one. Rounds where it has no value add nothing.
            const std::size_t calc = meter - round.rows.size();
            if (calc < round.calcs.size() && round.calcs[calc].has_value()) {
                const std::size_t bucket =
                    std::min(buckets - 1, static_cast<std::size_t>((time - first_start) / step));
                main[bucket].add(round.calcs[calc].value, *round.calcs[calc].text, std::string());
            }
            continue;
        }
        if (!round.rows[meter].reading) {
            continue;
        }
        const Row& row = round.rows[meter];
        const std::size_t bucket =
            std::min(buckets - 1, static_cast<std::size_t>((time - first_start) / step));
        const appa::DisplayedReading shown = appa::displayed(*row.reading, appa::Symbols::ascii);
        // Overloads, blank displays and annotated values stay out of the figures, as their digits
        // would distort the minimum, maximum and mean. The number itself comes from the reading,
        // not from the shown text.
        if (!shown.main.overload && !shown.main.value.empty() && shown.annotation.empty()) {
            main[bucket].add(base_number(row.reading->main), appa::base_unit_text(row.reading->main.unit),
                             shown.function);
        }
        // Judged apart from the main display, so an overload or an annotation there does not drop
        // the sub display's digits.
        if (shown.sub && !shown.sub->overload && !shown.sub->value.empty()) {
            has_sub[bucket] = true;
            sub[bucket].add(base_number(row.reading->sub), appa::base_unit_text(row.reading->sub.unit),
                            shown.sub_function);
        }
    }
    std::string out = "[";
    for (std::size_t i = 0; i < buckets; ++i) {
        out += i == 0 ? "{\"start\":" : ",\n{\"start\":";
        // Starts are whole multiples of half a second.
        char start[32];
        std::snprintf(start, sizeof start, "%.1f", first_start + double(i) * step);
        std::string text = start;
        // Whole seconds lose the ".0" while halves keep ".5", so the start reads as a plain
        // integer for steps of a second or more.
        if (text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0) {
            text.resize(text.size() - 2);
        }
        out += text + ",";
        // The figures are written into an object left open, which lets "sub" join it before the
        // closing brace.
        main[i].append(out);
        if (has_sub[i]) {
            out += ",\"sub\":{";
            sub[i].append(out);
            out += "}";
        }
        out += "}";
    }
    return out + "]\n";
}

namespace {

// Accepts digits with an optional leading minus and at most one point; an exponent, a plus sign or
// a space gives nothing.
std::optional<double> query_number(std::string_view text) {
    // Unix seconds, with or without a fraction, as the page sends them; read alike in every locale.
    double value = 0;
    // Holds 0 until the point, then the weight of the last place read. In "12.5" the point sets it
    // to 1, the 5 lowers it to 0.1, and the value becomes 12 + 0.5.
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
    // Refuses a text without a digit, such as "" or "-", and one longer than 32 characters.
    if (!digits || text.size() > 32) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

} // namespace

// Returns the history, or an empty string with the reason in `error`. An answer without rounds
// still has its brackets and buckets, so an empty result always means a refusal.
std::string history_answer(const Ring& ring, const Table& table, const HistoryQuery& query, std::string& error) {
    const std::vector<std::string>& meters = table.meters();
    // A single meter needs no name. With several it stays unset, and the request is refused below
    // unless it names one.
    std::optional<std::size_t> meter = meters.size() == 1 ? std::optional<std::size_t>(0) : std::nullopt;
    std::optional<double> from, to;
    std::size_t points = 1000;
    if (const std::optional<std::string_view> value = query.meter) {
        const auto found = std::find(meters.begin(), meters.end(), *value);
        const auto calc = std::find_if(table.calcs().begin(), table.calcs().end(),
                                       [&](const CalcColumn& column) { return column.name == *value; });
        // Meters are asked first, so a meter wins over a calculated value of the same name.
        if (found != meters.end()) {
            meter = static_cast<std::size_t>(found - meters.begin());
        } else if (calc != table.calcs().end()) {
            // Past the meters, the way history_json() reads the index: with 2 meters the first
            // calculated value is 2.
            meter = meters.size() + static_cast<std::size_t>(calc - table.calcs().begin());
        } else {
            error = "meter= takes the name of a meter or a calculated value of this run.";
            return {};
        }
    }
    for (const auto& [key, value, time] : {std::tuple("from", query.from, &from), std::tuple("to", query.to, &to)}) {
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
        // The limits are tested before the cast to an integer, and comparing with the rounded-down
        // number refuses 2.5.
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
    // Without from= the history begins at the oldest round still held, or now while there is none,
    // since at() needs a round to look up.
    if (!from) {
        from = ring.last() == 0 ? unix_seconds(std::chrono::system_clock::now())
                                : unix_seconds(ring.at(ring.first()).time);
    }
    // Without to= it ends at the newest round, but not before `from`: a later `from` then gives
    // one empty bucket instead of an error.
    if (!to) {
        to = ring.last() == 0 ? *from : std::max(*from, unix_seconds(ring.at(ring.last()).time));
    }
    // Only a to= from the query can fail here. The check also protects history_json(), whose
    // number of buckets would otherwise come out wrong.
    if (*to < *from) {
        error = "to= comes before from=.";
        return {};
    }
    return history_json(ring, *meter, *from, *to, points);
}

// Ports belong to meters by index, and a meter without one gets "". "record_when" appears only
// when a condition is set. config_answer() relies on the text ending with the object's closing
// brace.
std::string config_json(const Table& table, const std::vector<std::string>& ports, double interval,
                        std::string_view record_when) {
    std::string out = "{\"meters\":[";
    for (std::size_t i = 0; i < table.meters().size(); ++i) {
        out += i == 0 ? "{\"name\":" : ",{\"name\":";
        append_quoted(out, table.meters()[i]);
        out += ",\"port\":";
        append_quoted(out, i < ports.size() ? ports[i] : "");
        out += "}";
    }
    out += "],\"interval\":" + number(interval) + ",\"prefixed_units\":[";
    for (const Quantity& unit : quantities) {
        if (unit.prefixed) {
            out += out.back() == '[' ? "" : ",";
            append_quoted(out, unit.name);
        }
    }
    out += "]";
    if (!record_when.empty()) {
        out += ",\"record_when\":";
        append_quoted(out, record_when);
    }
    return out + "}\n";
}

std::string config_answer(const std::string& config, const Table& table, const Ring& ring) {
    // With nothing to add, the prepared text goes out as it stands.
    if ((table.calcs().empty() && table.alarms().empty()) || config.size() < 2) {
        return config;
    }
    // Cuts off the last brace and the line feed after it, which reopens the object for the two
    // lists below; the return closes it again.
    std::string out = config.substr(0, config.rfind('}'));
    out += ",\"calcs\":[";
    for (std::size_t i = 0; i < table.calcs().size(); ++i) {
        out += i == 0 ? "{\"name\":" : ",{\"name\":";
        append_quoted(out, table.calcs()[i].name);
        out += ",\"expression\":";
        append_quoted(out, table.calcs()[i].expression);
        out += ",\"unit\":";
        // A unit is known only once a calculated value has come, so it is asked for with each
        // answer and is "" until then.
        const std::string* unit = ring.calc_unit(i);
        append_quoted(out, unit != nullptr ? *unit : "");
        out += "}";
    }
    out += "],\"alarms\":[";
    for (std::size_t i = 0; i < table.alarms().size(); ++i) {
        out += i == 0 ? "{\"name\":" : ",{\"name\":";
        append_quoted(out, table.alarms()[i].name);
        out += ",\"condition\":";
        append_quoted(out, table.alarms()[i].condition);
        out += "}";
    }
    return out + "]}\n";
}

// Stores a round, overwriting the oldest once the ring is full, and updates what is known per
// meter, calculated value and alarm. The round gets its number partway through, and the steps
// after that use it.
void Ring::push(const Round& round, const std::vector<AlarmNotice>& notices) {
    if (rounds_.size() < capacity_) {
        // Grown in steps that end at the capacity, never past it.
        if (rounds_.size() == rounds_.capacity()) {
            // Doubles from 1024 until the limit: a capacity of 3000 is reached by way of 1024,
            // 2048 and 3000, so a large ring takes its memory only as rounds arrive.
            rounds_.reserve(std::min(capacity_, std::max<std::size_t>(1024, rounds_.size() * 2)));
        }
        rounds_.push_back(round);
    } else {
        // Before the increment last_ points at the oldest slot: with a capacity of 4, round 5 goes
        // to 4 % 4 = 0, over round 1.
        rounds_[last_ % capacity_] = round;
    }
    ++last_;
    // The list only grows, and new entries are 0, which newest_reading() takes as no reading yet.
    last_reading_.resize(std::max(last_reading_.size(), round.rows.size()));
    for (std::size_t i = 0; i < round.rows.size(); ++i) {
        if (round.rows[i].reading) {
            last_reading_[i] = last_;
        }
    }
    calc_units_.resize(std::max(calc_units_.size(), round.calcs.size()));
    for (std::size_t i = 0; i < round.calcs.size(); ++i) {
        // A round without a value leaves the former unit in place, so calc_unit() still answers
        // while the calculation gives nothing. Only the pointer is kept, so the text must live as
        // long as the ring.
        if (round.calcs[i].has_value()) {
            calc_units_[i] = round.calcs[i].text;
        }
    }
    // Notices go when their round is overwritten. first() already reckons with the round just
    // stored, so this has to come after the increment.
    while (!notices_.empty() && notices_.front().first < first()) {
        notices_.pop_front();
    }
    for (const AlarmNotice& notice : notices) {
        // Added under rising numbers, which keeps the list sorted for the binary search in
        // notices().
        notices_.emplace_back(last_, notice);
        alarms_.resize(std::max(alarms_.size(), notice.alarm + 1));
        // The state is kept apart from the notices, so whether an alarm is raised and how often
        // stays known after its notices are dropped.
        AlarmState& state = alarms_[notice.alarm];
        state.raised = notice.raised;
        state.latest = notice;
        state.times_raised += notice.raised ? 1 : 0;
    }
}

// Finds the first notice of the round by binary search and takes those that follow with the same
// number. The pointers lead into the ring, and a later push() may drop what they point to.
std::vector<const AlarmNotice*> Ring::notices(std::uint64_t seq) const {
    std::vector<const AlarmNotice*> found;
    const auto from = std::lower_bound(notices_.begin(), notices_.end(), seq,
                                       [](const auto& entry, std::uint64_t at) { return entry.first < at; });
    for (auto entry = from; entry != notices_.end() && entry->first == seq; ++entry) {
        found.push_back(&entry->second);
    }
    return found;
}

// An alarm that has not given a notice yet has no entry and gets a default state.
AlarmState Ring::alarm(std::size_t alarm) const {
    return alarm < alarms_.size() ? alarms_[alarm] : AlarmState{};
}

// Null for a calculated value that has had no value since the ring was made.
const std::string* Ring::calc_unit(std::size_t calc) const {
    return calc < calc_units_.size() ? calc_units_[calc] : nullptr;
}

// Gives last() + 1 when each round held is earlier than `time`, so a loop up to last() then does
// nothing.
std::uint64_t Ring::first_at_or_after(std::chrono::system_clock::time_point time) const {
    // Rounds are held in the order of their times.
    std::uint64_t low = first();
    std::uint64_t high = last() + 1;
    while (low < high) {
        // The middle stays below `high`, so at() is not asked for last() + 1, which no round has.
        const std::uint64_t middle = low + (high - low) / 2;
        if (at(middle).time < time) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

const Row* Ring::newest_reading(std::size_t meter) const {
    if (meter >= last_reading_.size()) {
        return nullptr;
    }
    const std::uint64_t seq = last_reading_[meter];
    // Null when the meter has not given a reading or its newest one has been overwritten. The row
    // belongs to the ring, so the pointer should not be kept across a push().
    return seq != 0 && seq >= first() ? &at(seq).rows[meter] : nullptr;
}

// The shown text serves only to tell whether the display has digits; the number is made from the
// count. Working in text keeps the meter's resolution, which a double would lose.
std::optional<BaseValue> base_value(const appa::Display& display, const std::string& shown_value) {
    if (shown_value.empty()) {
        return std::nullopt;
    }
    BaseValue base{{}, std::string(appa::base_unit_text(display.unit))};
    // The places left after moving to the base unit: 3 decimals in a unit of power -3 become 6, so
    // a count of 12003 is 0.012003.
    const int decimals = display.decimals - appa::unit_power(display.unit);
    if (decimals >= 0) {
        base.number = appa::value_text(display.count, static_cast<std::uint8_t>(decimals));
    } else {
        base.number = std::to_string(display.count);
        // Fewer than no decimals means zeros at the end: a count of 470 with 2 decimals and power
        // 6 gets four, 4700000. Zero stays "0", as "00000" is no JSON number.
        if (display.count != 0) {
            base.number.append(static_cast<std::size_t>(-decimals), '0');
        }
    }
    return base;
}

// Writes a row as one complete object. The fields go out as strings, and the main and sub values
// are followed by a bare number in base units. append_row_json() relies on the closing brace being
// the last character.
void append_json(std::string& out, const Row& row, std::uint64_t seq, std::string_view meter) {
    out += "{\"seq\":";
    out += std::to_string(seq);
    out += ",\"meter\":";
    append_quoted(out, meter);
    for (const Field& field : row_fields(row)) {
        out += ',';
        append_quoted(out, field.name);
        out += ':';
        append_quoted(out, field.value);
        // A row without a reading has no display to convert, so its base fields are left out
        // altogether; a reading with a blank display has them as null and "".
        if (!row.reading || (field.name != "value" && field.name != "sub_value")) {
            continue;
        }
        const bool main = field.name == "value";
        const std::optional<BaseValue> base =
            base_value(main ? row.reading->main : row.reading->sub, field.value);
        out += main ? ",\"value_base\":" : ",\"sub_value_base\":";
        out += base ? base->number : "null";
        out += main ? ",\"base_unit\":" : ",\"sub_base_unit\":";
        append_quoted(out, base ? base->unit : "");
    }
    out += ",\"readings\":" + std::to_string(row.readings) +
           ",\"bad_checksums\":" + std::to_string(row.bad_checksums) +
           ",\"cut_short\":" + std::to_string(row.cut_short) + "}";
}

void append_row_json(std::string& out, const Round& round, std::size_t meter, std::uint64_t seq,
                     const Table& table) {
    append_json(out, round.rows[meter], seq, table.meters()[meter]);
    if (!table.calcs().empty() || !table.alarms().empty()) {
        // Takes away the closing brace so that calculated values and alarms can join the row's
        // object, then puts it back.
        out.pop_back();
        append_calc_json(out, round, table);
        out += '}';
    }
}

void append_alarm_json(std::string& out, const AlarmNotice& notice, const Table& table) {
    out += "{\"time\":";
    append_quoted(out, iso_time(notice.time));
    out += ",\"alarm\":";
    // An alarm number beyond the table gives an empty name and condition instead of reading past
    // the list's end.
    append_quoted(out, notice.alarm < table.alarms().size() ? table.alarms()[notice.alarm].name : "");
    out += ",\"state\":";
    append_quoted(out, alarm_state_text(notice.raised));
    out += ",\"condition\":";
    append_quoted(out, notice.alarm < table.alarms().size() ? table.alarms()[notice.alarm].condition : "");
    out += ",\"value\":";
    append_quoted(out, notice.value);
    out += '}';
}

// Lists each alarm of the table, with or without notices so far; one without has "" for "since"
// and "value". The value is that of the latest change, not of the newest round.
std::string alarms_json(const Ring& ring, const Table& table) {
    std::string out = "[";
    for (std::size_t i = 0; i < table.alarms().size(); ++i) {
        const AlarmState state = ring.alarm(i);
        out += i == 0 ? "{\"alarm\":" : ",\n{\"alarm\":";
        append_quoted(out, table.alarms()[i].name);
        out += ",\"condition\":";
        append_quoted(out, table.alarms()[i].condition);
        out += ",\"state\":";
        append_quoted(out, alarm_state_text(state.raised));
        out += ",\"since\":";
        append_quoted(out, state.latest ? iso_time(state.latest->time) : "");
        out += ",\"value\":";
        append_quoted(out, state.latest ? state.latest->value : "");
        out += '}';
    }
    return out + "]\n";
}

void append_round_json(std::string& out, const Round& round, std::uint64_t seq, const Table& table) {
    const std::vector<std::string>& meters = table.meters();
    // With one meter the round is that meter's flat row. With several, the rows go under "meters"
    // by name, and calculated values and alarms are written once for the round.
    if (round.rows.size() == 1) {
        append_row_json(out, round, 0, seq, table);
        return;
    }
    out += "{\"seq\":" + std::to_string(seq) + ",\"time\":";
    append_quoted(out, iso_time(round.time));
    out += ",\"meters\":{";
    for (std::size_t i = 0; i < round.rows.size(); ++i) {
        out += i == 0 ? "" : ",";
        append_quoted(out, meters[i]);
        out += ':';
        append_json(out, round.rows[i], seq, meters[i]);
    }
    out += "}";
    append_calc_json(out, round, table);
    out += "}";
}

// Describes the newest round, apart from the alarm states and the reading ages, which the ring
// keeps over many rounds. Before the first round there are no measured values, and the counters
// read 0.
std::string metrics_text(const Ring& ring, const Table& table, std::chrono::system_clock::time_point now) {
    std::string out;
    const Round* newest = ring.last() == 0 ? nullptr : &ring.at(ring.last());
    const std::vector<std::string>& meters = table.meters();
    const auto row_of = [&](std::size_t meter) {
        return newest != nullptr && meter < newest->rows.size() ? &newest->rows[meter] : nullptr;
    };
    const auto meter_label = [&](std::size_t meter) {
        return "meter=\"" + label_value(meters[meter]) + "\"";
    };

    // The quantities measured now: the main value while live, the sub display's while it shows digits.
    std::vector<Sample> samples;
    for (std::size_t meter = 0; meter < meters.size(); ++meter) {
        const Row* row = row_of(meter);
        if (row == nullptr || !row->reading) {
            continue;
        }
        const std::vector<Field> fields = row_fields(*row);
        // The fields begin with the time, so 1 is the function, 2 the main value and 6 the sub
        // value. A change to the order in row_fields() has to be followed here.
        const std::string& function = fields[1].value;
        if (live_value(*row)) {
            add_sample(samples, row->reading->main, fields[2].value, meters[meter], function, "main");
        }
        add_sample(samples, row->reading->sub, fields[6].value, meters[meter], function, "sub");
    }
    // A calculated value as the gauge of its quantity, or as a value of its unit where none fits.
    std::string plain;
    for (std::size_t calc = 0;
         newest != nullptr && calc < table.calcs().size() && calc < newest->calcs.size(); ++calc) {
        const CalcValue& value = newest->calcs[calc];
        if (!value.has_value()) {
            continue;
        }
        // Left without its closing brace, because the unit is added as another label when no
        // quantity fits.
        const std::string label = "{meter=\"" + label_value(table.calcs()[calc].name) + "\"";
        if (const Quantity* quantity = quantity_of(*value.text)) {
            samples.push_back({quantity, label + "}", metric_value(*quantity, calc_number(value))});
        } else {
            plain += "appa_value" + label + ",unit=\"" + label_value(*value.text) + "\"} " +
                     calc_number(value) + "\n";
        }
    }
    for (const Quantity& quantity : quantities) {
        if (&quantity != quantities.data() && (&quantity)[-1].metric == quantity.metric) {
            continue; // Fahrenheit shares Celsius's metric, listed just before it
        }
        bool described = false;
        for (const Sample& sample : samples) {
            // Compared by metric name and not by pointer, so samples of two units that share a
            // metric come out under the one heading.
            if (sample.quantity->metric != quantity.metric) {
                continue;
            }
            // The heading waits for the first sample, so a quantity that nothing measures now does
            // not appear.
            if (!described) {
                append_metric(out, quantity.metric, "gauge",
                              !quantity.of_meters
                                  ? "A calculated value's " + std::string(quantity.quantity) + "."
                                  : "The meter's " + std::string(quantity.quantity) +
                                        " on the main or sub display" +
                                        (table.calcs().empty() ? "." : ", or a calculated value's."));
                described = true;
            }
            out += std::string(quantity.metric) + sample.labels + ' ' + sample.value + '\n';
        }
    }
    if (!plain.empty()) {
        append_metric(out, "appa_value", "gauge", "A calculated value of a unit no quantity above has.");
        out += plain;
    }
    if (!table.alarms().empty()) {
        append_metric(out, "appa_alarm", "gauge", "1 while the alarm is raised, 0 otherwise.");
        for (std::size_t alarm = 0; alarm < table.alarms().size(); ++alarm) {
            out += "appa_alarm{alarm=\"" + label_value(table.alarms()[alarm].name) + "\"} " +
                   (ring.alarm(alarm).raised ? "1" : "0") + "\n";
        }
        append_metric(out, "appa_alarms_raised_total", "counter",
                      "Times the alarm was raised since the start.");
        // A second pass over the alarms, since the samples of one metric must not be mixed with
        // those of the other.
        for (std::size_t alarm = 0; alarm < table.alarms().size(); ++alarm) {
            out += "appa_alarms_raised_total{alarm=\"" + label_value(table.alarms()[alarm].name) + "\"} " +
                   std::to_string(ring.alarm(alarm).times_raised) + "\n";
        }
    }

    bool aged = false;
    for (std::size_t meter = 0; meter < meters.size(); ++meter) {
        // The newest reading may be older than the newest round, so the age goes on growing while
        // a meter stays silent. A meter without a reading in the ring gets no line.
        if (const Row* reading = ring.newest_reading(meter)) {
            if (!aged) {
                append_metric(out, "appa_reading_age_seconds", "gauge",
                              "Seconds since the newest reading came.");
                aged = true;
            }
            out += "appa_reading_age_seconds{" + meter_label(meter) + "} " +
                   number(std::chrono::duration<double>(now - reading->time).count()) + "\n";
        }
    }
    append_metric(out, "appa_readings_total", "counter", "Readings the meter answered with since the start.");
    for (std::size_t meter = 0; meter < meters.size(); ++meter) {
        const Row* row = row_of(meter);
        // The count carried by the newest row, or 0 before the first round.
        out += "appa_readings_total{" + meter_label(meter) + "} " + std::to_string(row ? row->readings : 0) +
               "\n";
    }
    append_metric(out, "appa_bad_answers_total", "counter",
                  "Answers that were no reading, by what was wrong with them.");
    for (std::size_t meter = 0; meter < meters.size(); ++meter) {
        const Row* row = row_of(meter);
        out += "appa_bad_answers_total{" + meter_label(meter) + ",kind=\"bad checksum\"} " +
               std::to_string(row ? row->bad_checksums : 0) + "\nappa_bad_answers_total{" +
               meter_label(meter) + ",kind=\"cut short\"} " + std::to_string(row ? row->cut_short : 0) + "\n";
    }
    append_metric(out, "appa_status", "gauge", "1 for the status of the newest row, 0 for the others.");
    for (std::size_t meter = 0; meter < meters.size(); ++meter) {
        const Row* row = row_of(meter);
        for (const StatusWord& entry : status_words()) {
            // Each status is written for each meter, so one that ends falls to 0 instead of
            // vanishing, and a graph shows the change.
            out += "appa_status{" + meter_label(meter) + ",status=\"" + std::string(entry.word) + "\"} " +
                   (row && row->status == entry.status ? "1" : "0") + "\n";
        }
    }
    return out;
}

// Lists the status words with what a display should show for each, so a client need not keep its
// own table.
std::string statuses_json() {
    std::string out = "[";
    for (const StatusWord& entry : status_words()) {
        // Only the opening bracket is there before the first entry, so a length of 1 tells that no
        // comma is due.
        out += out.size() == 1 ? "{\"status\":" : ",\n{\"status\":";
        append_quoted(out, entry.word);
        out += ",\"shows\":";
        switch (entry.shows) {
        case Shows::digits:
            out += "\"digits\"";
            break;
        case Shows::status:
            out += "\"status\"";
            break;
        case Shows::annotation:
            out += "\"annotation\"";
            break;
        case Shows::nothing:
            out += "\"nothing\"";
            break;
        }
        out += ",\"meaning\":";
        append_quoted(out, entry.meaning);
        out += '}';
    }
    return out + "]\n";
}

} // namespace appa_log
