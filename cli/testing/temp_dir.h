// For the tools' tests: a folder of their own under the system's temporary folder, removed with all
// it holds when the test is done.
#pragma once

#include <string>

namespace cli {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path(const std::string& name) const { return path_ + "/" + name; }
    // Writes `contents` into the file `name`, byte for byte; its path.
    std::string file(const std::string& name, const std::string& contents) const;

  private:
    std::string path_;
};

} // namespace cli
