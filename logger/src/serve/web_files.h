// The page's files, built into the program from logger/web, so that it needs neither the internet nor
// any file beside it. Served by their fixed paths only.
#pragma once

#include <cstddef>
#include <string_view>

namespace appa_log {

struct WebFile {
    std::string_view path; // "/", "/app.js"
    std::string_view type; // the Content-Type
    const unsigned char* data;
    std::size_t size;
};

extern const WebFile web_files[];
extern const std::size_t web_file_count;

} // namespace appa_log
