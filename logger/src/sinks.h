// Where a round goes once the watcher has put its calculated values and alarms into it: a list of sinks
// that the run hands each round to, in order. A new place for the rounds is a new entry in that list.
#pragma once

#include "csv_file.h"
#include "hook.h"
#include "options.h"
#include "recording.h"
#include "row.h"
#include "scpi_server.h"
#include "server.h"
#include "session.h"
#include "silence.h"
#include "watcher.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace appa_log {

// A round on its way down the list.
struct Passing {
    const Round& round;
    const Watcher::Step& watched;
    // With --record-when, what the recorder did in the round: the live view is told of its recordings.
    const Recorder::Step* recorded = nullptr;
    // False once the CSV could not take the round: the sinks that serve the log pass it by, since the
    // file, which a user trusts to be whole, does not hold it. The run ends after this round.
    bool in_log = true;
};

class Sink {
  public:
    virtual ~Sink() = default;
    virtual void take(Passing& passing) = 0;
    // After the last round, in the order of the list.
    virtual void end() {}
};

using Sinks = std::vector<std::unique_ptr<Sink>>;

// Puts a new sink at the end of the list, and gives it back for what the run asks of it at the end.
template <class Kind, class... Args> Kind& add_sink(Sinks& sinks, Args&&... args) {
    auto sink = std::make_unique<Kind>(std::forward<Args>(args)...);
    Kind& added = *sink;
    sinks.push_back(std::move(sink));
    return added;
}

// Standard output and error as the sinks share them: on a terminal the round's line is rewritten in
// place, and a line on standard error ends it first, so that the next round's comes below.
class Console {
  public:
    Console();
    appa::Symbols symbols() const { return symbols_; }
    // `text`, whole lines, on standard error.
    void tell(std::string_view text);
    // The round's line, `state` after the meters' in the room they leave: in place on a terminal, else a
    // line of its own after its time.
    void show(const Round& round, const Table& table, std::string_view state = {});
    // The line in place ended, before the summary.
    void finish();

  private:
    bool terminal_;
    bool journal_; // standard output is the journal: no line a reading there
    appa::Symbols symbols_;
    std::size_t shown_ = 0; // columns of the line in place
};

// The round's line on the terminal, and each meter's summary.
class TerminalSink final : public Sink {
  public:
    // With `recorder`, its state ends the line.
    TerminalSink(Console& console, const Table& table, const Recorder* recorder = nullptr);
    void take(Passing& passing) override;
    // A section a meter, with its bad answers of the whole run; how many of its readings are in the file
    // when the run ended because the CSV could not be written.
    std::string summaries(const std::vector<Tally>& tallies, const std::vector<std::uint64_t>* written) const;

  private:
    Console& console_;
    const Table& table_;
    const Recorder* recorder_;
    std::vector<Summary> summaries_;
};

// What reaches the CSV file. A row that cannot be written ends the run.
class LogSink : public Sink {
  public:
    bool failed() const { return failed_; }
    // The readings in the file, a meter's each.
    const std::vector<std::uint64_t>& written() const { return written_; }

  protected:
    LogSink(CsvFile& file, const Table& table)
        : file_(file), table_(table), written_(table.meters().size()) {}
    // The readings of a round written.
    void count(const Round& round);
    // A write that failed: the run ends after this round, which the sinks that serve the log pass by.
    void fail(Passing& passing);

    CsvFile& file_;
    const Table& table_;

  private:
    std::vector<std::uint64_t> written_;
    bool failed_ = false;
};

// The CSV file: a row a round.
class CsvSink final : public LogSink {
  public:
    CsvSink(CsvFile& file, const Table& table) : LogSink(file, table) {}
    void take(Passing& passing) override;
};

// --record-when: only the rounds the recorder chooses reach the file, each with its recording's number; a
// line on standard error as a recording starts and as it ends, and --on-recording's command run for each
// recording that is over.
class RecorderSink final : public LogSink {
  public:
    RecorderSink(Recorder& recorder, CsvFile& file, const Table& table, Console& console,
                 const Options& options);
    void take(Passing& passing) override;
    // The recording going on is over; the commands still going are waited for.
    void end() override;

  private:
    void tell(const Recorder::Step& step);

    Recorder& recorder_;
    Console& console_;
    std::unique_ptr<HookRunner> hooks_;
    Recorder::Step step_; // of the round passing, which the sinks after this one read
};

// The live view's server: the rounds and the alarms' changes.
class LiveSink final : public Sink {
  public:
    explicit LiveSink(Server& server) : server_(server) {}
    void take(Passing& passing) override;

  private:
    Server& server_;
};

class ScpiSink final : public Sink {
  public:
    explicit ScpiSink(ScpiServer& scpi) : scpi_(scpi) {}
    void take(Passing& passing) override;

  private:
    ScpiServer& scpi_;
};

// The alarms raised or cleared in a round: a line each on standard error, --on-alarm's command run, and
// with --stop-on-alarm the run's end.
class AlarmSink final : public Sink {
  public:
    AlarmSink(const Watcher& watcher, Console& console, const Options& options);
    void take(Passing& passing) override;
    // The commands still going are waited for, each up to its time limit.
    void end() override;
    bool stopped_run() const { return stopped_run_; }

  private:
    const Watcher& watcher_;
    Console& console_;
    bool stop_on_alarm_;
    std::unique_ptr<HookRunner> hooks_;
    bool stopped_run_ = false;
};

// What to check when a meter stays silent.
class SilenceSink final : public Sink {
  public:
    SilenceSink(Console& console, const std::vector<MeterSpec>& meters);
    void take(Passing& passing) override;

  private:
    Console& console_;
    SilenceHint hint_;
};

} // namespace appa_log
