// appa-log: an APPA 109N's readings as its display shows them, on the terminal and into a CSV file.
#include "double_click.h"
#include "live.h"
#include "meter_port.h"
#include "options.h"
#include "platform.h"
#include "port_list.h"
#include "row.h"
#include "scpi_server.h"
#include "server.h"
#include "session.h"
#include "silence.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace appa_log {
namespace {

constexpr int done = 0;
constexpr int port_failed = 1;
constexpr int bad_usage = 2;
constexpr int write_failed = 3;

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
    std::string open(const std::string& path, bool append, const Table& table, bool& write_error) {
        write_error = false;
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
        }
        // A file whose last row was cut short: the next row starts on a line of its own.
        std::string start = whole_lines ? "" : "\n";
        if (empty) {
            start += table.header();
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
    const std::string& error() const { return error_; }

  private:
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
        if (theirs == ours) {
            return {};
        }
        const auto listed = [](const std::vector<std::string>& meters) {
            std::string text;
            for (const std::string& meter : meters) {
                text += (text.empty() ? "" : ", ") + meter;
            }
            return meters.empty() ? std::string("one meter")
                                  : std::to_string(meters.size()) + " meters, " + text;
        };
        return "its header is of other meters than this run's (the file: " + listed(theirs) +
               "; this run: " + listed(ours) + "): give another file";
    }

    std::FILE* file_ = nullptr;
    std::uint64_t size_ = 0; // of the whole rows in the file
    std::string error_;
};

int usage_error(const std::string& message) {
    write_stderr("appa-log: " + message + "\nTry 'appa-log --help' for more information.\n");
    return bad_usage;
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
    const Table table(names);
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
            server.start(table, config_json(table, port_names, options.interval.count()),
                         options.serve_address, *options.serve_port);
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
        if (const std::string error = csv.open(options.csv, options.append, table, write_error);
            !error.empty()) {
            if (write_error) {
                write_stderr("appa-log: " + error + "\n");
                return write_failed;
            }
            return usage_error(error);
        }
    }
    if (double_click) {
        double_click_started(options, served_url);
    }
    catch_stop_requests();

    const bool terminal = stdout_is_terminal();
    const appa::Symbols symbols = stdout_takes_unicode() ? appa::Symbols::unicode : appa::Symbols::ascii;
    std::size_t shown = 0;
    std::vector<Summary> summaries(names.size(), Summary(symbols));
    SilenceHint silence(options.meters, std::chrono::system_clock::now());
    std::vector<std::uint64_t> written(names.size()); // readings in the file, a meter's each
    bool csv_failed = false;
    const std::vector<Tally> tallies = run(links, options, [&](const Round& round) {
        if (csv_failed) {
            return;
        }
        for (std::size_t i = 0; i < round.rows.size(); ++i) {
            summaries[i].add(round.rows[i]);
        }
        if (csv.is_open()) {
            if (!csv.write(table.row(round))) {
                // A log with a gap would pass for a whole one; better to end here and say so.
                csv_failed = true;
                for (std::size_t i = 0; i < summaries.size(); ++i) {
                    summaries[i].set_written(written[i]);
                }
                request_stop();
            } else {
                for (std::size_t i = 0; i < round.rows.size(); ++i) {
                    written[i] += round.rows[i].reading ? 1 : 0;
                }
            }
        }
        if (!csv_failed) {
            server.add(round);
            scpi.add(round);
        }
        if (const std::string hint = silence.after(round); !hint.empty()) {
            write_stdout(terminal && shown > 0 ? "\n" : "");
            shown = 0;
            write_stderr(hint);
        }
        if (terminal) {
            // One column is kept free: a line as wide as the terminal would wrap at its last character.
            const std::size_t width = terminal_columns();
            const std::string line = round_line(round, names, width > 1 ? width - 1 : 0, symbols);
            const std::size_t used = text_columns(line);
            write_stdout("\r" + line + std::string(shown > used ? shown - used : 0, ' '));
            shown = used;
        } else {
            write_stdout(iso_time(round.time) + "  " + round_line(round, names, 0, symbols) + "\n");
        }
    });
    if (terminal && shown > 0) {
        write_stdout("\n");
    }
    for (std::size_t i = 0; i < summaries.size(); ++i) {
        summaries[i].count_bad_answers(tallies[i].bad_checksums, tallies[i].cut_short);
        write_stdout((names.size() > 1 ? names[i] + ": " : std::string()) + summaries[i].text());
    }
    if (csv_failed) {
        write_stderr("appa-log: " + options.csv + ": " + csv.error() + "\n");
        return write_failed;
    }
    return done;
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
