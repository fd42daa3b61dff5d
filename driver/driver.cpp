// DURU109N.dll: the program's two entry points over an APPA 109N on a serial port. A reader thread
// asks the meter twice a second and keeps the latest reading; getdata only copies it out, so the
// program's window never waits for the serial line.
#include "duru109n.h"
#include "serial_link.h"

#include <windows.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

namespace {

constexpr DWORD PollInterval = 500;
// Both the open and every poll give the meter this long to answer; it answers in under 0.5 s.
constexpr DWORD AnswerTimeout = 1000;
constexpr ULONGLONG SilenceLimit = 1500;
constexpr DWORD ReopenInterval = 1000;

constexpr const char* NoAnswerText = "No answer";
constexpr const char* PortLostText = "Port lost";
constexpr const char* UnsupportedMeterText = "Unsupported meter";

enum class State {
    Closed,      // no link: empty texts, zeros
    Waiting,     // the port came back, the meter has not answered yet
    Live,        // the latest answer was a 109N reading
    Unsupported, // the latest answer came from another APPA generation
    PortLost,    // the port failed; reopened every second
};

// What the reader thread leaves for getdata. Guarded by latestLock.
struct Latest {
    State state = State::Closed;
    ULONGLONG answeredAt = 0;
    std::uint32_t packets = 0;
    appa::ReadingRecord record;
};

SRWLOCK latestLock = SRWLOCK_INIT;
Latest latest;
// The texts getdata handed out last; the program reads them before its next call into the driver.
std::array<std::string, duru109n::TextCount> handedOut;

struct Link {
    int number = 0;
    // The reader thread's own reference to this library: a program that unloads it without closing
    // the link first must not pull the code out from under the thread.
    HMODULE module = nullptr;
    duru::SerialPort port;
    HANDLE stop = nullptr;
    HANDLE thread = nullptr;
    ULONGLONG askedAt = 0;

    ~Link() {
        if (stop != nullptr)
            CloseHandle(stop);
        if (thread != nullptr)
            CloseHandle(thread);
    }
};

// Opening and closing are serialised; getdata never takes this lock, so it never waits for an open.
SRWLOCK linkLock = SRWLOCK_INIT;
std::unique_ptr<Link> activeLink;

// An answer of another generation counts as a packet too: it is a valid frame from a meter, and a
// growing count tells the user the cable works.
void Publish(const appa::Answer& answer) {
    ULONGLONG now = GetTickCount64();
    appa::ReadingRecord record;
    bool reading = answer.kind == appa::Answer::Kind::reading;
    if (reading)
        record = appa::to_record(answer.reading);
    AcquireSRWLockExclusive(&latestLock);
    latest.state = reading ? State::Live : State::Unsupported;
    latest.answeredAt = now;
    ++latest.packets;
    latest.record = std::move(record);
    ReleaseSRWLockExclusive(&latestLock);
}

void SetState(State state) {
    AcquireSRWLockExclusive(&latestLock);
    latest.state = state;
    ReleaseSRWLockExclusive(&latestLock);
}

void Reset() {
    AcquireSRWLockExclusive(&latestLock);
    latest = Latest{};
    ReleaseSRWLockExclusive(&latestLock);
}

DWORD WINAPI ReadLoop(void* parameter) {
    using Outcome = duru::Exchange::Outcome;
    Link& link = *static_cast<Link*>(parameter);
    ULONGLONG next = link.askedAt + PollInterval;
    for (;;) {
        ULONGLONG now = GetTickCount64();
        if (WaitForSingleObject(link.stop, next > now ? DWORD(next - now) : 0) != WAIT_TIMEOUT)
            break;
        if (!link.port.IsOpen()) {
            if (!link.port.Open(link.number)) {
                next = GetTickCount64() + ReopenInterval;
                continue;
            }
            SetState(State::Waiting);
        }
        ULONGLONG asked = GetTickCount64();
        duru::Exchange exchange = link.port.Ask(AnswerTimeout, link.stop);
        if (exchange.outcome == Outcome::stopped)
            break;
        if (exchange.outcome == Outcome::port_failed) {
            link.port.Close();
            SetState(State::PortLost);
            next = GetTickCount64() + ReopenInterval;
            continue;
        }
        if (exchange.outcome == Outcome::answered)
            Publish(exchange.answer);
        next = asked + PollInterval;
    }
    FreeLibraryAndExitThread(link.module, 0);
}

// Stops and joins the reader thread and closes the port; called with linkLock held.
void CloseLink() {
    if (activeLink == nullptr)
        return;
    if (activeLink->thread != nullptr) {
        SetEvent(activeLink->stop);
        WaitForSingleObject(activeLink->thread, INFINITE);
    }
    activeLink.reset();
    Reset();
}

bool OpenLink(int number) {
    auto opened = std::make_unique<Link>();
    opened->number = number;
    if (!opened->port.Open(number))
        return false;
    opened->askedAt = GetTickCount64();
    duru::Exchange first = opened->port.Ask(AnswerTimeout, nullptr);
    if (first.outcome != duru::Exchange::Outcome::answered)
        return false;
    opened->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (opened->stop == nullptr)
        return false;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&ReadLoop),
                            &opened->module))
        return false;
    Reset();
    Publish(first.answer);
    opened->thread = CreateThread(nullptr, 0, ReadLoop, opened.get(), 0, nullptr);
    if (opened->thread == nullptr) {
        FreeLibrary(opened->module);
        Reset();
        return false;
    }
    activeLink = std::move(opened);
    return true;
}

