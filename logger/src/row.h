// One row of the log: a reading or what stood in its way, as the terminal line and the CSV file show it.
#pragma once

#include "appa/display.h"
#include "appa/protocol.h"
#include "appa/watch.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace appa_log {

enum class Status {
    ok,                // a value; a held or stored one has an annotation
    overload,          // OL
    message,           // the display shows a word instead of digits: "ProbE", "FUSE"
    no_answer,         // silence
    bad_checksum,      // answers came, but each failed the checksum
    cut_short,         // answers came, but each stopped before its last byte
    port_lost,         // the port refused to work or is gone
    unsupported_meter, // an APPA meter of another generation
};

// What stands where the display's value would, in a row of the status.
enum class Shows {
    digits,     // the value
    status,     // the status's own word: OL
    annotation, // the word the display shows, which the annotation holds
    nothing,    // no reading came
};

// Each status once, with the word that the terminal, the CSV, the JSON, the metrics and the page show
// for it, and what it means, for --help and the page.
struct StatusWord {
    Status status;
    std::string_view word;
    Shows shows;
    std::string_view meaning;
    // Why a calculated value made from the meter has none, after the meter's name: "I is OL".
    std::string_view why;
};
std::span<const StatusWord> status_words();

// "ok", "OL", "message", "no answer", "bad checksum", "cut short", "port lost", "unsupported meter".
std::string_view status_text(Status status);
// The status's why: "is OL".
std::string_view status_why(Status status);

struct Row {
    std::chrono::system_clock::time_point time;
    Status status = Status::ok;
    std::optional<appa::Reading> reading; // for ok, overload and message
    std::uint64_t readings = 0;           // readings so far, this one included
    // Answers so far that were no reading: they count whether or not they made a row of their own.
    std::uint64_t bad_checksums = 0;
    std::uint64_t cut_short = 0;
};

// A calculated value in one round: a number in base units, or NaN when it has none.
struct CalcValue {
    double value = 0;
    // With a value its unit ("W", "V*s", "" for a plain number), without one its status ("no value: I is
    // OL"). One of the run's Texts, which outlive every round: a day of rounds holds no strings of its own.
    const std::string* text = nullptr;
    // With a value, the places after the point in its unit that its inputs justify.
    int decimals = appa::watch::exact;
    bool has_value() const { return !std::isnan(value); }
};

class Texts;

// What a calculated value's number is written with: its unit (or its status) and its places.
struct CalcText {
    const std::string* text = nullptr;
    int decimals = appa::watch::exact;
    friend bool operator==(const CalcText&, const CalcText&) = default;
};

// A round's calculated values: one pointer in the round, and nothing more without --calc, since a day
// of rounds is held. Their numbers share one block on the heap with one pointer to their texts, which
// the run keeps once for all the rounds that have the same.
class CalcValues {
  public:
    CalcValues() = default;
    CalcValues(const std::vector<CalcValue>& values, Texts& texts);
    // Made again from what a held round keeps: the list texts() gave, and as many numbers.
    CalcValues(const std::vector<CalcText>* texts, const double* values);
    CalcValues(const CalcValues& other) { *this = other; }
    CalcValues& operator=(const CalcValues& other);
    CalcValues(CalcValues&&) noexcept = default;
    CalcValues& operator=(CalcValues&&) noexcept = default;

    std::size_t size() const { return block_ ? block_[0].texts->size() : 0; }
    bool empty() const { return size() == 0; }
    CalcValue operator[](std::size_t i) const {
        const CalcText& text = (*block_[0].texts)[i];
        return {block_[i + 1].value, text.text, text.decimals};
    }
    // The texts, one a value, as the run keeps them once for every round with the same; none without values.
    const std::vector<CalcText>* texts() const { return block_ ? block_[0].texts : nullptr; }

  private:
    using TextList = std::vector<CalcText>;
    // The first holds the texts, one a value; the numbers follow it.
    union Slot {
        const TextList* texts;
        double value;
    };
    std::unique_ptr<Slot[]> block_;
};

// One round: every meter asked at the same moment, and what each came to.
struct Round {
    std::chrono::system_clock::time_point time; // when the requests went out
    std::vector<Row> rows;                      // a meter's each, in the order of --port; at the round's time
    CalcValues calcs{};                         // each --calc's, in order; none without
    std::uint16_t alarms = 0;                   // bit N: the Nth --alarm is raised in this round
};

// The texts that rounds point to, each kept once for the whole run. Made on the logging thread; a
// text's place never moves, so the server's thread reads one it was handed without a lock.
class Texts {
  public:
    const std::string* find(std::string_view text);
    // The texts of a round's calculated values, in order.
    const std::vector<CalcText>* find(const std::vector<CalcText>& texts);

  private:
    std::deque<std::string> texts_;
    std::deque<std::vector<CalcText>> lists_;
};

// A calculated value's columns and JSON: its name and its expression written plainly.
struct CalcColumn {
    std::string name;
    std::string expression; // "V * I"
};
// An alarm's name and its condition written plainly: "T > 40 for 5s".
struct AlarmColumn {
    std::string name;
    std::string condition;
};

