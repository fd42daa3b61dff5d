// What std::terminate does in the Windows files we ship. libstdc++'s default handler prints the
// uncaught exception's demangled type to stderr before it aborts: a GUI program and a DLL have no
// stderr anyone sees, and the demangler it brings in is a quarter of the program's size. Defining the
// handler here keeps the library's copy out of the link; what remains is the abort it would end with.
#include <cstdlib>

namespace __gnu_cxx {

[[noreturn]] void __verbose_terminate_handler() {
    std::abort();
}

} // namespace __gnu_cxx
