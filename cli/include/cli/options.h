// What our command-line tools, appa-log and appa-sim, share in reading their options.
#pragma once

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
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

} // namespace cli
