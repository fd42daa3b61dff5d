// What our command-line tools, appa-log and appa-sim, share in reading their options.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// A mistake on the command line, in words for the user; the tool says it after its name and exits 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Walks a command line's words: each option, and the value that follows it.
class Arguments {
  public:
    explicit Arguments(const std::vector<std::string>& args) : args_(args) {}
    // Moves to the next option; false after the last.
    bool next() { return ++at_ < args_.size(); }
    const std::string& option() const { return args_[at_]; }
    // The word after the option, which it then passes over; a UsageError "OPTION needs a value" when
    // there is none.
    const std::string& value();

  private:
    const std::vector<std::string>& args_;
    std::size_t at_ = std::size_t(-1);
};

// The whole of `text` as a decimal number from `min` to `max`, read the same in every locale (a '.',
// never a ','). Otherwise a UsageError: "OPTION: 'TEXT' is not WHAT from MIN to MAX".
double number(const std::string& option, const std::string& text, double min, double max,
              const char* what = "a number");

// The whole of `text` as a whole number from `min` to `max`. Otherwise a UsageError: "OPTION: 'TEXT'
// is not a whole number of at least MIN".
std::uint64_t count(const std::string& option, const std::string& text, std::uint64_t min,
                    std::uint64_t max = std::numeric_limits<std::uint64_t>::max());

// A row of a tool's option table, from which come its parser, the options' part of its --help and,
// through help2man, its man page. A row without names and `take` is a heading of the options below
// it, its `help` a line of its own after an empty one.
template <class Options> struct Option {
    std::string_view names; // as --help shows them, ", " between: "--port", "-h, --help, /?"
    std::string_view value; // the value's name in --help; empty for an option that takes none
    std::string_view help;  // its lines in --help, broken as they are shown
    // Takes the option: `value` is the word after it, or empty for an option that takes none.
    void (*take)(Options& options, const std::string& option, const std::string& value);
    std::string_view hidden = {}; // a spelling --help does not show ("-?")
};

// Whether `option` is one of a row's spellings.
bool names_option(std::string_view names, std::string_view hidden, std::string_view option);

// A row's lines in --help: the names and value, then its help in the column beside them, or below
// when they are too wide for it.
std::string help_lines(std::string_view names, std::string_view value, std::string_view help);

// Each word of `args` by the row that names it, the value after it to those that take one; an
// option no row names is a UsageError "unknown option 'OPTION'".
template <class Options>
void parse(std::span<const Option<Options>> table, const std::vector<std::string>& args, Options& options) {
    for (Arguments words(args); words.next();) {
        const std::string& option = words.option();
        const Option<Options>* row = nullptr;
        for (const Option<Options>& candidate : table) {
            if (candidate.take != nullptr && names_option(candidate.names, candidate.hidden, option)) {
                row = &candidate;
                break;
            }
        }
        if (row == nullptr) {
            throw UsageError("unknown option '" + option + "'");
        }
        row->take(options, option, row->value.empty() ? std::string() : words.value());
    }
}

// The options' part of --help, in the table's order.
template <class Options> std::string help(std::span<const Option<Options>> table) {
    std::string text;
    for (const Option<Options>& row : table) {
        text += help_lines(row.names, row.value, row.help);
    }
    return text;
}

} // namespace cli
