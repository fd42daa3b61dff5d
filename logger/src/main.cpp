// appa-log: an APPA 109N's readings as its display shows them, on the terminal and into a CSV file.
#include "csv_file.h"
#include "double_click.h"
#include "meter_port.h"
#include "options.h"
#include "platform.h"
#include "port_list.h"
#include "recording.h"
#include "row.h"
#include "run_json.h"
#include "scpi_server.h"
#include "server.h"
#include "session.h"
#include "sinks.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace appa_log {
namespace {

// Runs one logging session from the command line to the exit status. The arguments become options,
// the meters' ports are opened, then the servers and the CSV file if asked for, and after that
// each round of readings goes through the watcher and down a chain of sinks. Set-up steps return
// an optional status: empty means go on, a value ends the program with it. run_command owns the
// ports, servers, table and file, and log_rounds only borrows them, so they must outlive its call.
constexpr int done = 0;
// The process's exit statuses, which scripts can test, so a number must keep its meaning.
constexpr int port_failed = 1;
constexpr int bad_usage = 2;
constexpr int write_failed = 3;
constexpr int alarm_raised = 4;

// Returns the status so that a caller can print and leave in one statement. The message comes
// without program name or final newline, since both are added here.
int usage_error(const std::string& message) {
    write_stderr("appa-log: " + message + "\nTry 'appa-log --help' for more information.\n");
    return bad_usage;
}

// No --port: the only USB serial port, or the list of ports and bad usage.
std::optional<int> take_the_only_usb_port(Options& options) {
    std::vector<PortInfo> usb;
    const std::vector<PortInfo> ports = list_ports();
    for (const PortInfo& port : ports) {
        if (port.usb) {
            usb.push_back(port);
        }
    }
    // None and several are both refused, as a guess could log the wrong device. The table printed
    // lists all ports, not just the USB ones, because the meter may be on another kind.
    if (usb.size() != 1) {
        write_stdout(port_table(ports));
        return usage_error(
            std::string(usb.empty() ? "no USB serial port found" : "more than one USB serial port") +
            ": name the meter's port with --port");
    }
    // Writes into the options as if the port had been given, so the later steps need no special
    // case. The meter is then called m1.
    options.meters.push_back({"m1", usb.front().name});
    write_stderr("appa-log: using the only USB serial port, " + usb.front().name +
                 (usb.front().description.empty() ? "" : " (" + usb.front().description + ")") + "\n");
    return std::nullopt;
}

// Why --csv names no file this run may write, or nothing.
std::string csv_path_problem(const Options& options) {
    if (options.csv.empty()) {
        return {};
    }
    // Looks at the path only and opens nothing, so that a bad name is reported before a port is
    // touched. An empty result means go on; an existing file passes only with --append.
    switch (file_state(options.csv)) {
    case FileState::folder:
        return options.csv + " is a folder: give --csv the name of a file to make in it";
    case FileState::exists:
        return options.append ? ""
                              : options.csv + " exists already; give --append to add to it, or another name";
    case FileState::folder_missing:
        return options.csv + ": the folder does not exist";
    case FileState::missing:
        break;
    }
    return {};
}

// Opens the ports in the order of options.meters and stops at the first failure, so ports[i]
// belongs to meter i. The message names the meter only when there are several.
std::optional<int> open_ports(const Options& options, std::vector<std::unique_ptr<MeterPort>>& ports) {
    for (const MeterSpec& meter : options.meters) {
        ports.push_back(std::make_unique<MeterPort>(meter.port));
        if (const std::string error = ports.back()->open(); !error.empty()) {
            write_stderr("appa-log: " + (options.meters.size() > 1 ? "meter " + meter.name + ": " : "") +
                         error + "\n");
            return port_failed;
        }
    }
    return std::nullopt;
}

// A server that could not start: bad usage for an address that is none. A port taken by another program
// (another instance's) does not stop the logging, which the servers are beside: the readings still reach
// the CSV file and the terminal, and the reason is said once.
std::optional<int> not_started(const Server::Started& started, std::string_view without) {
    if (started.bad_address) {
        return usage_error(started.error);
    }
    if (!started.error.empty()) {
        write_stderr("appa-log: " + started.error + "; logging without " + std::string(without) + "\n");
    }
    // Empty also when the server did not start but the run goes on, so callers must look at
    // started.error again before they announce it.
    return std::nullopt;
}

// served_url is set only once the live view is up and otherwise stays as it was. SCPI is still
// tried when the live view's port was taken.
std::optional<int> start_serving(const Options& options, const Table& table, const Recorder* recorder,
                                 Server& server, ScpiServer& scpi, std::string& served_url) {
    if (options.serve_port) {
        std::vector<std::string> port_names;
        for (const MeterSpec& meter : options.meters) {
            port_names.push_back(meter.port);
        }
        const Server::Started started = server.start(
            table,
            RunConfig{port_names, options.interval.count(),
                      recorder != nullptr ? recorder->condition() : std::string()},
            options.serve_address, *options.serve_port, options.allow_hosts);
        if (std::optional<int> status = not_started(started, "the live view")) {
            return status;
        }
        if (started.error.empty()) {
            write_stderr(serving_text(started));
            served_url = started.url;
        }
    }
    if (options.scpi_port) {
        const Server::Started started = scpi.start(options);
        if (std::optional<int> status = not_started(started, "SCPI")) {
            return status;
        }
        if (started.error.empty()) {
            write_stderr(serving_text(started, "answering SCPI on", "SCPI"));
        }
    }
    return std::nullopt;
}

std::optional<int> open_csv_file(const Options& options, const Table& table, Recorder* recorder,
                                 CsvFile& csv) {
    if (options.csv.empty()) {
        return std::nullopt;
    }
    bool write_error = false;
    if (const std::string error =
            csv.open(options.csv, options.append, table, recorder != nullptr, write_error);
        !error.empty()) {
        // Tells a failed write (status 3) from a file that cannot be used as asked (status 2).
        if (write_error) {
            write_stderr("appa-log: " + error + "\n");
            return write_failed;
        }
        return usage_error(error);
    }
    if (recorder != nullptr) {
        // Must follow the open, which is what makes the file's last recording number known; new
        // recordings are numbered after it.
        recorder->number_after(csv.last_recording());
    }
    return std::nullopt;
}

// The rounds until the run ends, each through the watcher and then down the sinks; the summary after.
int log_rounds(const Options& options, const std::vector<std::unique_ptr<MeterPort>>& ports, Watcher& watcher,
               const Table& table, Recorder* recorder, CsvFile& csv, Server& server, ScpiServer& scpi) {
    Console console;
    // In this order: a round that the file could not take is served nowhere, and the lines on standard
    // error come above the round's line.
    Sinks sinks;
    // --record-when comes with --csv: the recorder is what writes the file then.
    LogSink* log = nullptr;
    if (recorder != nullptr) {
        log = &add_sink<RecorderSink>(sinks, *recorder, csv, table, console, options);
    } else if (csv.is_open()) {
        log = &add_sink<CsvSink>(sinks, csv, table);
    }
    if (options.serve_port) {
        add_sink<LiveSink>(sinks, server);
    }
    if (options.scpi_port) {
        add_sink<ScpiSink>(sinks, scpi);
    }
    const AlarmSink& alarms = add_sink<AlarmSink>(sinks, watcher, console, options);
    add_sink<SilenceSink>(sinks, console, options.meters);
    const TerminalSink& terminal = add_sink<TerminalSink>(sinks, console, table, recorder);

    // Borrowed pointers in the order of the meters; `ports` keeps the ownership.
    std::vector<MeterPort*> links;
    for (const std::unique_ptr<MeterPort>& port : ports) {
        links.push_back(port.get());
    }
    // Set once the run is over. Rounds that still arrive after that are dropped at the top of the
    // callback.
    bool ended = false;
    std::string unit_error;
    const std::vector<Tally> tallies = run(links, options, [&](Round& round) {
        if (ended) {
            return;
        }
        const Watcher::Step watched = watcher.step(round);
        if (!watched.unit_error.empty()) {
            // This round reaches no sink. The error is kept and reported after run() has returned,
            // when the sinks have ended.
            unit_error = watched.unit_error;
            ended = true;
            request_stop();
            return;
        }
        // One object goes through all the sinks, so an earlier sink can tell the later ones what
        // became of the round. The loop does not break: later sinks are still called when the
        // round is not in the log.
        Passing passing{round, watched};
        for (const std::unique_ptr<Sink>& sink : sinks) {
            sink->take(passing);
        }
        ended = !passing.in_log;
    });
    console.finish();
    for (const std::unique_ptr<Sink>& sink : sinks) {
        sink->end();
    }
    if (!unit_error.empty()) {
        return usage_error(unit_error);
    }
    // Without a CSV file `log` is null and there is nothing that could have failed.
    const bool csv_failed = log != nullptr && log->failed();
    write_stdout(terminal.summaries(tallies, csv_failed ? &log->written() : nullptr));
    write_stdout(watcher.summary());
    if (recorder != nullptr) {
        write_stdout(recorder->summary());
    }
    // Checked before the alarm: a run stopped by an alarm whose file also failed ends with 3, not
    // 4.
    if (csv_failed) {
        write_stderr("appa-log: " + options.csv + ": " + csv.error() + "\n");
        return write_failed;
    }
    return alarms.stopped_run() ? alarm_raised : done;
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
    // Must come before the names are collected, as it may add the one meter.
    if (options.meters.empty()) {
        if (std::optional<int> status = take_the_only_usb_port(options)) {
            return *status;
        }
    }
    std::vector<std::string> names;
    for (const MeterSpec& meter : options.meters) {
        names.push_back(meter.name);
    }
    // Optional only so that it can be built inside the try and used after it; the same goes for
    // the recorder.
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
    // Null means no --record-when, which is how the functions below tell the two ways of writing
    // the file apart.
    Recorder* const recording = recorder ? &*recorder : nullptr;
    if (const std::string problem = csv_path_problem(options); !problem.empty()) {
        return usage_error(problem);
    }
    std::vector<std::unique_ptr<MeterPort>> ports;
    Server server;
    ScpiServer scpi(table);
    std::string served_url;
    CsvFile csv;
    // Ports, then servers, then the file: a port that does not open or a bad address ends the run
    // before the CSV file is created.
    if (std::optional<int> status = open_ports(options, ports)) {
        return *status;
    }
    if (std::optional<int> status = start_serving(options, table, recording, server, scpi, served_url)) {
        return *status;
    }
    if (std::optional<int> status = open_csv_file(options, table, recording, csv)) {
        return *status;
    }
    if (double_click) {
        double_click_started(options, served_url);
    }
    catch_stop_requests();
    return log_rounds(options, ports, *watcher, table, recording, csv, server, scpi);
}

} // namespace
} // namespace appa_log

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        // Windows passes UTF-16, while the rest of the program works on UTF-8 strings. The loop
        // starts at 1 to skip the program's name.
        args.push_back(appa_log::to_utf8(argv[i]));
    }
    // Asked once: a program that attaches to the console later makes it no longer appa-log's own.
    const bool double_click = appa_log::started_by_double_click(args);
    const int status = appa_log::run_command(args, double_click);
    // Waits whatever the status, since a console window opened for the program closes with it and
    // would take an error message along.
    if (double_click) {
        appa_log::wait_for_a_key();
    }
    return status;
}
#else
int main(int argc, char** argv) {
    // Never a double click here, so the steps for one in run_command are skipped.
    return appa_log::run_command(std::vector<std::string>(argv + 1, argv + argc), false);
}
#endif
