// appa-log: an APPA 109N's readings as its display shows them, on the terminal and into a CSV file.
#include "meter_port.h"
#include "options.h"
#include "platform.h"
#include "row.h"
#include "server.h"
#include "session.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace appa_log {
namespace {

constexpr int done = 0;
constexpr int port_failed = 1;
constexpr int bad_usage = 2;
constexpr int write_failed = 3;

std::size_t columns(std::string_view utf8) {
    std::size_t count = 0;
    for (char c : utf8) {
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }
    return count;
}

std::string port_list(const std::vector<PortInfo>& ports) {
    if (ports.empty()) {
        return "No serial ports found.\n";
    }
    std::string text;
    for (const PortInfo& port : ports) {
        text += port.name + (port.usb ? "  USB" : "") +
                (port.description.empty() ? "" : "  " + port.description) + "\n";
    }
    return text;
}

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
    std::string open(const std::string& path, bool append, bool& write_error) {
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
        // A file whose last row was cut short: the next row starts on a line of its own.
        std::string start = whole_lines ? "" : "\n";
        if (empty) {
            start += csv_header();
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
    std::FILE* file_ = nullptr;
    std::uint64_t size_ = 0; // of the whole rows in the file
    std::string error_;
};

int usage_error(const std::string& message) {
    write_stderr("appa-log: " + message + "\nTry 'appa-log --help' for more information.\n");
    return bad_usage;
}

int run_command(const std::vector<std::string>& args) {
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
        write_stdout(port_list(list_ports()));
        return done;
    }
    if (options.port.empty()) {
        std::vector<PortInfo> usb;
        const std::vector<PortInfo> ports = list_ports();
        for (const PortInfo& port : ports) {
            if (port.usb) {
                usb.push_back(port);
            }
        }
        if (usb.size() != 1) {
            write_stdout(port_list(ports));
            return usage_error(
                std::string(usb.empty() ? "no USB serial port found" : "more than one USB serial port") +
                ": name the meter's port with --port");
        }
        options.port = usb.front().name;
        write_stderr("appa-log: using the only USB serial port, " + options.port +
                     (usb.front().description.empty() ? "" : " (" + usb.front().description + ")") + "\n");
    }
    if (!options.csv.empty()) {
        switch (file_state(options.csv)) {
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

    MeterPort port(options.port);
    if (const std::string error = port.open(); !error.empty()) {
        write_stderr("appa-log: " + error + "\n");
        return port_failed;
    }
    Server server;
    if (options.serve_port) {
        const Server::Started started = server.start(options.serve_address, *options.serve_port);
        if (started.bad_address) {
            return usage_error(started.error);
        }
        if (!started.error.empty()) {
            write_stderr("appa-log: " + started.error + "\n");
            return port_failed;
        }
        write_stderr("appa-log: serving the live view on " + started.url + "\n");
    }
    CsvFile csv;
    if (!options.csv.empty()) {
        bool write_error = false;
        if (const std::string error = csv.open(options.csv, options.append, write_error); !error.empty()) {
            if (write_error) {
                write_stderr("appa-log: " + error + "\n");
                return write_failed;
            }
            return usage_error(error);
        }
    }
    catch_stop_requests();

    const bool terminal = stdout_is_terminal();
    std::size_t shown = 0;
    Summary summary;
    std::uint64_t written = 0;
    bool csv_failed = false;
    const Tally tally = run(port, options, [&](const Row& row) {
        if (csv_failed) {
            return;
        }
        summary.add(row);
        if (csv.is_open()) {
            if (!csv.write(csv_row(row))) {
                // A log with a gap would pass for a whole one; better to end here and say so.
                csv_failed = true;
                summary.set_written(written);
                request_stop();
            } else if (row.reading) {
                ++written;
            }
        }
        if (!csv_failed) {
            server.add(row);
        }
        const std::string line = reading_line(row);
        if (terminal) {
            const std::size_t width = columns(line);
            write_stdout("\r" + line + std::string(shown > width ? shown - width : 0, ' '));
            shown = width;
        } else {
            write_stdout(iso_time(row.time) + "  " + line + "\n");
        }
    });
    if (terminal && shown > 0) {
        write_stdout("\n");
    }
    summary.count_bad_answers(tally.bad_checksums, tally.cut_short);
    write_stdout(summary.text());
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
    return appa_log::run_command(args);
}
#else
int main(int argc, char** argv) {
    return appa_log::run_command(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
