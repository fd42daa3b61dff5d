// The CSV's rows read back into rounds, for the history a run takes over from the runs before it.
#pragma once

#include "row.h"

#include "appa/tables.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace appa_log {

// "2026-03-01T14:05:09.042+01:00", as iso_time() writes it; nothing for any other text.
std::optional<std::chrono::system_clock::time_point> read_iso_time(std::string_view text);

// A row of the CSV cut into its fields, quotes undone; nothing for a line that is not one (a quote left
// open). `fields` is used again from row to row.
bool split_csv_line(std::string_view line, std::vector<std::string>& fields);

// Rounds made again from the rows that Table::row() wrote: the same statuses, readings (live, held,
// stored and words alike), calculated values and raised alarms, so that the row each makes writes the
// same line. What the file does not hold comes back empty: the bad answers' counts, the meter's
// undocumented key byte, and the readings' count, which counts the rows read instead.
class RowReader {
  public:
    // The texts of the calculated values go into `texts`, which must outlive the rounds. `trailing`
    // columns after the table's are passed over: the recording's number that --record-when writes.
    RowReader(const Table& table, Texts& texts, std::size_t trailing = 0);
    // Nothing for a line that is no whole row of the table: the header, another table's row, a row cut short.
    std::optional<Round> read(std::string_view line);

  private:
    struct Shape {
        bool known = false;
        appa::Reading reading; // its counts and the decimals of its digits are the row's own
        const appa::RangeInfo* range = nullptr;
    };
    std::optional<appa::Reading> reading_of(const std::string* fields);
    Shape shape_of(const std::string* fields);

    const Table& table_;
    Texts& texts_;
    std::size_t trailing_;
    std::vector<std::string> fields_;
    std::string key_;
    // Few in a run, the combinations of codes the meters' tables allow: looked through, newest first.
    std::vector<std::pair<std::string, Shape>> shapes_;
    std::vector<std::uint64_t> readings_; // a meter's each, so far
};

} // namespace appa_log
