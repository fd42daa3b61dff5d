// A test as ctest ends it on its time-out: it starts a program through the harness, says the program's
// process id and waits to be killed, which runs no destructor.
#include "process.h"

#include <cstdio>

int main() {
    test::Process::Options quiet;
    quiet.quiet = true;
    test::Process sleeper("/bin/sleep", {"60"}, quiet);
    std::printf("%d\n", static_cast<int>(sleeper.pid()));
    std::fflush(stdout);
    std::this_thread::sleep_for(test::patience * 2);
    return 0;
}
