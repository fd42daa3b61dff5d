#include "harness.h"

#include "appa/protocol.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace appa_sim::test {
namespace {

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

struct Spawned {
    pid_t pid;
    int out;
    int err;
};

Spawned spawn(const std::vector<std::string>& args) {
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<std::string> argv_strings{APPA_SIM};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : argv_strings) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, APPA_SIM, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    if (error != 0) {
        close(out[0]);
        close(err[0]);
        throw std::runtime_error("cannot start " APPA_SIM);
    }
    return {pid, out[0], err[0]};
}

// Waits until the deadline, then kills; the exit status, or -1 if killed.
int wait_for(pid_t pid, Clock::time_point deadline) {
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (done < 0 || Clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

} // namespace

Simulator::Simulator(const std::vector<std::string>& args) {
    const Spawned spawned = spawn(args);
    pid_ = spawned.pid;
    output_ = spawned.out;
    close(spawned.err);
    const auto deadline = Clock::now() + patience;
    char c = 0;
    for (;;) {
        pollfd ready{output_, POLLIN, 0};
        if (poll(&ready, 1, remaining_ms(deadline)) <= 0 || ::read(output_, &c, 1) != 1 || c == '\n') {
            break;
        }
        path_ += c;
    }
    if (c != '\n') {
        ADD_FAILURE() << "appa-sim printed no terminal path";
    }
}

Simulator::~Simulator() {
    if (pid_ > 0) {
        stop(SIGTERM);
    }
    close(output_);
}

int Simulator::stop(int signal) {
    kill(pid_, signal);
    const int status = wait_for(pid_, Clock::now() + patience);
    pid_ = -1;
    return status;
}

Finished run_to_end(const std::vector<std::string>& args) {
    const Spawned spawned = spawn(args);
    Finished finished{-1, {}, {}};
    const auto deadline = Clock::now() + patience;
    pollfd streams[2] = {{spawned.out, POLLIN, 0}, {spawned.err, POLLIN, 0}};
    std::string* texts[2] = {&finished.out, &finished.err};
    int open_streams = 2;
    while (open_streams > 0 && poll(streams, 2, remaining_ms(deadline)) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (streams[i].revents == 0) {
                continue;
            }
            char buffer[1024];
            const ssize_t size = ::read(streams[i].fd, buffer, sizeof buffer);
            if (size > 0) {
                texts[i]->append(buffer, static_cast<std::size_t>(size));
            } else {
                streams[i].fd = -1;
                --open_streams;
            }
        }
    }
    finished.status = wait_for(spawned.pid, deadline);
    close(spawned.out);
    close(spawned.err);
    return finished;
}

Client::Client(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) {
        ADD_FAILURE() << "cannot open " << path;
        return;
    }
    termios mode{};
    tcgetattr(fd_, &mode);
    cfmakeraw(&mode);
    cfsetspeed(&mode, B9600);
    mode.c_cflag |= CS8 | CLOCAL | CREAD;
    tcsetattr(fd_, TCSANOW, &mode);
}

Client::~Client() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

void Client::send(const Bytes& bytes) {
    ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
}

Bytes Client::read(std::size_t count) {
    Bytes bytes;
    const auto deadline = Clock::now() + patience;
    while (bytes.size() < count) {
        pollfd ready{fd_, POLLIN, 0};
        if (poll(&ready, 1, remaining_ms(deadline)) <= 0) {
            break;
        }
        std::uint8_t buffer[256];
        const ssize_t size = ::read(fd_, buffer, std::min(sizeof buffer, count - bytes.size()));
        if (size > 0) {
            bytes.insert(bytes.end(), buffer, buffer + size);
        } else if (size == 0 || errno != EAGAIN) {
            break;
        }
    }
    return bytes;
}

Bytes Client::read_for(std::chrono::milliseconds time) {
    Bytes bytes;
    const auto deadline = Clock::now() + time;
    pollfd ready{fd_, POLLIN, 0};
    while (poll(&ready, 1, remaining_ms(deadline)) > 0) {
        std::uint8_t buffer[256];
        const ssize_t size = ::read(fd_, buffer, sizeof buffer);
        if (size > 0) {
            bytes.insert(bytes.end(), buffer, buffer + size);
        } else if (size == 0 || errno != EAGAIN) {
            break;
        }
    }
    return bytes;
}

Bytes request() {
    return {appa::request_frame.begin(), appa::request_frame.end()};
}

} // namespace appa_sim::test
