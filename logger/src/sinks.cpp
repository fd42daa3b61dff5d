/*
 * Carries each round to the places where it is shown, written, served or acted on. The sinks of a
 * run take the same Passing one after another, so their order matters: a log sink clears in_log
 * when a write fails, and RecorderSink sets recorded, for the sinks that come later to read. The
 * lines about alarms, recordings and silence go through one shared Console, which remembers how
 * much of a terminal line is in place. At the end, the sinks with hook commands wait for those
 * still going.
 */
#include "sinks.h"

#include "platform.h"

#include <chrono>

namespace appa_log {
namespace {

// At the end of the run, the commands still going are waited for, each up to its time limit.
void wait_for(std::unique_ptr<HookRunner>& hooks, std::string_view option) {
    // There is no runner when the option was not given.
    if (!hooks) {
        return;
    }
    // The count only words the message; the waiting is left to the runner's destruction in the
    // reset below, so the message has to come first.
    if (const std::size_t running = hooks->running(); running > 0) {
        write_stderr("appa-log: waiting for " + std::to_string(running) + " " + std::string(option) +
                     " command" + (running == 1 ? "" : "s") + " to end\n");
    }
    hooks.reset();
}

} // namespace

// terminal_ is declared before journal_ and so is set first, which journal_ relies on.
Console::Console()
    : terminal_(stdout_is_terminal()), journal_(!terminal_ && stdout_is_journal()),
      symbols_(stdout_takes_unicode() ? appa::Symbols::unicode : appa::Symbols::ascii) {
}

void Console::tell(std::string_view text) {
    // Above 0, shown_ means the cursor still stands on the line in place. The line break keeps
    // that line whole above the text, and the zero afterwards stops the next round from padding
    // over a line that is no longer there.
    if (terminal_ && shown_ > 0) {
        write_stdout("\n");
    }
    shown_ = 0;
    write_stderr(text);
}

void Console::show(const Round& round, const Table& table, std::string_view state) {
    if (journal_) {
        // The journal keeps what appa-log says and its summary, not a line a reading.
        return;
    }
    if (!terminal_) {
        write_stdout(iso_time(round.time) + "  " + round_line(round, table, 0, symbols_) +
                     std::string(state) + "\n");
        return;
    }
    // One column is kept free: a line as wide as the terminal would wrap at its last character.
    const std::size_t width = terminal_columns();
    // With 80 columns and a state of 12 characters, the meters get 80 - 1 - 12 = 67. The sizes are
    // unsigned, so they are compared before subtracting: a state wider than the terminal would
    // otherwise wrap round to a huge room.
    const std::size_t room = width > 1 + state.size() ? width - 1 - state.size() : 1;
    const std::string line = round_line(round, table, width > 1 ? room : 0, symbols_) + std::string(state);
    const std::size_t used = text_columns(line);
    // The carriage return erases nothing, so a shorter line has to blank the tail of the one
    // before: a line of 62 columns after one of 70 gets 8 spaces. Columns are compared, not bytes,
    // since a Unicode symbol can take several bytes.
    write_stdout("\r" + line + std::string(shown_ > used ? shown_ - used : 0, ' '));
    shown_ = used;
}

void Console::finish() {
    if (terminal_ && shown_ > 0) {
        write_stdout("\n");
    }
    shown_ = 0;
}

TerminalSink::TerminalSink(Console& console, const Table& table, const Recorder* recorder)
    : console_(console), table_(table), recorder_(recorder),
      summaries_(table.meters().size(), Summary(console.symbols())) {
}

void TerminalSink::take(Passing& passing) {
    // The summary counts the rows the file holds: not the one that could not be written.
    if (passing.in_log) {
        for (std::size_t i = 0; i < passing.round.rows.size(); ++i) {
            summaries_[i].add(passing.round.rows[i]);
        }
    }
    // A round that missed the file is still shown; only the summary leaves it out.
    console_.show(passing.round, table_, recorder_ != nullptr ? " | " + recorder_->state() : std::string());
}

std::string TerminalSink::summaries(const std::vector<Tally>& tallies,
                                    const std::vector<std::uint64_t>* written) const {
    const std::vector<std::string>& names = table_.meters();
    std::string text;
    for (std::size_t i = 0; i < summaries_.size(); ++i) {
        // Works on a copy, so the bad answers of the run are not added to the kept summary. Both
        // lists are indexed unchecked and need an entry for each meter.
        Summary summary = summaries_[i];
        summary.count_bad_answers(tallies[i].bad_checksums, tallies[i].cut_short);
        if (written != nullptr) {
            summary.set_written((*written)[i]);
        }
        text += (names.size() > 1 ? names[i] + ": " : std::string()) + summary.text();
    }
    return text;
}

void LogSink::count(const Round& round) {
    for (std::size_t i = 0; i < round.rows.size(); ++i) {
        // Counts readings, not rows: a meter that was silent in a written round adds nothing.
        written_[i] += round.rows[i].reading ? 1 : 0;
    }
}

void LogSink::fail(Passing& passing) {
    // A log with a gap would pass for a whole one; better to end here and say so.
    failed_ = true;
    passing.in_log = false;
    request_stop();
}

// Counting comes after the write, so written() never includes a round the file refused.
void CsvSink::take(Passing& passing) {
    if (!file_.write(table_.row(passing.round))) {
        fail(passing);
        return;
    }
    count(passing.round);
}

RecorderSink::RecorderSink(Recorder& recorder, CsvFile& file, const Table& table, Console& console,
                           const Options& options)
    : LogSink(file, table), recorder_(recorder), console_(console) {
    if (!options.on_recording.empty()) {
        hooks_ = std::make_unique<HookRunner>(
            options.on_recording, [](const std::string& line) { write_stderr("appa-log: " + line + "\n"); },
            hook_time_limit, "--on-recording");
    }
}

void RecorderSink::take(Passing& passing) {
    // Kept in a member because passing.recorded points to it after this call returns; the next
    // round overwrites it. When the write fails, the pointer stays null and nothing is told of the
    // step.
    step_ = recorder_.add(passing.round, passing.watched.record_holds);
    if (!file_.write(step_.rows, table_)) {
        fail(passing);
        return;
    }
    // The recorder decides which rounds are written, so each row is counted by its own round, not
    // by the one passing.
    for (const Recorder::Written& row : step_.rows) {
        count(*row.round);
    }
    passing.recorded = &step_;
    tell(step_);
}

void RecorderSink::tell(const Recorder::Step& step) {
    std::string lines;
    for (const std::string& line : step.lines) {
        // Only the prefix is added here: each line has to bring its own line end.
        lines += "appa-log: " + line;
    }
    if (!lines.empty()) {
        console_.tell(lines);
    }
    if (!hooks_) {
        return;
    }
    for (const Recording& recording : step.ended) {
        std::vector<HookVariable> variables;
        for (auto& [name, value] : recorder_.environment(recording)) {
            variables.push_back({std::move(name), std::move(value)});
        }
        // A key a recording: each one's command runs, none passed over for a later one's.
        hooks_->run(Recorder::what(recording), Recorder::what(recording), std::move(variables));
    }
}

void RecorderSink::end() {
    // The step that finish returns takes the same way as a round's, so a recording it ends gets
    // its line and its command. This has to come before the wait, which gives up the runner. After
    // a failed write nothing more is told.
    if (!failed()) {
        tell(recorder_.finish());
    }
    wait_for(hooks_, "--on-recording");
}

void LiveSink::take(Passing& passing) {
    if (passing.in_log) {
        server_.add(passing.round, passing.watched.served(),
                    passing.recorded != nullptr ? passing.recorded->changed : std::vector<Recording>());
    }
}

void ScpiSink::take(Passing& passing) {
    if (passing.in_log) {
        scpi_.add(passing.round);
    }
}

AlarmSink::AlarmSink(const Watcher& watcher, Console& console, const Options& options)
    : watcher_(watcher), console_(console), stop_on_alarm_(options.stop_on_alarm) {
    if (!options.on_alarm.empty()) {
        // What the command has to say reaches standard error beside the alarms' lines.
        hooks_ = std::make_unique<HookRunner>(
            options.on_alarm, [](const std::string& line) { write_stderr("appa-log: " + line + "\n"); });
    }
}

void AlarmSink::take(Passing& passing) {
    for (const AlarmNotice& notice : passing.watched.notices) {
        // Each notice is told before its command is handed over, so the alarm's line does not
        // depend on the command.
        console_.tell("appa-log: " + watcher_.line(notice) + "\n");
        if (hooks_) {
            std::vector<HookVariable> variables;
            for (auto& [name, value] : watcher_.environment(notice)) {
                variables.push_back({std::move(name), std::move(value)});
            }
            hooks_->run(watcher_.alarm_name(notice), watcher_.what(notice), std::move(variables));
        }
    }
    // Stands after the loop, so all notices of the round are told and their commands handed over
    // before the stop is requested.
    if (passing.watched.raised && stop_on_alarm_) {
        stopped_run_ = true;
        request_stop();
    }
}

void AlarmSink::end() {
    wait_for(hooks_, "--on-alarm");
}

// Silence is counted from the making of this sink, on the system clock because the rounds' times
// are compared with it.
SilenceSink::SilenceSink(Console& console, const std::vector<MeterSpec>& meters)
    : console_(console), hint_(meters, std::chrono::system_clock::now()) {
}

void SilenceSink::take(Passing& passing) {
    // An empty hint is held back, since telling it would still break the line in place.
    if (const std::string hint = hint_.after(passing.round); !hint.empty()) {
        console_.tell(hint);
    }
}

} // namespace appa_log