void HandOut(char** location, duru109n::Text index, const std::string& text) {
    handedOut[index] = text;
    if (location != nullptr)
        *location = handedOut[index].data();
}

template <typename T> void Put(T* location, T value) {
    if (location != nullptr)
        *location = value;
}

} // namespace

extern "C" std::int32_t __stdcall reinit(std::int32_t port, std::int32_t open) {
    AcquireSRWLockExclusive(&linkLock);
    CloseLink();
    bool opened = open != 0 && port > 0 && OpenLink(port);
    ReleaseSRWLockExclusive(&linkLock);
    return opened ? 1 : 0;
}

extern "C" void __stdcall getdata(char** mode, char** unit, char** range, char** mainFunction,
                                  char** mainUnit, char** subFunction, char** subUnit,
                                  std::int32_t* mainValue, std::int32_t* subValue, std::uint8_t* mainExponent,
                                  std::uint8_t* subExponent, std::int32_t* packetCount) {
    ULONGLONG now = GetTickCount64();
    AcquireSRWLockExclusive(&latestLock);
    appa::ReadingRecord shown;
    const appa::ReadingRecord* record = &shown;
    switch (latest.state) {
    case State::Closed:
        break;
    case State::PortLost:
        shown.mode = PortLostText;
        break;
    case State::Waiting:
        shown.mode = NoAnswerText;
        break;
    case State::Live:
    case State::Unsupported:
        if (now - latest.answeredAt > SilenceLimit)
            shown.mode = NoAnswerText;
        else if (latest.state == State::Unsupported)
            shown.mode = UnsupportedMeterText;
        else
            record = &latest.record;
        break;
    }
    HandOut(mode, duru109n::Mode, record->mode);
    HandOut(unit, duru109n::Unit, record->unit);
    HandOut(range, duru109n::Range, record->range);
    HandOut(mainFunction, duru109n::MainFunction, record->main_function);
    HandOut(mainUnit, duru109n::MainUnit, record->main_unit);
    HandOut(subFunction, duru109n::SubFunction, record->sub_function);
    HandOut(subUnit, duru109n::SubUnit, record->sub_unit);
    Put(mainValue, record->main_value);
    Put(subValue, record->sub_value);
    Put(mainExponent, std::uint8_t(record->main_exponent));
    Put(subExponent, std::uint8_t(record->sub_exponent));
    Put(packetCount, std::int32_t(latest.packets));
    ReleaseSRWLockExclusive(&latestLock);
}

// The definitions above must keep the types the program calls them through.
static_assert(std::is_same_v<decltype(&reinit), ReinitEntry>);
static_assert(std::is_same_v<decltype(&getdata), GetdataEntry>);
