#include "pty.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace appa_sim {
namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

} // namespace

Pty::Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0) {
        fail("cannot open a pseudo-terminal");
    }
    char name[PATH_MAX];
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name) != 0) {
        const int error = errno;
        close(master_);
        errno = error;
        fail("cannot unlock the pseudo-terminal");
    }
    path_ = name;
    // Held open for the simulator's whole life: when the last descriptor of the terminal end closes, the
    // master reports a hang-up, and clients such as Wine's serial driver open and close it again and again.
    // It is never read, so every byte still goes to the client.
    slave_ = open(name, O_RDWR | O_NOCTTY);
    termios mode{};
    if (slave_ < 0 || tcgetattr(slave_, &mode) != 0) {
        const int error = errno;
        close(master_);
        if (slave_ >= 0) {
            close(slave_);
        }
        errno = error;
        fail("cannot open " + path_);
    }
    // Raw to start with, so that a client that sets nothing gets the bytes unchanged, as from a serial port.
    cfmakeraw(&mode);
    cfsetspeed(&mode, B9600);
    tcsetattr(slave_, TCSANOW, &mode);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

Pty::~Pty() {
    close(slave_);
    close(master_);
}

Symlink::Symlink(std::string path, std::string target) : path_(std::move(path)), target_(std::move(target)) {
    struct stat status {};
    if (lstat(path_.c_str(), &status) == 0) {
        if (!S_ISLNK(status.st_mode)) {
            errno = EEXIST;
            fail(path_ + " exists and is not a link");
        }
        unlink(path_.c_str());
    }
    if (symlink(target_.c_str(), path_.c_str()) != 0) {
        fail("cannot link " + path_);
    }
}

Symlink::~Symlink() {
    char target[PATH_MAX];
    const ssize_t size = readlink(path_.c_str(), target, sizeof target);
    if (size >= 0 && std::string(target, static_cast<std::size_t>(size)) == target_) {
        unlink(path_.c_str());
    }
}

} // namespace appa_sim
