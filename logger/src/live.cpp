#include "live.h"

#include "appa/tables.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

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
// percent become Celsius and a ratio, as its conventions ask.
struct Quantity {
    std::string_view base_unit;
    std::string_view metric;
    std::string_view help;
};
constexpr Quantity quantities[] = {
    {"V", "appa_volts", "voltage"},
    {"A", "appa_amperes", "current"},
    {"Ohm", "appa_ohms", "resistance"},
    {"F", "appa_farads", "capacitance"},
    {"Hz", "appa_hertz", "frequency"},
    {"degC", "appa_celsius", "temperature"},
    {"degF", "appa_celsius", "temperature"},
    {"%", "appa_ratio", "duty cycle"},
    {"s", "appa_seconds", "time"},
    {"dB", "appa_decibels", "level"},
    {"dBm", "appa_decibel_milliwatts", "power level"},
};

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

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

struct Sample {
    const Quantity* quantity;
    std::string labels;
    std::string value;
};

void add_sample(std::vector<Sample>& samples, const appa::Display& display, const std::string& shown_value,
                const std::string& function, std::string_view which) {
    const std::optional<BaseValue> base = base_value(display, shown_value);
    if (!base) {
        return;
    }
    for (const Quantity& quantity : quantities) {
        if (quantity.base_unit != base->unit) {
            continue;
        }
        std::string value = base->number;
        if (base->unit == "degF") {
            value = number((std::strtod(value.c_str(), nullptr) - 32) * 5 / 9);
        } else if (base->unit == "%") {
            value = number(std::strtod(value.c_str(), nullptr) / 100);
        }
        samples.push_back(
            {&quantity, "{function=\"" + label_value(function) + "\",display=\"" + std::string(which) + "\"}",
             value});
        return;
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

void Ring::push(const Row& row) {
    if (rows_.size() < capacity_) {
        // Grown in steps that end at the capacity, never past it.
        if (rows_.size() == rows_.capacity()) {
            rows_.reserve(std::min(capacity_, std::max<std::size_t>(1024, rows_.size() * 2)));
        }
        rows_.push_back(row);
    } else {
        rows_[last_ % capacity_] = row;
    }
    ++last_;
    if (row.reading) {
        last_reading_ = last_;
    }
}

const Row* Ring::newest_reading() const {
    return last_reading_ != 0 && last_reading_ >= first() ? &at(last_reading_) : nullptr;
}

std::optional<BaseValue> base_value(const appa::Display& display, const std::string& shown_value) {
    if (shown_value.empty()) {
        return std::nullopt;
    }
    BaseValue base{{}, std::string(appa::base_unit_text(display.unit))};
    const int decimals = display.decimals - appa::unit_power(display.unit);
    if (decimals >= 0) {
        base.number = appa::value_text(display.count, static_cast<std::uint8_t>(decimals));
    } else {
        base.number = std::to_string(display.count);
        if (display.count != 0) {
            base.number.append(static_cast<std::size_t>(-decimals), '0');
        }
    }
    return base;
}

void append_json(std::string& out, const Row& row, std::uint64_t seq) {
    out += "{\"seq\":";
    out += std::to_string(seq);
    for (const Field& field : row_fields(row)) {
        out += ',';
        append_quoted(out, field.name);
        out += ':';
        append_quoted(out, field.value);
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

std::string metrics_text(const Ring& ring, std::chrono::system_clock::time_point now) {
    std::string out;
    const Row* newest = ring.last() == 0 ? nullptr : &ring.at(ring.last());

    // The quantities measured now: the main value while live, the sub display's while it shows digits.
    std::vector<Sample> samples;
    if (newest != nullptr && newest->reading) {
        const std::vector<Field> fields = row_fields(*newest);
        const std::string& function = fields[1].value;
        if (live_value(*newest)) {
            add_sample(samples, newest->reading->main, fields[2].value, function, "main");
        }
        add_sample(samples, newest->reading->sub, fields[6].value, function, "sub");
    }
    for (const Quantity& quantity : quantities) {
        if (&quantity != quantities && (&quantity)[-1].metric == quantity.metric) {
            continue; // Fahrenheit shares Celsius's metric, listed just before it
        }
        bool described = false;
        for (const Sample& sample : samples) {
            if (sample.quantity->metric != quantity.metric) {
                continue;
            }
            if (!described) {
                append_metric(out, quantity.metric, "gauge",
                              "The meter's " + std::string(quantity.help) + " on the main or sub display.");
                described = true;
            }
            out += std::string(quantity.metric) + sample.labels + ' ' + sample.value + '\n';
        }
    }

    if (const Row* reading = ring.newest_reading()) {
        append_metric(out, "appa_reading_age_seconds", "gauge", "Seconds since the newest reading came.");
        out += "appa_reading_age_seconds " +
               number(std::chrono::duration<double>(now - reading->time).count()) + "\n";
    }
    append_metric(out, "appa_readings_total", "counter", "Readings the meter answered with since the start.");
    out += "appa_readings_total " + std::to_string(newest ? newest->readings : 0) + "\n";
    append_metric(out, "appa_bad_answers_total", "counter",
                  "Answers that were no reading, by what was wrong with them.");
    out += "appa_bad_answers_total{kind=\"bad checksum\"} " +
           std::to_string(newest ? newest->bad_checksums : 0) +
           "\nappa_bad_answers_total{kind=\"cut short\"} " + std::to_string(newest ? newest->cut_short : 0) +
           "\n";
    append_metric(out, "appa_status", "gauge", "1 for the status of the newest row, 0 for the others.");
    for (const StatusWord& entry : status_words()) {
        out += "appa_status{status=\"" + std::string(entry.word) + "\"} " +
               (newest && newest->status == entry.status ? "1" : "0") + "\n";
    }
    return out;
}

std::string statuses_json() {
    std::string out = "[";
    for (const StatusWord& entry : status_words()) {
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
