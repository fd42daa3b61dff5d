// The consolidated tier beyond the held rounds: a minute's count, minimum, maximum and mean of each
// series, for 30 days, as a round-robin archive keeps them. Without a format, as the ring is.
#pragma once

#include "row.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace appa_log {

// A series is one display of one meter in one function, base unit and number of places ("DC V" and "AC
// V" are two; a range with other places is another), or a calculated value in one unit: the live values
// history and figures count.
class Minutes {
  public:
    static constexpr std::size_t thirty_days = 30 * 24 * 60;

    struct Series {
        std::size_t meter; // the calculated values count after the meters, as in /api/history
        bool sub;
        std::string function; // "" for a calculated value
        std::string unit;     // the base unit
        int places;           // after the point, in the base unit; appa::watch::exact for every digit
    };
    // A minute of one series. Floats: a meter's digits are at most 7, which a float keeps, and the
    // figures are written rounded to the series' places.
    struct Cell {
        float min, max, mean;
        std::uint16_t count;
        std::uint16_t series;
    };

    explicit Minutes(std::size_t minutes = thirty_days) : held_(minutes) {}
    // Every round, in the order of their times: its minute is closed when a later minute's round comes.
    void add(const Round& round);
    // The start of the oldest minute held, in Unix seconds, or nothing before the first round.
    std::optional<std::int64_t> first_start() const;
    const std::vector<Series>& series() const { return series_; }
    // Each minute from the one that holds `from` to the one that holds `to` (Unix seconds), the open
    // one included, in order: visit(start in Unix seconds, cell) for each series with a value in it.
    template <class Visit> void each(double from, double to, Visit&& visit) const;

  private:
    struct Open {
        std::uint32_t count = 0;
        double min = 0, max = 0, sum = 0;
    };
    // What a meter's reading of one shape is counted in: its codes without the counts, and its series.
    struct Known {
        std::array<std::uint8_t, 13> key{};
        int main = -1, sub = -1; // -1: not a live value
        bool valid = false;
    };
    struct CalcKnown {
        const std::string* text = nullptr;
        int decimals = 0;
        int series = -1;
    };
    struct MinuteAt {
        std::int64_t minute;   // since the Unix epoch
        std::uint64_t first;   // its first cell, counted from the first cell ever
    };

    int series_of(std::size_t meter, bool sub, const std::string& function, const std::string& unit, int places);
    void count(int series, double value);
    void close();

    std::size_t held_;
    std::vector<Series> series_;
    std::vector<Known> known_;    // a meter's each
    std::vector<CalcKnown> calc_known_;
    std::int64_t open_minute_ = 0;
    bool open_ = false;
    std::vector<Open> open_figures_; // a series' each
    std::vector<std::uint16_t> touched_;
    std::deque<MinuteAt> minutes_;
    std::deque<Cell> cells_;
    std::uint64_t dropped_ = 0; // cells gone before cells_.front()
};

template <class Visit> void Minutes::each(double from, double to, Visit&& visit) const {
    const auto first_minute = static_cast<std::int64_t>(std::floor(from / 60));
    const auto last_minute = static_cast<std::int64_t>(std::floor(to / 60));
    auto at = std::lower_bound(minutes_.begin(), minutes_.end(), first_minute,
                               [](const MinuteAt& held, std::int64_t minute) { return held.minute < minute; });
    for (; at != minutes_.end() && at->minute <= last_minute; ++at) {
        const std::uint64_t end = std::next(at) == minutes_.end() ? dropped_ + cells_.size() : std::next(at)->first;
        for (std::uint64_t cell = at->first; cell < end; ++cell) {
            visit(at->minute * 60, cells_[static_cast<std::size_t>(cell - dropped_)]);
        }
    }
    if (open_ && open_minute_ >= first_minute && open_minute_ <= last_minute) {
        for (const std::uint16_t series : touched_) {
            const Open& open = open_figures_[series];
            visit(open_minute_ * 60, Cell{float(open.min), float(open.max), float(open.sum / double(open.count)),
                                          static_cast<std::uint16_t>(std::min<std::uint32_t>(open.count, 0xFFFF)),
                                          series});
        }
    }
}

} // namespace appa_log
