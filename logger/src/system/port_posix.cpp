// The serial port on Linux, in termios: libserialport opens only the devices it finds under
// /sys/class/tty, which leaves out pseudo-terminals and links to them. Listing the ports, with their
// USB descriptions, is what libserialport does here.
#include "meter_port.h"

#include "platform.h"

#include <libserialport.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace appa_log {

struct MeterPort::System final : appa::BytePort {
    int fd = -1;
    Result write(std::span<const std::uint8_t> bytes) override;
    Result read(std::span<std::uint8_t> into, std::chrono::milliseconds wait, std::size_t& got) override;
};

namespace {

std::string describe_error(const std::string& name, int error) {
    switch (error) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
        return name + ": no such serial port (is the cable plugged in? see --list-ports)";
    case EACCES:
    case EPERM:
        return name + ": permission denied (be in the group that owns the port, e.g. dialout)";
    case EWOULDBLOCK:
    case EBUSY:
        return name + ": the port is busy: another program has it open";
    case ENOTTY:
    case EISDIR:
        return name + ": not a serial port";
    default:
        return name + ": cannot open the port: " + std::strerror(error);
    }
}

// The adapter as its maker names it, "FTDI FT232R USB UART"; the description libserialport makes of it
// when the adapter names neither. A port of the machine itself has no words but its name.
std::string usb_words(sp_port* port) {
    const auto text = [](const char* words) { return std::string(words != nullptr ? words : ""); };
    const std::string maker = text(sp_get_port_usb_manufacturer(port));
    const std::string product = text(sp_get_port_usb_product(port));
    if (product.empty()) {
        return maker.empty() ? text(sp_get_port_description(port)) : maker;
    }
    // Many products carry their maker's name already: "Silicon Labs CP2102 USB to UART Bridge Controller".
    return maker.empty() || product.find(maker) != std::string::npos ? product : maker + " " + product;
}

} // namespace

MeterPort::MeterPort(std::string name) : name_(std::move(name)), system_(std::make_unique<System>()) {
}

MeterPort::~MeterPort() {
    close();
}

std::string MeterPort::open() {
    close();
    const int fd = ::open(name_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return describe_error(name_, errno);
    }
    const auto fail = [&](int error) {
        ::close(fd);
        return describe_error(name_, error);
    };
    termios mode{};
    if (!isatty(fd) || tcgetattr(fd, &mode) != 0) {
        return fail(ENOTTY);
    }
    // Another appa-log, or any program that locks the port as pyserial and minicom do, keeps it.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        return fail(errno);
    }
    cfmakeraw(&mode);
    cfsetspeed(&mode, B9600);
    mode.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
    mode.c_cflag |= CS8 | CLOCAL | CREAD;
    mode.c_iflag &= ~(IXON | IXOFF | IXANY);
    mode.c_cc[VMIN] = 0;
    mode.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &mode) != 0) {
        return fail(errno);
    }
    // DTR and RTS asserted, as every known working client runs; a pseudo-terminal has no such lines.
    int lines = TIOCM_DTR | TIOCM_RTS;
    if (ioctl(fd, TIOCMBIS, &lines) != 0 && errno != ENOTTY && errno != EINVAL) {
        return fail(errno);
    }
    tcflush(fd, TCIOFLUSH);
    system_->fd = fd;
    return {};
}

void MeterPort::close() {
    if (system_->fd >= 0) {
        ::close(system_->fd);
    }
    system_->fd = -1;
}

bool MeterPort::is_open() const {
    return system_->fd >= 0;
}

appa::BytePort& MeterPort::line() {
    return *system_;
}

appa::BytePort::Result MeterPort::System::write(std::span<const std::uint8_t> bytes) {
    if (tcflush(fd, TCIOFLUSH) != 0) {
        return Result::failed;
    }
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    return written == static_cast<ssize_t>(bytes.size()) ? Result::done : Result::failed;
}

appa::BytePort::Result MeterPort::System::read(std::span<std::uint8_t> into, std::chrono::milliseconds wait,
                                               std::size_t& got) {
    got = 0;
    const auto deadline = Clock::now() + wait;
    for (;;) {
        if (stop_requested()) {
            return Result::stopped;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // In slices, so that a stop request is seen soon.
        pollfd ready{fd, POLLIN, 0};
        const int polled = poll(&ready, 1, static_cast<int>(std::clamp<long long>(left, 0, 20)));
        if (polled < 0 && errno != EINTR) {
            return Result::failed;
        }
        if (polled > 0) {
            const ssize_t count = ::read(fd, into.data(), into.size());
            // A line whose other end has gone reads as an end of file or EIO, and polls as hung up.
            if (count == 0 || (count < 0 && errno != EAGAIN && errno != EINTR) ||
                (count < 0 && (ready.revents & (POLLHUP | POLLERR)))) {
                return Result::failed;
            }
            if (count > 0) {
                got = static_cast<std::size_t>(count);
                return Result::done;
            }
        }
        if (Clock::now() >= deadline) {
            return Result::done;
        }
    }
}

std::vector<PortInfo> list_ports() {
    std::vector<PortInfo> ports;
    sp_port** found = nullptr;
    if (sp_list_ports(&found) != SP_OK) {
        return ports;
    }
    for (int i = 0; found[i] != nullptr; ++i) {
        PortInfo info;
        info.name = sp_get_port_name(found[i]);
        info.usb = sp_get_port_transport(found[i]) == SP_TRANSPORT_USB;
        if (info.usb) {
            info.description = usb_words(found[i]);
        }
        ports.push_back(info);
    }
    sp_free_port_list(found);
    // The names under /dev/serial/by-id stay the same whichever order the adapters were plugged in.
    if (DIR* folder = opendir("/dev/serial/by-id")) {
        while (const dirent* entry = readdir(folder)) {
            const std::string link = std::string("/dev/serial/by-id/") + entry->d_name;
            char target[PATH_MAX];
            if (entry->d_name[0] == '.' || realpath(link.c_str(), target) == nullptr) {
                continue;
            }
            for (PortInfo& port : ports) {
                if (port.name == target) {
                    port.description += (port.description.empty() ? "" : ", ") + link;
                }
            }
        }
        closedir(folder);
    }
    return ports;
}

} // namespace appa_log
