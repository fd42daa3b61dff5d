/*
 * Writes the newest round and the ring's running state as Prometheus text. The format wants the
 * lines of one metric together under one header, while the readings come meter by meter, so
 * metrics_text first gathers samples from the displays and the calculated values, and then walks
 * the quantities and prints the samples of each. Alarms, reading ages, counters and statuses
 * follow, each metric in a loop of its own for the same reason.
 */
#include "metrics.h"

#include "json.h"
#include "round_json.h"

#include "appa/tables.h"
#include "appa/units.h"

#include <cstdlib>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace appa_log {
namespace {

// Prometheus names one metric per quantity, in base units with a plural suffix; degrees Fahrenheit and
// percent become Celsius and a ratio, as its conventions ask (appa/units.h).
using Quantity = appa::BaseUnit;
constexpr std::span<const Quantity> quantities = appa::base_units;

// Escapes the three characters that the text format reserves inside a quoted label value:
// backslash, double quote and line feed. A name such as a"b comes out as a\"b.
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

// One line of output before its metric's name is put in front. `labels` holds its own braces and
// `value` its final text, so that printing only joins them.
struct Sample {
    const Quantity* quantity;
    std::string labels;
    std::string value;
};

const Quantity* quantity_of(std::string_view base_unit) {
    return appa::find_base_unit(base_unit);
}

// The value as its quantity's metric takes it: its text as it is, or its number converted.
std::string metric_value(const Quantity& quantity, std::string text, double number) {
    // A quantity that needs no conversion keeps its text, and with it the digits as shown; going
    // through the number would drop trailing zeros.
    if (quantity.metric_offset == 0 && quantity.metric_times == 1 && quantity.metric_divisor == 1) {
        return text;
    }
    // The offset goes in before the scaling, which is the order Fahrenheit needs: with an offset
    // of -32, times 5 and divided by 9, 212 gives 100.
    return figure((number + quantity.metric_offset) * quantity.metric_times / quantity.metric_divisor);
}

// Adds one display's value, or nothing when `shown_value` is empty or its unit belongs to no
// quantity that meters measure. `which` goes into the label unescaped, so it has to be plain text
// such as "main".
void add_sample(std::vector<Sample>& samples, const appa::Display& display, std::string_view shown_value,
                const std::string& meter, std::string_view function, std::string_view which) {
    const std::optional<BaseValue> base = base_value(display, shown_value);
    if (!base) {
        return;
    }
    if (const Quantity* quantity = quantity_of(base->unit); quantity != nullptr && quantity->of_meters) {
        samples.push_back({quantity,
                           "{meter=\"" + label_value(meter) + "\",function=\"" + label_value(function) +
                               "\",display=\"" + std::string(which) + "\"}",
                           metric_value(*quantity, base->number, base_number(display))});
    }
}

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

} // namespace

