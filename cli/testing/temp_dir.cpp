/*
 * Makes a uniquely named folder, fills it on request and deletes it with the object.
 */
#include "temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace cli {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "appa-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `pattern` then holds the real path.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(const std::string& name, const std::string& contents) const {
    // The temporary stream closes with this statement, so the contents are written out before the
    // path is returned.
    std::ofstream(path(name), std::ios::binary) << contents;
    return path(name);
}

} // namespace cli
