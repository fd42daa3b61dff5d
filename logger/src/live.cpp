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
                const std::string& meter, const std::string& function, std::string_view which) {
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
        samples.push_back({&quantity,
                           "{meter=\"" + label_value(meter) + "\",function=\"" + label_value(function) +
                               "\",display=\"" + std::string(which) + "\"}",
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

void Ring::push(const Round& round) {
    if (rounds_.size() < capacity_) {
        // Grown in steps that end at the capacity, never past it.
        if (rounds_.size() == rounds_.capacity()) {
            rounds_.reserve(std::min(capacity_, std::max<std::size_t>(1024, rounds_.size() * 2)));
        }
        rounds_.push_back(round);
    } else {
        rounds_[last_ % capacity_] = round;
    }
    ++last_;
    last_reading_.resize(std::max(last_reading_.size(), round.rows.size()));
    for (std::size_t i = 0; i < round.rows.size(); ++i) {
        if (round.rows[i].reading) {
            last_reading_[i] = last_;
        }
    }
}

std::uint64_t Ring::first_at_or_after(std::chrono::system_clock::time_point time) const {
    // Rounds are held in the order of their times.
    std::uint64_t low = first();
    std::uint64_t high = last() + 1;
    while (low < high) {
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
    return seq != 0 && seq >= first() ? &at(seq).rows[meter] : nullptr;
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

void append_round_json(std::string& out, const Round& round, std::uint64_t seq, const Table& table) {
    const std::vector<std::string>& meters = table.meters();
    if (round.rows.size() == 1) {
        append_json(out, round.rows.front(), seq, meters.front());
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
    out += "}}";
}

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
        const std::string& function = fields[1].value;
        if (live_value(*row)) {
            add_sample(samples, row->reading->main, fields[2].value, meters[meter], function, "main");
        }
        add_sample(samples, row->reading->sub, fields[6].value, meters[meter], function, "sub");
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

    bool aged = false;
    for (std::size_t meter = 0; meter < meters.size(); ++meter) {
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
        for (Status status :
             {Status::ok, Status::overload, Status::message, Status::no_answer, Status::bad_checksum,
              Status::cut_short, Status::port_lost, Status::unsupported_meter}) {
            out += "appa_status{" + meter_label(meter) + ",status=\"" + std::string(status_text(status)) +
                   "\"} " + (row && row->status == status ? "1" : "0") + "\n";
        }
    }
    return out;
}

} // namespace appa_log
