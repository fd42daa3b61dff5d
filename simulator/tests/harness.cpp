/*
 * Starts appa-sim for the tests and plays the client on its terminal. Reads wait with poll against
 * a fixed deadline, so a silent simulator leads to a short result instead of a hanging test.
 */
#include "harness.h"

#include "appa/protocol.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace appa_sim::test {
namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as no timeout at all.
int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

Simulator::Simulator(const std::vector<std::string>& args) : ::test::Meter(APPA_SIM, args) {}

Finished run_to_end(const std::vector<std::string>& args) {
    return ::test::run_command(APPA_SIM, args, patience);
}

Client::Client(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) {
        // ASSERT macros cannot be used in a constructor, so the failure is only recorded and fd_
        // stays -1.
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
        // Asks for no more than is still wanted, so bytes beyond the count stay in the terminal
        // for the next read.
        const ssize_t size = ::read(fd_, buffer, std::min(sizeof buffer, count - bytes.size()));
        if (size > 0) {
            // EAGAIN means poll woke with nothing to read, and the loop waits again; end of file
            // or another error ends it.
            bytes.insert(bytes.end(), buffer, buffer + size);
        } else if (size == 0 || errno != EAGAIN) {
            break;
        }
    }
    return bytes;
}

Bytes Client::read_for(std::chrono::milliseconds time) {
    Bytes bytes;
    // Set once, so arriving bytes do not prolong the wait.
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
