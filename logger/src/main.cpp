// appa-log: an APPA 109N's readings as its display shows them, on the terminal and into a CSV file.
#include "hook.h"
#include "double_click.h"
#include "live.h"
#include "meter_port.h"
#include "options.h"
#include "platform.h"
#include "port_list.h"
#include "recording.h"
#include "row.h"
#include "scpi_server.h"
#include "server.h"
#include "session.h"
#include "watcher.h"
#include "silence.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace appa_log {
namespace {

constexpr int done = 0;
constexpr int port_failed = 1;
constexpr int bad_usage = 2;
constexpr int write_failed = 3;
constexpr int alarm_raised = 4;

// Whether an existing file, opened to append to, ends with a whole line; `empty` when it has no bytes.
bool ends_with_line_end(std::FILE* file, bool& empty) {
    if (std::fseek(file, 0, SEEK_END) != 0) {
        return false;
    }
    const long size = std::ftell(file);
    empty = size == 0;
    if (size <= 0) {
        return true;
    }
    std::fseek(file, -1, SEEK_END);
    const int last = std::fgetc(file);
    std::fseek(file, 0, SEEK_END);
    return last == '\n';
}

// The CSV file: each row written in one piece past any buffer, so that nothing of a row that failed is
// left to reach the file later.
class CsvFile {
  public:
    ~CsvFile() {
        if (file_ != nullptr) {
            std::fclose(file_);
        }
    }
    // Why not, for a user, or nothing; `write_error` when it was opened but the header could not be written.
    // With `recording`, each row ends with the number of the recording it belongs to.
    std::string open(const std::string& path, bool append, const Table& table, bool recording,
                     bool& write_error) {
        write_error = false;
        recording_ = recording;
        file_ = open_csv(path, append);
        if (file_ == nullptr) {
            return path + ": cannot write the file: " + std::strerror(errno);
        }
        std::setvbuf(file_, nullptr, _IONBF, 0);
        bool empty = true;
        const bool whole_lines = !append || ends_with_line_end(file_, empty);
        const long size = std::ftell(file_);
        if (size < 0) {
            return path + ": cannot write the file: " + std::strerror(errno);
        }
        size_ = static_cast<std::uint64_t>(size);
        if (!empty) {
            if (std::string why = other_columns(table); !why.empty()) {
                return path + ": " + why;
            }
            if (recording_) {
                last_recording_ = newest_recording();
            }
        }
        // A file whose last row was cut short: the next row starts on a line of its own.
        std::string start = whole_lines ? "" : "\n";
        if (empty) {
            start += header(table);
        }
        if (!start.empty() && !write(start)) {
            write_error = true;
            return path + ": " + error_;
        }
        return {};
    }
    bool is_open() const { return file_ != nullptr; }
    // All of `text` or, taken back, none of it.
    bool write(std::string_view text) {
        std::string why;
        if (append_to_file(file_, text, why)) {
            size_ += text.size();
            return true;
        }
        error_ = "cannot write the CSV file: " + why;
        if (!truncate_file(file_, size_)) {
            error_ += "; and the part of a row that was written cannot be taken back: " +
                      std::string(std::strerror(errno));
        }
        return false;
    }
    // The rounds, each with its recording's number, in one piece.
    bool write(const std::vector<Recorder::Written>& rows, const Table& table) {
        std::string text;
        for (const Recorder::Written& row : rows) {
            text += table.row(*row.round);
            text.insert(text.size() - 1, "," + std::to_string(row.recording));
        }
        return text.empty() || write(text);
    }
    const std::string& error() const { return error_; }
    // The number of the newest recording in a file of recordings appended to, 0 in a new one.
    std::uint64_t last_recording() const { return last_recording_; }

