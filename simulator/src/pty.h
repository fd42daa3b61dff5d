// The simulator's end of the serial line: a pseudo-terminal, and an optional link to it.
#pragma once

#include <string>

namespace appa_sim {

class Pty {
  public:
    // Throws std::system_error.
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    int master() const { return master_; }
    const std::string& path() const { return path_; }

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

// A symbolic link that exists while the object does, unless someone else has replaced it meanwhile.
class Symlink {
  public:
    // Replaces a stale link, but nothing else; throws std::system_error.
    Symlink(std::string path, std::string target);
    ~Symlink();
    Symlink(const Symlink&) = delete;
    Symlink& operator=(const Symlink&) = delete;

  private:
    std::string path_;
    std::string target_;
};

} // namespace appa_sim
