// How the standard library reports misuse in the Windows files we ship. Its own helpers for this live
// in one object file that also builds std::logic_error and its kin, whose messages are kept in the
// old-ABI reference-counted string; linking that object brings in the whole of that string, and with
// it std::random_device and a second std::string, over a third of the program's size. Defining the
// helpers keeps the object out; all of them are defined, since the object comes back, and clashes with
// these, as soon as one file wants a helper defined nowhere else. An allocation that fails still throws
// std::bad_alloc, a failed cast std::bad_cast; a misuse (a string longer than it may be, an index past
// the end, a number out of range) throws an exception that carries the library's own text, as
// std::logic_error or std::runtime_error would, but is neither.
#include <exception>
#include <new>
#include <typeinfo>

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

void __throw_bad_cast() {
    throw bad_cast();
}

void __throw_bad_typeid() {
    throw bad_typeid();
}

void __throw_bad_exception() {
    throw bad_exception();
}

void __throw_domain_error(const char* text) {
    throw Misuse(text);
}

void __throw_invalid_argument(const char* text) {
    throw Misuse(text);
}

void __throw_out_of_range(const char* text) {
    throw Misuse(text);
}

void __throw_range_error(const char* text) {
    throw Misuse(text);
}

void __throw_overflow_error(const char* text) {
    throw Misuse(text);
}

void __throw_underflow_error(const char* text) {
    throw Misuse(text);
}

// std::random_device's, among others; it is linked wherever the old-ABI string comes in.
void __throw_runtime_error(const char* text) {
    throw Misuse(text);
}

// The text is the library's format, with its numbers left out.
void __throw_out_of_range_fmt(const char* format, ...) {
    throw Misuse(format);
}

} // namespace std
