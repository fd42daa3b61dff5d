// How the standard library reports misuse in the Windows files we ship. Its own helpers for this live
// in one object file that also builds std::logic_error and its kin, whose messages are kept in the
// old-ABI reference-counted string; linking that object brings in the whole of that string, and with
// it std::random_device and a second std::string, over a third of the program's size. Defining the
// helpers the program and the driver use keeps the object out. An allocation that fails still throws
// std::bad_alloc; a misuse (a string longer than it may be, an index past the end) throws an exception
// that carries the library's own text, as std::logic_error would.
#include <exception>
#include <new>

namespace {

class Misuse : public std::exception {
  public:
    explicit Misuse(const char* text) : text_(text) {}
    const char* what() const noexcept override { return text_; }

  private:
    const char* text_;
};

} // namespace

namespace std {

void __throw_bad_alloc() {
    throw bad_alloc();
}

void __throw_bad_array_new_length() {
    throw bad_array_new_length();
}

void __throw_length_error(const char* text) {
    throw Misuse(text);
}

void __throw_logic_error(const char* text) {
    throw Misuse(text);
}

// What std::random_device reports when it has no source; it is linked, never used, wherever the old-ABI
// string comes in (std::runtime_error keeps its message in that string).
void __throw_runtime_error(const char* text) {
    throw Misuse(text);
}

// The text is the library's format, with its numbers left out.
void __throw_out_of_range_fmt(const char* format, ...) {
    throw Misuse(format);
}

} // namespace std