// The CSV of a run. One meter: the ten columns of csv_header(). Several: time, then for each meter in
// order its nine columns, "NAME.function" to "NAME.annotation". After the meters' columns, for each
// calculated value NAME.value, NAME.unit and NAME.status; with alarms, last, "alarms": the names of
// those raised in the round, space-separated.
class Table {
  public:
    explicit Table(std::vector<std::string> meters, std::vector<CalcColumn> calcs = {},
                   std::vector<AlarmColumn> alarms = {});
    const std::vector<std::string>& meters() const { return meters_; }
    const std::vector<CalcColumn>& calcs() const { return calcs_; }
    const std::vector<AlarmColumn>& alarms() const { return alarms_; }
    const std::vector<std::string>& columns() const { return columns_; }
    // The meters' columns, time included: the ten of one meter, or 1 + 9 a meter; the calculated values'
    // and the alarms' follow them.
    std::size_t meter_columns() const { return meter_columns_; }
    // The header line, with its line end.
    std::string header() const;
    // The round's values in the order of the columns, as the CSV holds them before quoting.
    std::vector<std::string> values(const Round& round) const;
    std::string row(const Round& round) const;

  private:
    std::vector<std::string> meters_;
    std::vector<CalcColumn> calcs_;
    std::vector<AlarmColumn> alarms_;
    std::vector<std::string> columns_;
    std::size_t meter_columns_ = 0;
};

// The number of a calculated value as the CSV, the JSON and the metrics write it: "12.5", "" for none.
std::string calc_number(const CalcValue& calc);
// Its status: "ok", or "no value: I is OL".
std::string calc_status(const CalcValue& calc);
// "12.5 W", or its status: as the terminal line and the summary show it.
std::string calc_text(const CalcValue& calc);
// The names of the alarms raised in the round, space-separated.
std::string raised_alarms(const Round& round, const Table& table);

// ok, overload or message, as the display shows the reading.
Status reading_status(const appa::Reading& reading);

// What the display adds to the number ("Max", "Auto Hold", "Δ"), or the word it shows in its place
// ("ProbE"); empty for a live value and for rows without a reading.
std::string annotation(const Row& row, appa::Symbols symbols);

// A display's number: its digits read as the nearest double, in the unit the display shows (14.127 for
// "14.127 mV") or in its quantity's base unit (0.014127). The one way to a number from a display, so
// that the same digits are the same number in the summary, the calculated values, the history and SCPI.
double shown_number(const appa::Display& display);
double base_number(const appa::Display& display);
// The digits after the point in the base unit: 6 for "14.127 mV" (0.014127 V), -3 for "2 kOhm".
int base_decimals(const appa::Display& display);

// The main value as a number when it is a live one: nothing for OL, a word, a held or stored value, or
// a row without a reading. Only these go into a minimum, maximum or mean.
std::optional<double> live_value(const Row& row);

// One column of the CSV, with the value as the CSV holds it before quoting.
struct Field {
    std::string_view name;
    std::string value;
};

// The CSV's columns in order: time, function, value, unit, range, sub_function, sub_value, sub_unit,
// status, annotation. Units in ASCII ("kOhm"); the value columns hold a number or nothing.
std::vector<Field> row_fields(const Row& row);
// The value of the column `name` among `fields`; empty when there is none of that name.
std::string_view field_value(const std::vector<Field>& fields, std::string_view name);

// "2026-03-01T14:05:09.042+01:00": local time with milliseconds and the UTC offset.
std::string iso_time(std::chrono::system_clock::time_point time);

std::string_view csv_header();
// RFC 4180 quoting: a field with a comma, a quote or a line break goes in quotes, its quotes doubled.
std::string csv_field(std::string_view text);
// The row with its CRLF-free line end, ready to be written in one piece.
std::string csv_row(const Row& row);

// The terminal line: "196.27 V  AC V  200 V auto  50.0 Hz  #2"; with Symbols::ascii, units as the CSV
// has them ("kOhm"), for an output that is read in another code page later.
std::string reading_line(const Row& row, appa::Symbols symbols = appa::Symbols::unicode);
// Every meter's on one line, "V 12.003 V  DC V ... | I 0.512 A ...", then each calculated value's,
// "| P 6.15 W", each shortened alike so that the line fits `width` columns (0: no limit); one meter's
// without calculated values as reading_line().
std::string round_line(const Round& round, const Table& table, std::size_t width,
                       appa::Symbols symbols = appa::Symbols::unicode);
// Columns on a terminal that `utf8` takes: one a character.
std::size_t text_columns(std::string_view utf8);

// Readings per function and unit, for the summary at the end.
class Summary {
  public:
    explicit Summary(appa::Symbols symbols = appa::Symbols::unicode) : symbols_(symbols) {}
    void add(const Row& row);
    // A reading shown live, as a row of status ok or OL brings it.
    void add(const appa::Reading& reading);
    // Bad answers of the whole run, also those after the last row.
    void count_bad_answers(std::uint64_t bad_checksums, std::uint64_t cut_short);
    // The run ended because the CSV could not be written: the summary says how much of it is there.
    void set_written(std::uint64_t rows_written) { written_ = rows_written; }
    std::string text() const;

  private:
    struct Group {
        std::uint64_t readings = 0;
        std::uint64_t values = 0;                      // live values
        std::map<std::string, std::uint64_t> left_out; // "OL", "Max", "ProbE": readings that are not live
        double min = 0, max = 0, sum = 0;
        std::string min_text, max_text;
        std::uint8_t decimals = 0;
    };
    appa::Symbols symbols_;
    std::uint64_t readings_ = 0;
    std::uint64_t bad_checksums_ = 0;
    std::uint64_t cut_short_ = 0;
    std::optional<std::uint64_t> written_;
    // By function and unit, in the order they first came: few enough to be looked up one by one.
    std::vector<std::pair<std::pair<std::string, std::string>, Group>> groups_;
};

} // namespace appa_log
