#include "row.h"

#include <cstdio>
#include <ctime>

namespace appa_log {

using appa::Symbols;

std::string_view status_text(Status status) {
    switch (status) {
    case Status::ok:
        return "ok";
    case Status::overload:
        return "OL";
    case Status::no_answer:
        return "no answer";
    case Status::port_lost:
        return "port lost";
    case Status::unsupported_meter:
        return "unsupported meter";
    }
    return "";
}

std::string iso_time(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto since_epoch = duration_cast<milliseconds>(time.time_since_epoch());
    auto seconds = since_epoch.count() / 1000;
    auto millis = since_epoch.count() % 1000;
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    const std::time_t whole = static_cast<std::time_t>(seconds);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &whole);
    std::tm copy = local;
    const long offset = static_cast<long>(_mkgmtime(&copy) - whole);
#else
    localtime_r(&whole, &local);
    const long offset = local.tm_gmtoff;
#endif
    char text[64];
    const int minutes = static_cast<int>((offset < 0 ? -offset : offset) / 60) % (24 * 60);
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, int(millis),
                  offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return text;
}

std::string_view csv_header() {
    return "time,function,value,unit,range,sub_function,sub_value,sub_unit,status\n";
}

std::string csv_field(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        return std::string(text);
    }
    std::string quoted = "\"";
    for (char c : text) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

std::string csv_row(const Row& row) {
    std::string fields[9];
    fields[0] = iso_time(row.time);
    if (row.reading) {
        const appa::DisplayedReading shown = appa::displayed(*row.reading, Symbols::ascii);
        fields[1] = shown.function;
        fields[2] = shown.main.value;
        fields[3] = shown.main.unit;
        fields[4] = shown.range + (shown.manual ? " manual" : " auto");
        if (shown.sub) {
            fields[5] = shown.sub_function;
            fields[6] = shown.sub->value;
            fields[7] = shown.sub->unit;
        }
    }
    fields[8] = status_text(row.status);
    std::string line;
    for (const std::string& field : fields) {
        if (&field != &fields[0]) {
            line += ',';
        }
        line += csv_field(field);
    }
    return line + "\n";
}

std::string reading_line(const Row& row) {
    std::string line;
    if (row.reading) {
        const appa::DisplayedReading shown = appa::displayed(*row.reading, Symbols::unicode);
        line = shown.main.shown + "  " + shown.function + "  " + shown.range +
               (shown.manual ? " manual" : " auto");
        if (!shown.annotation.empty()) {
            line += "  " + shown.annotation;
        }
        if (shown.sub) {
            line += "  " + shown.sub->shown;
        }
    } else {
        line = status_text(row.status);
    }
    return line + "  #" + std::to_string(row.readings);
}

void Summary::add(const appa::Reading& reading) {
    ++readings_;
    const appa::DisplayedReading shown = appa::displayed(reading, Symbols::unicode);
    Group& group = groups_[{shown.function, shown.main.unit}];
    ++group.readings;
    if (shown.main.value.empty()) {
        return;
    }
    double value = reading.main.count;
    for (std::uint8_t i = 0; i < reading.main.decimals; ++i) {
        value /= 10;
    }
    if (group.values == 0 || value < group.min) {
        group.min = value;
        group.min_text = shown.main.value;
    }
    if (group.values == 0 || value > group.max) {
        group.max = value;
        group.max_text = shown.main.value;
    }
    group.decimals = std::max(group.decimals, reading.main.decimals);
    group.sum += value;
    ++group.values;
}

std::string Summary::text() const {
    const auto plural = [](std::uint64_t n) {
        return std::to_string(n) + (n == 1 ? " reading" : " readings");
    };
    std::string text = plural(readings_);
    const auto describe = [&](const std::string& unit, const Group& group) {
        if (group.values == 0) {
            return std::string(": no value shown (OL or a word)");
        }
        char mean[64];
        std::snprintf(mean, sizeof mean, "%.*f", group.decimals + 1, group.sum / double(group.values));
        const std::string space = unit.empty() ? "" : " " + unit;
        return ": min " + group.min_text + space + ", max " + group.max_text + space + ", mean " + mean +
               space;
    };
    if (groups_.size() == 1) {
        const auto& [key, group] = *groups_.begin();
        return text + " (" + key.first + ")" + describe(key.second, group) + "\n";
    }
    text += "\n";
    for (const auto& [key, group] : groups_) {
        text += "  " + key.first + ", " + plural(group.readings) + describe(key.second, group) + "\n";
    }
    return text;
}

} // namespace appa_log
