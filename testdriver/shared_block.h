#pragma once
// The test driver library and the tests share this block of memory: the tests set what the library
// answers, and the library logs every call made into it. The block is a named file mapping whose name
// the tests pass in the environment variable KELVANTO_TESTDRIVER, so a program started by a test
// finds the same block through the library it loads.
#include "duru109n.h"

#include <cstdint>

namespace testdriver {

constexpr const char* MappingVariable = "KELVANTO_TESTDRIVER";

enum class CallKind : std::int32_t { Load = 1, Reinit, Getdata, Unload };

struct Call {
    CallKind kind;
    std::int32_t port;
    std::int32_t open;
    bool operator==(const Call&) const = default;
};

constexpr int TextCount = duru109n::TextCount;
constexpr int TextSize = 64;
constexpr int MaxCalls = 4096;

struct SharedBlock {
    // What reinit answers, as a whole 32-bit result.
    volatile std::int32_t reinitAnswer;
    // What getdata hands out; a text marked null is handed out as a null pointer, and a location
    // marked untouched is left as the caller cleared it.
    char texts[TextCount][TextSize];
    volatile std::int32_t textIsNull[TextCount];
    volatile std::int32_t mainValue, subValue, packetCount;
    volatile std::uint8_t mainExponent, subExponent;
    volatile std::int32_t leaveNumbersAlone;
    // Hand out the number of getdata calls so far as the packet count, so every call shows.
    volatile std::int32_t countGetdataCalls;
    // Overwrite the texts a few milliseconds after getdata returns, as a driver that reuses its
    // buffers would; what the caller shows must be its own copy.
    volatile std::int32_t scribbleAfterReturn;
    // While non-zero, getdata faults with an access violation.
    volatile std::int32_t faultInGetdata;
    // While non-zero, getdata faults with a frame handler of its own registered, as the try blocks of
    // a closed driver's compiler leave one: on the thread's chain at fs:0 in a 32-bit library, in the
    // faulting function's unwind data in a 64-bit one.
    volatile std::int32_t faultUnderOwnFrame;
    // Counts the getdata calls that found the thread's frame handler chain unsound on entry: a record
    // below the caller's stack, outside the stack, or out of order, as one left behind by a fault would
    // be. Always zero in a 64-bit library, whose threads have no such chain.
    volatile std::int32_t unsoundFrameChains;
    // While non-zero, getdata hands out the mode text as a pointer no one can read.
    volatile std::int32_t unreadableModeText;

    volatile std::int32_t callCount;
    Call calls[MaxCalls];
};

} // namespace testdriver