std::string metrics_text(const Ring& ring, const Table& table, std::chrono::system_clock::time_point now,
                         const Recordings* recordings) {
    std::string out;
    // The ring's last() of 0 stands for no round yet. `held` owns the round for the whole call,
    // and `newest` and the rows that row_of returns point into it.
    const std::optional<Round> held =
        ring.last() == 0 ? std::nullopt : std::optional<Round>(ring.at(ring.last()));
    const Round* newest = held ? &*held : nullptr;
    const std::vector<std::string>& meters = table.meters();
    // Gives null both before the first round and for a meter the round has no row for; the loops
    // below skip such a meter or count it as 0.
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
        const std::string_view function = field_value(fields, "function");
        if (live_value(*row)) {
            add_sample(samples, row->reading->main, field_value(fields, "value"), meters[meter], function,
                       "main");
        }
        // Not tied to live_value as the main display is: an empty sub_value field is what makes
        // add_sample leave it out.
        add_sample(samples, row->reading->sub, field_value(fields, "sub_value"), meters[meter], function,
                   "sub");
    }
    // A calculated value as the gauge of its quantity, or as a value of its unit where none fits.
    std::string plain;
    // Bounded by the table and by the round, since names come from the one and values from the
    // other.
    for (std::size_t calc = 0;
         newest != nullptr && calc < table.calcs().size() && calc < newest->calcs.size(); ++calc) {
        const CalcValue& value = newest->calcs[calc];
        if (!value.has_value()) {
            continue;
        }
        // Left without its closing brace, because a quantity's gauge closes it at once while
        // appa_value adds the unit label first.
        const std::string label = "{meter=\"" + label_value(table.calcs()[calc].name) + "\"";
        // Unlike add_sample, this does not ask for of_meters, so a calculated value may also use a
        // quantity that no meter measures.
        if (const Quantity* quantity = quantity_of(*value.text)) {
            // Converted from its ten digits, so that the metric agrees with the value the CSV and JSON have.
            const std::string written = calc_number(value);
            samples.push_back({quantity, label + "}",
                               metric_value(*quantity, written, std::strtod(written.c_str(), nullptr))});
        } else {
            plain += "appa_value" + label + ",unit=\"" + label_value(*value.text) + "\"} " +
                     calc_number(value) + "\n";
        }
    }
    for (const Quantity& quantity : quantities) {
        // The first entry is exempt because nothing stands before it. Only neighbours are
        // compared, so entries that share a metric must be adjacent in the table; apart, they
        // would print the metric's samples twice.
        if (&quantity != quantities.data() && (&quantity)[-1].metric == quantity.metric) {
            continue; // Fahrenheit shares Celsius's metric, listed just before it
        }
        bool described = false;
        for (const Sample& sample : samples) {
            // Compared by metric and not by quantity, so that the samples of a skipped entry are
            // printed under the first entry of their metric.
            if (sample.quantity->metric != quantity.metric) {
                continue;
            }
            // The header waits for the first sample, so a quantity nobody measures now leaves no
            // trace in the output.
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
        // The same index picks the alarm's name from the table and its state from the ring, so
        // both must list the alarms in one order. The state comes from the ring and not from the
        // round, so these series are there before the first round too.
        for (std::size_t alarm = 0; alarm < table.alarms().size(); ++alarm) {
            out += "appa_alarm{alarm=\"" + label_value(table.alarms()[alarm].name) + "\"} " +
                   (ring.alarm(alarm).raised ? "1" : "0") + "\n";
        }
        append_metric(out, "appa_alarms_raised_total", "counter",
                      "Times the alarm was raised since the start.");
        for (std::size_t alarm = 0; alarm < table.alarms().size(); ++alarm) {
            out += "appa_alarms_raised_total{alarm=\"" + label_value(table.alarms()[alarm].name) + "\"} " +
                   std::to_string(ring.alarm(alarm).times_raised) + "\n";
        }
    }

    bool aged = false;
    for (std::size_t meter = 0; meter < meters.size(); ++meter) {
        // Asks the ring and not the newest round, whose row may hold no reading. A meter without
        // any reading to find gets no age, and the header is held back until one has it.
        if (const std::optional<Row> reading = ring.newest_reading(meter)) {
            if (!aged) {
                append_metric(out, "appa_reading_age_seconds", "gauge",
                              "Seconds since the newest reading came.");
                aged = true;
            }
            out += "appa_reading_age_seconds{" + meter_label(meter) + "} " +
                   figure(std::chrono::duration<double>(now - reading->time).count()) + "\n";
        }
    }
    append_metric(out, "appa_readings_total", "counter", "Readings the meter answered with since the start.");
    for (std::size_t meter = 0; meter < meters.size(); ++meter) {
        const Row* row = row_of(meter);
        // A meter without a row is written as 0 rather than left out, so its series exists from
        // the first scrape.
        out += "appa_readings_total{" + meter_label(meter) + "} " + std::to_string(row ? row->readings : 0) +
               "\n";
    }
    append_metric(out, "appa_bad_answers_total", "counter",
                  "Answers that were no reading, by what was wrong with them.");
    for (std::size_t meter = 0; meter < meters.size(); ++meter) {
        const Row* row = row_of(meter);
        // Both kinds belong to one metric, told apart by the label, and so share the one header
        // above.
        out += "appa_bad_answers_total{" + meter_label(meter) + ",kind=\"bad checksum\"} " +
               std::to_string(row ? row->bad_checksums : 0) + "\nappa_bad_answers_total{" +
               meter_label(meter) + ",kind=\"cut short\"} " + std::to_string(row ? row->cut_short : 0) + "\n";
    }
    append_metric(out, "appa_status", "gauge", "1 for the status of the newest row, 0 for the others.");
    for (std::size_t meter = 0; meter < meters.size(); ++meter) {
        const Row* row = row_of(meter);
        // Each meter gets a series for every status word, with 1 on those that match its row;
        // without a row they are all 0.
        for (const StatusWord& entry : status_words()) {
            out += "appa_status{" + meter_label(meter) + ",status=\"" + std::string(entry.word) + "\"} " +
                   (row && row->status == entry.status ? "1" : "0") + "\n";
        }
    }
    if (recordings != nullptr) {
        append_metric(out, "appa_recordings_total", "counter",
                      "Recordings --record-when started in this run.");
        out += "appa_recordings_total " + std::to_string(recordings->made()) + "\n";
        append_metric(out, "appa_recording", "gauge",
                      "1 while a recording of --record-when is going on, 0 otherwise.");
        out += std::string("appa_recording ") + (recordings->recording() ? "1" : "0") + "\n";
    }
    return out;
}

} // namespace appa_log