  private:
    // The last whole row's recording, its last column; read from the file's end, which holds it.
    std::uint64_t newest_recording() {
        constexpr long tail = 4096; // longer than any row
        const long from = size_ > std::uint64_t(tail) ? long(size_) - tail : 0;
        std::string text;
        std::fseek(file_, from, SEEK_SET);
        for (int c; (c = std::fgetc(file_)) != EOF;) {
            text += static_cast<char>(c);
        }
        std::fseek(file_, 0, SEEK_END);
        // Past a row cut short, which the next row starts after.
        const std::size_t end = text.rfind('\n');
        if (end == std::string::npos) {
            return 0;
        }
        const std::size_t comma = text.rfind(',', end);
        const std::size_t line = text.rfind('\n', end == 0 ? 0 : end - 1);
        if (comma == std::string::npos || (line != std::string::npos && comma < line)) {
            return 0;
        }
        return std::strtoull(text.c_str() + comma + 1, nullptr, 10);
    }

    std::string header(const Table& table) const {
        std::string line = table.header();
        if (recording_) {
            line.insert(line.size() - 1, ",recording");
        }
        return line;
    }

    // Why rows of `table` do not belong under the file's header, or nothing when they do: the header
    // must name the same meters in the same order, or none for a file of one meter.
    std::string other_columns(const Table& table) {
        std::string header;
        std::fseek(file_, 0, SEEK_SET);
        for (int c; (c = std::fgetc(file_)) != EOF && c != '\n';) {
            header += static_cast<char>(c);
        }
        std::fseek(file_, 0, SEEK_END);
        std::vector<std::string> theirs;
        for (std::size_t at = 0; (at = header.find(".function", at)) != std::string::npos; at += 9) {
            const std::size_t begin = header.rfind(',', at) + 1;
            theirs.push_back(header.substr(begin, at - begin));
        }
        const std::vector<std::string> ours =
            table.meters().size() == 1 ? std::vector<std::string>() : table.meters();
        const auto listed = [](const std::vector<std::string>& meters) {
            std::string text;
            for (const std::string& meter : meters) {
                text += (text.empty() ? "" : ", ") + meter;
            }
            return meters.empty() ? std::string("one meter")
                                  : std::to_string(meters.size()) + " meters, " + text;
        };
        if (theirs != ours) {
            return "its header is of other meters than this run's (the file: " + listed(theirs) +
                   "; this run: " + listed(ours) + "): give another file";
        }
        // The same meters: the calculated values and the alarms after their columns must be the same too.
        std::string expected = this->header(table);
        expected.pop_back();
        const std::size_t meter_columns = ours.empty() ? 10 : 1 + 9 * ours.size();
        const auto after_meters = [&](const std::string& line) {
            std::size_t at = 0;
            for (std::size_t i = 0; i < meter_columns && at != std::string::npos; ++i) {
                at = line.find(',', i == 0 ? 0 : at + 1);
            }
            const std::string rest = at == std::string::npos ? "" : line.substr(at + 1);
            return rest.empty() ? std::string("none") : rest;
        };
        if (after_meters(header) == after_meters(expected)) {
            return {};
        }
        if (recording_ && header + ",recording" == expected) {
            return "its header has no recording column, which --record-when writes: give another file";
        }
        if (!recording_ && header == expected + ",recording") {
            return "its header has a recording column, of a run with --record-when: give another file, "
                   "or --record-when";
        }
        return "its columns after the meters' are other than this run's (the file: " + after_meters(header) +
               "; this run: " + after_meters(expected) + "): give another file";
    }

