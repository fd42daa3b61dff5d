#include "harness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace appa_log::test {
namespace {

using Clock = std::chrono::steady_clock;

pid_t spawn(const std::string& program, const std::vector<std::string>& args, int out, int err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    std::vector<std::string> strings{program};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : strings) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        throw std::runtime_error("cannot start " + program);
    }
    return pid;
}

int wait_for(pid_t pid, Clock::time_point deadline) {
    int status = 0;
    while (Clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(10ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

} // namespace

Process::Process(const std::string& program, const std::vector<std::string>& args, bool terminal) {
    int out[2];
    int err[2];
    if (terminal) {
        termios mode{};
        cfmakeraw(&mode);
        if (openpty(&out[0], &out[1], nullptr, &mode, nullptr) != 0) {
            throw std::runtime_error("openpty failed");
        }
        fcntl(out[0], F_SETFD, FD_CLOEXEC);
        fcntl(out[1], F_SETFD, FD_CLOEXEC);
    } else if (pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    pid_ = spawn(program, args, out[1], err[1]);
    close(out[1]);
    close(err[1]);
    readers_.emplace_back(&Process::collect, this, out[0], &out_);
    readers_.emplace_back(&Process::collect, this, err[0], &err_);
}

Process::~Process() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        wait(5s);
    }
    for (auto& reader : readers_) {
        if (reader.joinable()) {
            reader.join();
        }
    }
}

void Process::collect(int fd, std::string* text) {
    char buffer[4096];
    for (;;) {
        const ssize_t size = read(fd, buffer, sizeof buffer);
        if (size <= 0) {
            break;
        }
        std::lock_guard guard(lock_);
        text->append(buffer, static_cast<std::size_t>(size));
    }
    close(fd);
}

void Process::signal(int signal) const {
    if (pid_ > 0) {
        kill(pid_, signal);
    }
}

int Process::wait(std::chrono::milliseconds limit) {
    if (pid_ > 0) {
        status_ = wait_for(pid_, Clock::now() + limit);
        pid_ = -1;
        // A pseudo-terminal's reader sees the end only once every descriptor of its terminal end is gone.
        for (auto& reader : readers_) {
            reader.join();
        }
    }
    return status_;
}

std::string Process::out() const {
    std::lock_guard guard(lock_);
    return out_;
}

std::string Process::err() const {
    std::lock_guard guard(lock_);
    return err_;
}

Meter::Meter(const std::string& link, std::vector<std::string> args) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    args.insert(args.begin(), {"--link", link});
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_ = spawn(APPA_SIM, args, out[1], null);
    close(out[1]);
    close(null);
    // The simulator prints its terminal's path once the link is made.
    pollfd ready{out[0], POLLIN, 0};
    char c = 0;
    const bool started = poll(&ready, 1, 5000) > 0 && read(out[0], &c, 1) == 1;
    close(out[0]);
    if (!started) {
        stop();
        throw std::runtime_error("the simulated meter did not start");
    }
}

Meter::~Meter() {
    stop();
}

void Meter::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        wait_for(pid_, Clock::now() + 5s);
        pid_ = -1;
    }
}

Finished run_log(const std::vector<std::string>& args) {
    Process process(APPA_LOG, args);
    const int status = process.wait();
    return {status, process.out(), process.err()};
}

SmallDisk::SmallDisk(const std::string& path, const char* size) : path_(path) {
    std::filesystem::create_directory(path);
    const std::string options = std::string("size=") + size;
    mounted_ = mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
    error_ = mounted_ ? "" : std::strerror(errno);
}

SmallDisk::~SmallDisk() {
    if (mounted_) {
        umount2(path_.c_str(), MNT_DETACH);
    }
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool exists(const std::string& path) {
    return std::filesystem::exists(path);
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        result.push_back(line);
    }
    return result;
}

std::vector<std::vector<std::string>> csv_rows(const std::string& path) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> lines_read = lines(read_file(path));
    for (std::size_t i = 1; i < lines_read.size(); ++i) {
        std::vector<std::string> fields{""};
        bool quoted = false;
        const std::string& line = lines_read[i];
        for (std::size_t at = 0; at < line.size(); ++at) {
            const char c = line[at];
            if (quoted && c == '"' && at + 1 < line.size() && line[at + 1] == '"') {
                fields.back() += '"';
                ++at;
            } else if (c == '"') {
                quoted = !quoted;
            } else if (c == ',' && !quoted) {
                fields.emplace_back();
            } else {
                fields.back() += c;
            }
        }
        rows.push_back(fields);
    }
    return rows;
}

bool wait_for_rows(const std::string& path, std::size_t rows, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (csv_rows(path).size() >= rows) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

namespace {

// The number after `marker` in what the running appa-log has said on standard error, once `end`
// follows it; 0 when it has not said so within `limit`.
int said_port(const Process& log, const std::string& marker, const std::string& end,
              std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string err = log.err();
        if (const std::size_t at = err.find(marker);
            at != std::string::npos && err.find(end, at) != std::string::npos) {
            return std::stoi(err.substr(at + marker.size()));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}

} // namespace

int served_port(const Process& log, std::chrono::milliseconds limit) {
    return said_port(log, "serving the live view on http://127.0.0.1:", "/\n", limit);
}

int scpi_port(const Process& log, std::chrono::milliseconds limit) {
    return said_port(log, "answering SCPI on 127.0.0.1:", "\n", limit);
}

} // namespace appa_log::test
