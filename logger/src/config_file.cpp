#include "config_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>
#ifdef _WIN32
#include "platform.h"
#endif

namespace appa_log {
namespace {

constexpr std::string_view blanks = " \t\r";

std::string_view trimmed(std::string_view text) {
    const std::size_t begin = text.find_first_not_of(blanks);
    if (begin == std::string_view::npos) {
        return {};
    }
    return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
}

// A line's words as the command line would give them: "--NAME" and, when the line has one, its value.
std::vector<std::string> line_arguments(std::string_view line) {
    const std::size_t space = line.find_first_of(blanks);
    std::string_view name = line.substr(0, space);
    // A name written as on the command line is the same name.
    if (name.substr(0, 2) == "--") {
        name.remove_prefix(2);
    }
    if (name.empty() || name.front() == '-') {
        throw UsageError("'" + std::string(line) + "' is no option: a line is a NAME such as port or csv, a " +
                         "space and its value");
    }
    if (name == "config") {
        throw UsageError("config: a file of options cannot name another");
    }
    std::vector<std::string> words{"--" + std::string(name)};
    if (space != std::string_view::npos) {
        words.emplace_back(trimmed(line.substr(space)));
    }
    return words;
}

// Whether the option is whole without a value, as append is; the command line would read a value
// after it as the next option.
bool takes_no_value(const Options& options, const std::string& option) {
    Options scratch = options;
    try {
        add_options(scratch, {option});
    } catch (const UsageError&) {
        return false;
    }
    return true;
}

} // namespace

void add_config_file(Options& options, const std::string& path) {
    // A UTF-8 name as the system takes it: through the W call on Windows. (No iostream or filesystem
    // here: the 32-bit appa-log.exe would carry them for this alone.)
#ifdef _WIN32
    std::FILE* opened = _wfopen(to_wide(path).c_str(), L"rb");
#else
    std::FILE* opened = std::fopen(path.c_str(), "rb");
#endif
    if (opened == nullptr) {
        throw UsageError("--config " + path + ": cannot read the file: " + std::strerror(errno));
    }
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(opened, std::fclose);
    const auto next_line = [&](std::string& line) {
        line.clear();
        int c = 0;
        while ((c = std::getc(file.get())) != EOF && c != '\n') {
            line += static_cast<char>(c);
        }
        return c != EOF || !line.empty();
    };
    std::string line;
    for (std::size_t number = 1; next_line(line); ++number) {
        std::string_view text = trimmed(line);
        // As an editor on Windows may start a file saved as UTF-8.
        if (number == 1 && text.substr(0, 3) == "\xEF\xBB\xBF") {
            text = trimmed(text.substr(3));
        }
        if (text.empty() || text.front() == '#') {
            continue;
        }
        try {
            const std::vector<std::string> words = line_arguments(text);
            if (words.size() == 2 && takes_no_value(options, words.front())) {
                throw UsageError(words.front().substr(2) + " takes no value: the line is its name alone");
            }
            add_options(options, words);
            if (words.size() == 2) {
                options.from_files.emplace_back(words.back(), path + ":" + std::to_string(number));
            }
        } catch (const UsageError& error) {
            throw UsageError(path + ":" + std::to_string(number) + ": " + error.what());
        }
    }
    if (std::ferror(file.get())) {
        throw UsageError("--config " + path + ": cannot read the file: " + std::strerror(errno));
    }
}

} // namespace appa_log
