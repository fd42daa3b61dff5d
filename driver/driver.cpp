// DURU109N.dll: the program's two entry points over an APPA 109N on a serial port. A reader thread
// asks the meter twice a second and keeps the latest reading; getdata only copies it out, so the
// program's window never waits for the serial line.
#include "serial_link.h"

#include <windows.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace {

constexpr DWORD poll_interval = 500;
// Both the open and every poll give the meter this long to answer; it answers in under 0.5 s.
constexpr DWORD answer_timeout = 1000;
constexpr ULONGLONG silence_limit = 1500;
constexpr DWORD reopen_interval = 1000;

constexpr const char* no_answer = "No answer";
constexpr const char* port_lost = "Port lost";
constexpr const char* unsupported_meter = "Unsupported meter";

enum class State {
    closed,      // no link: empty texts, zeros
    waiting,     // the port came back, the meter has not answered yet
    live,        // the latest answer was a 109N reading
    unsupported, // the latest answer came from another APPA generation
    port_lost,   // the port failed; reopened every second
};

// What the reader thread leaves for getdata. Guarded by latest_lock.
struct Latest {
    State state = State::closed;
    ULONGLONG answered_at = 0;
    std::uint32_t packets = 0;
    appa::ReadingRecord record;
};

SRWLOCK latest_lock = SRWLOCK_INIT;
Latest latest;
// The texts getdata handed out last; the program reads them before its next call into the driver.
std::array<std::string, 7> handed_out;

struct Link {
    int number = 0;
    // The reader thread's own reference to this library: a program that unloads it without closing
    // the link first must not pull the code out from under the thread.
    HMODULE module = nullptr;
    duru::SerialPort port;
    HANDLE stop = nullptr;
    HANDLE thread = nullptr;
    ULONGLONG asked_at = 0;

    ~Link() {
        if (stop != nullptr)
            CloseHandle(stop);
        if (thread != nullptr)
            CloseHandle(thread);
    }
};

// Opening and closing are serialised; getdata never takes this lock, so it never waits for an open.
SRWLOCK link_lock = SRWLOCK_INIT;
std::unique_ptr<Link> link;

// An answer of another generation counts as a packet too: it is a valid frame from a meter, and a
// growing count tells the user the cable works.
void Publish(const appa::Answer& answer) {
    ULONGLONG now = GetTickCount64();
    appa::ReadingRecord record;
    bool reading = answer.kind == appa::Answer::Kind::reading;
    if (reading)
        record = appa::to_record(answer.reading);
    AcquireSRWLockExclusive(&latest_lock);
    latest.state = reading ? State::live : State::unsupported;
    latest.answered_at = now;
    ++latest.packets;
    latest.record = std::move(record);
    ReleaseSRWLockExclusive(&latest_lock);
}

void SetState(State state) {
    AcquireSRWLockExclusive(&latest_lock);
    latest.state = state;
    ReleaseSRWLockExclusive(&latest_lock);
}

void Reset() {
    AcquireSRWLockExclusive(&latest_lock);
    latest = Latest{};
    ReleaseSRWLockExclusive(&latest_lock);
}

DWORD WINAPI ReadLoop(void* parameter) {
    using Outcome = duru::Exchange::Outcome;
    Link& link = *static_cast<Link*>(parameter);
    ULONGLONG next = link.asked_at + poll_interval;
    for (;;) {
        ULONGLONG now = GetTickCount64();
        if (WaitForSingleObject(link.stop, next > now ? DWORD(next - now) : 0) != WAIT_TIMEOUT)
            break;
        if (!link.port.IsOpen()) {
            if (!link.port.Open(link.number)) {
                next = GetTickCount64() + reopen_interval;
                continue;
            }
            SetState(State::waiting);
        }
        ULONGLONG asked = GetTickCount64();
        duru::Exchange exchange = link.port.Ask(answer_timeout, link.stop);
        if (exchange.outcome == Outcome::stopped)
            break;
        if (exchange.outcome == Outcome::port_failed) {
            link.port.Close();
            SetState(State::port_lost);
            next = GetTickCount64() + reopen_interval;
            continue;
        }
        if (exchange.outcome == Outcome::answered)
            Publish(exchange.answer);
        next = asked + poll_interval;
    }
    FreeLibraryAndExitThread(link.module, 0);
}

// Stops and joins the reader thread and closes the port; called with link_lock held.
void CloseLink() {
    if (link == nullptr)
        return;
    if (link->thread != nullptr) {
        SetEvent(link->stop);
        WaitForSingleObject(link->thread, INFINITE);
    }
    link.reset();
    Reset();
}

bool OpenLink(int number) {
    auto opened = std::make_unique<Link>();
    opened->number = number;
    if (!opened->port.Open(number))
        return false;
    opened->asked_at = GetTickCount64();
    duru::Exchange first = opened->port.Ask(answer_timeout, nullptr);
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
    link = std::move(opened);
    return true;
}

void HandOut(char** location, std::size_t index, const std::string& text) {
    handed_out[index] = text;
    if (location != nullptr)
        *location = handed_out[index].data();
}

template <typename T> void Put(T* location, T value) {
    if (location != nullptr)
        *location = value;
}

} // namespace

extern "C" std::int32_t __stdcall reinit(std::int32_t port, std::int32_t open) {
    AcquireSRWLockExclusive(&link_lock);
    CloseLink();
    bool opened = open != 0 && port > 0 && OpenLink(port);
    ReleaseSRWLockExclusive(&link_lock);
    return opened ? 1 : 0;
}

extern "C" void __stdcall getdata(char** mode, char** unit, char** range, char** mainFunction,
                                  char** mainUnit, char** subFunction, char** subUnit,
                                  std::int32_t* mainValue, std::int32_t* subValue, std::uint8_t* mainExponent,
                                  std::uint8_t* subExponent, std::int32_t* packetCount) {
    ULONGLONG now = GetTickCount64();
    AcquireSRWLockExclusive(&latest_lock);
    appa::ReadingRecord shown;
    const appa::ReadingRecord* record = &shown;
    switch (latest.state) {
    case State::closed:
        break;
    case State::port_lost:
        shown.mode = port_lost;
        break;
    case State::waiting:
        shown.mode = no_answer;
        break;
    case State::live:
    case State::unsupported:
        if (now - latest.answered_at > silence_limit)
            shown.mode = no_answer;
        else if (latest.state == State::unsupported)
            shown.mode = unsupported_meter;
        else
            record = &latest.record;
        break;
    }
    HandOut(mode, 0, record->mode);
    HandOut(unit, 1, record->unit);
    HandOut(range, 2, record->range);
    HandOut(mainFunction, 3, record->main_function);
    HandOut(mainUnit, 4, record->main_unit);
    HandOut(subFunction, 5, record->sub_function);
    HandOut(subUnit, 6, record->sub_unit);
    Put(mainValue, record->main_value);
    Put(subValue, record->sub_value);
    Put(mainExponent, std::uint8_t(record->main_exponent));
    Put(subExponent, std::uint8_t(record->sub_exponent));
    Put(packetCount, std::int32_t(latest.packets));
    ReleaseSRWLockExclusive(&latest_lock);
}