    std::FILE* file_ = nullptr;
    bool recording_ = false;
    std::uint64_t last_recording_ = 0;
    std::uint64_t size_ = 0; // of the whole rows in the file
    std::string error_;
};

int usage_error(const std::string& message) {
    write_stderr("appa-log: " + message + "\nTry 'appa-log --help' for more information.\n");
    return bad_usage;
}

// Lines on standard error start on a line of their own: the line rewritten in place on a terminal is ended
// first, and the next round's comes below them.
void end_line(bool terminal, std::size_t& shown) {
    if (terminal && shown > 0) {
        write_stdout("\n");
    }
    shown = 0;
}

// The alarms raised or cleared in a round: a line each on standard error, and --on-alarm's command run.
void tell_alarms(const Watcher& watcher, const std::vector<AlarmNotice>& notices, HookRunner* hooks) {
    for (const AlarmNotice& notice : notices) {
        write_stderr("appa-log: " + watcher.line(notice) + "\n");
        if (hooks != nullptr) {
            std::vector<HookVariable> variables;
            for (auto& [name, value] : watcher.environment(notice)) {
                variables.push_back({std::move(name), std::move(value)});
            }
            hooks->run(watcher.what(notice), std::move(variables));
        }
    }
}

// --on-alarm's runner: what it has to say reaches standard error beside the alarms' lines.
std::unique_ptr<HookRunner> make_hooks(const Options& options) {
    if (options.on_alarm.empty()) {
        return nullptr;
    }
    return std::make_unique<HookRunner>(
        options.on_alarm, [](const std::string& line) { write_stderr("appa-log: " + line + "\n"); });
}

// --on-recording's runner, as --on-alarm's.
std::unique_ptr<HookRunner> make_recording_hooks(const Options& options) {
    if (options.on_recording.empty()) {
        return nullptr;
    }
    return std::make_unique<HookRunner>(
        options.on_recording, [](const std::string& line) { write_stderr("appa-log: " + line + "\n"); },
        hook_time_limit, "--on-recording");
}

// What the recorder did in a round: its lines on standard error, and --on-recording's command run for
// each recording that is over.
void tell_recordings(const Recorder& recorder, const Recorder::Step& step, HookRunner* hooks) {
    for (const std::string& line : step.lines) {
        write_stderr("appa-log: " + line);
    }
    for (const Recording& recording : step.ended) {
        if (hooks != nullptr) {
            std::vector<HookVariable> variables;
            for (auto& [name, value] : recorder.environment(recording)) {
                variables.push_back({std::move(name), std::move(value)});
            }
            hooks->run(Recorder::what(recording), std::move(variables));
        }
    }
}

// At the end of the run, the commands still going are waited for, each up to its time limit.
void wait_for_hooks(std::unique_ptr<HookRunner>& hooks, std::string_view option) {
    if (!hooks) {
        return;
    }
    if (const std::size_t running = hooks->running(); running > 0) {
        write_stderr("appa-log: waiting for " + std::to_string(running) + " " + std::string(option) +
                     " command" + (running == 1 ? "" : "s") + " to end\n");
    }
    hooks.reset();
}

int run_command(const std::vector<std::string>& args, bool double_click) {
    Options options;
    try {
        options = parse_options(args);
    } catch (const UsageError& error) {
        return usage_error(error.what());
    }
    if (options.help) {
        write_stdout(usage());
        return done;
    }
    if (options.version) {
        write_stdout(version());
        return done;
    }
    if (options.list_ports) {
        write_stdout(port_table(list_ports()));
        return done;
    }
    if (double_click && !set_up_double_click(options)) {
        return port_failed;
    }
    if (options.meters.empty()) {
        std::vector<PortInfo> usb;
        const std::vector<PortInfo> ports = list_ports();
        for (const PortInfo& port : ports) {
            if (port.usb) {
                usb.push_back(port);
            }
        }
        if (usb.size() != 1) {
            write_stdout(port_table(ports));
            return usage_error(
                std::string(usb.empty() ? "no USB serial port found" : "more than one USB serial port") +
                ": name the meter's port with --port");
        }
        options.meters.push_back({"m1", usb.front().name});
        write_stderr("appa-log: using the only USB serial port, " + usb.front().name +
                     (usb.front().description.empty() ? "" : " (" + usb.front().description + ")") + "\n");
    }
    std::vector<std::string> names;
    for (const MeterSpec& meter : options.meters) {
        names.push_back(meter.name);
    }
    std::optional<Watcher> watcher;
    try {
        watcher.emplace(options, names);
    } catch (const UsageError& error) {
        return usage_error(error.what());
    }
    const Table table(names, watcher->calcs(), watcher->alarms());
    std::optional<Recorder> recorder;
    if (const auto& condition = watcher->record_when()) {
        try {
            recorder.emplace(appa::watch::to_text(*condition), condition->duration, options);
        } catch (const UsageError& error) {
            return usage_error(error.what());
        }
    }
    if (!options.csv.empty()) {
        switch (file_state(options.csv)) {
        case FileState::folder:
            return usage_error(options.csv + " is a folder: give --csv the name of a file to make in it");
        case FileState::exists:
            if (!options.append) {
                return usage_error(options.csv +
                                   " exists already; give --append to add to it, or another name");
            }
            break;
        case FileState::folder_missing:
            return usage_error(options.csv + ": the folder does not exist");
        case FileState::missing:
            break;
        }
    }

    std::vector<std::unique_ptr<MeterPort>> ports;
    std::vector<MeterPort*> links;
    for (const MeterSpec& meter : options.meters) {
        ports.push_back(std::make_unique<MeterPort>(meter.port));
        links.push_back(ports.back().get());
        if (const std::string error = ports.back()->open(); !error.empty()) {
            write_stderr("appa-log: " + (options.meters.size() > 1 ? "meter " + meter.name + ": " : "") +
                         error + "\n");
            return port_failed;
        }
    }
    Server server;
    std::string served_url;
    if (options.serve_port) {
        std::vector<std::string> port_names;
        for (const MeterSpec& meter : options.meters) {
            port_names.push_back(meter.port);
        }
        const Server::Started started =
            server.start(table,
                         config_json(table, port_names, options.interval.count(),
                                     recorder ? recorder->condition() : std::string()),
                         options.serve_address, *options.serve_port, options.allow_hosts, recorder.has_value());
        if (started.bad_address) {
            return usage_error(started.error);
        }
        if (!started.error.empty()) {
            write_stderr("appa-log: " + started.error + "\n");
            return port_failed;
        }
        write_stderr(serving_text(started));
        served_url = started.url;
    }
    ScpiServer scpi(table);
    if (options.scpi_port) {
        const Server::Started started = scpi.start(options);
        if (started.bad_address) {
            return usage_error(started.error);
        }
        if (!started.error.empty()) {
            write_stderr("appa-log: " + started.error + "\n");
            return port_failed;
        }
        write_stderr(serving_text(started, "answering SCPI on", "SCPI"));
    }
    CsvFile csv;
    if (!options.csv.empty()) {
        bool write_error = false;
        if (const std::string error =
                csv.open(options.csv, options.append, table, recorder.has_value(), write_error);
            !error.empty()) {
            if (write_error) {
                write_stderr("appa-log: " + error + "\n");
                return write_failed;
            }
            return usage_error(error);
        }
    }
    if (recorder) {
        recorder->number_after(csv.last_recording());
    }
    if (double_click) {
        double_click_started(options, served_url);
    }
    catch_stop_requests();
    std::unique_ptr<HookRunner> hooks = make_hooks(options);
    std::unique_ptr<HookRunner> recording_hooks = make_recording_hooks(options);

    const bool terminal = stdout_is_terminal();
    const appa::Symbols symbols = stdout_takes_unicode() ? appa::Symbols::unicode : appa::Symbols::ascii;
    std::size_t shown = 0;
    std::vector<Summary> summaries(names.size(), Summary(symbols));
    SilenceHint silence(options.meters, std::chrono::system_clock::now());
    std::vector<std::uint64_t> written(names.size()); // readings in the file, a meter's each
    bool csv_failed = false;
    bool stopped_by_alarm = false;
    std::string unit_error;
    const std::vector<Tally> tallies = run(links, options, [&](Round& round) {
        if (csv_failed || !unit_error.empty()) {
            return;
        }
        const Watcher::Step watched = watcher->step(round);
        if (!watched.unit_error.empty()) {
            unit_error = watched.unit_error;
            request_stop();
            return;
        }
        for (std::size_t i = 0; i < round.rows.size(); ++i) {
            summaries[i].add(round.rows[i]);
        }
        std::optional<Recorder::Step> recorded;
        if (recorder) {
            recorded = recorder->add(round, watched.record_holds);
        }
        if (csv.is_open()) {
            if (recorded ? !csv.write(recorded->rows, table) : !csv.write(table.row(round))) {
                // A log with a gap would pass for a whole one; better to end here and say so.
                csv_failed = true;
                for (std::size_t i = 0; i < summaries.size(); ++i) {
                    summaries[i].set_written(written[i]);
                }
                request_stop();
            } else if (recorded) {
                for (const Recorder::Written& row : recorded->rows) {
                    for (std::size_t i = 0; i < row.round->rows.size(); ++i) {
                        written[i] += row.round->rows[i].reading ? 1 : 0;
                    }
                }
            } else {
                for (std::size_t i = 0; i < round.rows.size(); ++i) {
                    written[i] += round.rows[i].reading ? 1 : 0;
                }
            }
        }
        if (!csv_failed) {
            server.add(round, watched.notices, recorded ? recorded->changed : std::vector<Recording>());
            scpi.add(round);
        }
        if (!watched.notices.empty()) {
            end_line(terminal, shown);
        }
        tell_alarms(*watcher, watched.notices, hooks.get());
        if (recorded && !csv_failed) {
            if (!recorded->lines.empty()) {
                end_line(terminal, shown);
            }
            tell_recordings(*recorder, *recorded, recording_hooks.get());
        }
        if (watched.raised && options.stop_on_alarm) {
            stopped_by_alarm = true;
            request_stop();
        }
        if (const std::string hint = silence.after(round); !hint.empty()) {
            end_line(terminal, shown);
            write_stderr(hint);
        }
        // The recorder's state after the meters', in the room they leave.
        const std::string state = recorder ? " | " + recorder->state() : std::string();
        if (terminal) {
            // One column is kept free: a line as wide as the terminal would wrap at its last character.
            const std::size_t width = terminal_columns();
            const std::size_t room = width > 1 + state.size() ? width - 1 - state.size() : 1;
            const std::string line = round_line(round, table, width > 1 ? room : 0, symbols) + state;
            const std::size_t used = text_columns(line);
            write_stdout("\r" + line + std::string(shown > used ? shown - used : 0, ' '));
            shown = used;
        } else {
            write_stdout(iso_time(round.time) + "  " + round_line(round, table, 0, symbols) + state + "\n");
        }
    });
    if (terminal && shown > 0) {
        write_stdout("\n");
    }
    if (recorder && !csv_failed) {
        tell_recordings(*recorder, recorder->finish(), recording_hooks.get());
    }
    wait_for_hooks(hooks, "--on-alarm");
    wait_for_hooks(recording_hooks, "--on-recording");
    if (!unit_error.empty()) {
        return usage_error(unit_error);
    }
    for (std::size_t i = 0; i < summaries.size(); ++i) {
        summaries[i].count_bad_answers(tallies[i].bad_checksums, tallies[i].cut_short);
        write_stdout((names.size() > 1 ? names[i] + ": " : std::string()) + summaries[i].text());
    }
    write_stdout(watcher->summary());
    if (recorder) {
        write_stdout(recorder->summary());
    }
    if (csv_failed) {
        write_stderr("appa-log: " + options.csv + ": " + csv.error() + "\n");
        return write_failed;
    }
    return stopped_by_alarm ? alarm_raised : done;
}

} // namespace
} // namespace appa_log

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.push_back(appa_log::to_utf8(argv[i]));
    }
    // Asked once: a program that attaches to the console later makes it no longer appa-log's own.
    const bool double_click = appa_log::started_by_double_click(args);
    const int status = appa_log::run_command(args, double_click);
    if (double_click) {
        appa_log::wait_for_a_key();
    }
    return status;
}
#else
int main(int argc, char** argv) {
    return appa_log::run_command(std::vector<std::string>(argv + 1, argv + argc), false);
}
#endif
