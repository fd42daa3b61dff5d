// JSON as the server writes it: objects and arrays opened and closed in turn, each comma put in by the
// writer, so that no answer is made by cutting at what was written before. Numbers come as text, the
// display's own digits or a figure already formatted, and are written as they are.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace appa_log {

class Json {
  public:
    // An array's elements on one line, or each after the first on a line of its own.
    enum class Layout { one_line, lines };

    // Appends to `out`, which may hold what came before the value.
    explicit Json(std::string& out) : out_(out) {}
    // Goes on with an array that a writer of an earlier piece of the same answer opened, of which
    // `elements` were written.
    static Json in_array(std::string& out, Layout layout, bool elements);

    Json& open_object();
    Json& open_array(Layout layout = Layout::one_line);
    Json& close(); // the innermost object or array
    Json& key(std::string_view name);
    Json& string(std::string_view text);
    Json& number(std::string_view digits);
    Json& number(std::uint64_t value);
    Json& null();
    Json& boolean(bool value);
    Json& member(std::string_view name, std::string_view text) { return key(name).string(text); }
    // Whether the innermost object or array holds anything yet.
    bool elements() const { return depth_ > 0 && !levels_[depth_ - 1].empty; }

  private:
    struct Level {
        bool object = false;
        Layout layout = Layout::one_line;
        bool empty = true;
    };
    void value(); // before a value: the comma that parts it from the one before
    void open(Level level, char bracket);

    std::string& out_;
    Level levels_[8];
    std::size_t depth_ = 0;
    bool after_key_ = false;
};

// A figure of the server's own (a mean, an interval, an age), as the JSON and the metrics write it:
// ten significant digits.
std::string figure(double value);

} // namespace appa_log
