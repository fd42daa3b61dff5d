// What a file of recordings is to hold, by the recorder's definition rather than its way: from every round
// a run told on its standard output, each stretch of rounds in which the first meter's voltage is below a
// bound and that lasts its duration, from `before` ahead of its first round to `after` past the first
// round after it; stretches whose times overlap are one recording. For the tests on Linux and on Windows.
#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace appa_log::test {

// A round as standard output told it: "TIME  12.000 V  DC V ...".
struct Told {
    std::string time;
    std::string value;
};

inline std::vector<Told> rounds_told(const std::string& out) {
    static const std::regex round_line(R"(^(\d{4}-\d\d-\d\dT[^ ]+)  (-?[0-9.]+) V )");
    std::vector<Told> rounds;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        if (std::regex_search(line, match, round_line)) {
            rounds.push_back({match[1], match[2]});
        }
    }
    return rounds;
}

// "2026-03-01T14:05:09.042+01:00", as the rows and the lines have it, in milliseconds from the epoch
// whatever the offset; nothing when it is no such time.
inline std::optional<std::chrono::milliseconds> time_of(const std::string& text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, milli = 0;
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d.%d", &year, &month, &day, &hour, &minute, &second, &milli) !=
        7) {
        return std::nullopt;
    }
    const std::chrono::sys_days date{std::chrono::year(year) / month / day};
    return std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()) +
           std::chrono::hours(hour) + std::chrono::minutes(minute) + std::chrono::seconds(second) +
           std::chrono::milliseconds(milli);
}

struct Expected {
    std::vector<std::pair<std::size_t, int>> rows; // a round's place among the rounds told, its recording
    std::vector<std::string> triggers;            // each recording's first trigger, a round's time
};

inline Expected expected_recordings(const std::vector<Told>& rounds, double bound, std::chrono::milliseconds before,
                                    std::chrono::milliseconds after, std::chrono::milliseconds held_for) {
    using std::chrono::milliseconds;
    std::vector<milliseconds> times;
    for (const Told& round : rounds) {
        times.push_back(time_of(round.time).value_or(milliseconds(0)));
    }
    struct Window {
        milliseconds from, to;
        std::string trigger;
    };
    std::vector<Window> windows;
    for (std::size_t i = 0; i < rounds.size();) {
        if (std::stod(rounds[i].value) >= bound) {
            ++i;
            continue;
        }
        std::optional<std::string> trigger;
        std::size_t end = i;
        for (; end < rounds.size() && std::stod(rounds[end].value) < bound; ++end) {
            if (!trigger && times[end] - times[i] >= held_for) {
                trigger = rounds[end].time;
            }
        }
        const milliseconds stop = end < rounds.size() ? times[end] : times.back();
        if (trigger) {
            if (!windows.empty() && times[i] - before <= windows.back().to) {
                windows.back().to = stop + after;
            } else {
                windows.push_back({times[i] - before, stop + after, *trigger});
            }
        }
        i = end;
    }
    Expected result;
    for (std::size_t w = 0; w < windows.size(); ++w) {
        result.triggers.push_back(windows[w].trigger);
        for (std::size_t i = 0; i < rounds.size(); ++i) {
            if (times[i] >= windows[w].from && times[i] <= windows[w].to) {
                result.rows.emplace_back(i, static_cast<int>(w + 1));
            }
        }
    }
    return result;
}

} // namespace appa_log::test
