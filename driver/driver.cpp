// DURU109N.dll: the program's two entry points over an APPA 109N on a serial port. A reader thread
// asks the meter twice a second and keeps the latest reading; getdata only copies it out, so the
// program's window never waits for the serial line.
#include "duru109n.h"
#include "serial_port.h"

#include "appa/link.h"

#include <windows.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <type_traits>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* NoAnswerText = "No answer";
constexpr const char* PortLostText = "Port lost";
constexpr const char* UnsupportedMeterText = "Unsupported meter";

// Holds an SRW lock exclusively for its scope.
class ExclusiveLock {
  public:
    explicit ExclusiveLock(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
    ~ExclusiveLock() { ReleaseSRWLockExclusive(&lock_); }
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;

  private:
    SRWLOCK& lock_;
};

// What the reader thread leaves for getdata. Guarded by latestLock.
struct Latest {
    appa::PollRules rules; // closed while no link is open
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
    serial::SerialPort port;
    HANDLE stop = nullptr;
    HANDLE thread = nullptr;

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
void Publish(const appa::Answer& answer, const appa::PollRules& rules) {
    appa::ReadingRecord record;
    if (answer.kind == appa::Answer::Kind::reading)
        record = appa::to_record(answer.reading);
    ExclusiveLock hold(latestLock);
    latest.rules = rules;
    ++latest.packets;
    latest.record = std::move(record);
}

template <typename Change> void UpdateRules(Change change) {
    ExclusiveLock hold(latestLock);
    change(latest.rules);
}

void Reset() {
    ExclusiveLock hold(latestLock);
    latest = Latest{};
}

// The reader thread's side of the link: the port, and waits that end when the link is to close.
class ReaderSide final : public appa::LinkSide {
  public:
    explicit ReaderSide(Link& link) : link_(link) {}
    Time now() override { return Clock::now(); }
    bool wait_until(Time at) override {
        Time now = Clock::now();
        DWORD wait = at > now ? DWORD(std::chrono::ceil<std::chrono::milliseconds>(at - now).count()) : 0;
        return WaitForSingleObject(link_.stop, wait) == WAIT_TIMEOUT;
    }
    appa::BytePort& port() override { return link_.port; }
    bool reopen() override { return link_.port.Open(link_.number); }
    void close() override { link_.port.Close(); }

  private:
    Link& link_;
};

DWORD WINAPI ReadLoop(void* parameter) {
    Link& link = *static_cast<Link*>(parameter);
    ReaderSide side(link);
    // The thread polls by its own copy of the rules and hands each new state to getdata.
    appa::PollRules rules;
    UpdateRules([&](const appa::PollRules& shared) { rules = shared; });
    appa::LinkLoop loop(side, rules);
    for (;;) {
        // An exception out of a thread would end the program that loaded us. A turn that ran out of
        // memory is lost; the request was counted, so the next comes at the cadence.
        try {
            appa::Turn turn = loop.turn();
            if (turn.kind == appa::Turn::Kind::stopped)
                break;
            if (turn.kind == appa::Turn::Kind::asked &&
                turn.exchange.outcome == appa::Exchange::Outcome::answered)
                Publish(turn.exchange.answer, rules);
            else
                UpdateRules([&](appa::PollRules& shared) { shared = rules; });
        } catch (...) {
        }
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

// The link is open once the port is: a meter switched on, or a cable seated, after the pick is found
// by the reader thread, which asks at once and then at the cadence; until the first answer getdata
// shows the silence it shows for a meter that stopped answering.
bool OpenLink(int number) {
    auto opened = std::make_unique<Link>();
    opened->number = number;
    opened->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (opened->stop == nullptr)
        return false;
    opened->port.SetStopEvent(opened->stop);
    if (!opened->port.Open(number))
        return false;
    Reset();
    UpdateRules([](appa::PollRules& rules) { rules.opened(Clock::now()); });
    // Nothing after this may throw: the reference would never be given back.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&ReadLoop),
                            &opened->module)) {
        Reset();
        return false;
    }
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

void HandOutRecord(char** mode, char** unit, char** range, char** mainFunction, char** mainUnit,
                   char** subFunction, char** subUnit, std::int32_t* mainValue, std::int32_t* subValue,
                   std::uint8_t* mainExponent, std::uint8_t* subExponent, std::int32_t* packetCount) {
    Clock::time_point now = Clock::now();
    ExclusiveLock hold(latestLock);
    appa::ReadingRecord shown;
    const appa::ReadingRecord* record = &shown;
    switch (latest.rules.state(now)) {
    case appa::LinkState::closed:
        break;
    case appa::LinkState::port_lost:
        shown.mode = PortLostText;
        break;
    case appa::LinkState::waiting:
    case appa::LinkState::no_answer:
        shown.mode = NoAnswerText;
        break;
    case appa::LinkState::unsupported_meter:
        shown.mode = UnsupportedMeterText;
        break;
    case appa::LinkState::live:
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
}

// What a call that ran out of memory hands out: empty texts, and the numbers as the caller left them.
void HandOutNothing(std::initializer_list<char**> locations) {
    static char empty[] = "";
    for (char** location : locations)
        Put(location, &empty[0]);
}

} // namespace

// The callers of the two entry points are programs that are not ours: no exception may reach them,
// not even std::bad_alloc.

extern "C" std::int32_t __stdcall reinit(std::int32_t port, std::int32_t open) {
    ExclusiveLock hold(linkLock);
    try {
        CloseLink();
        return open != 0 && port > 0 && OpenLink(port) ? 1 : 0;
    } catch (...) {
        // Out of memory in the middle of an open: it failed, and nothing of it is left behind.
        Reset();
        return 0;
    }
}

extern "C" void __stdcall getdata(char** mode, char** unit, char** range, char** mainFunction,
                                  char** mainUnit, char** subFunction, char** subUnit,
                                  std::int32_t* mainValue, std::int32_t* subValue, std::uint8_t* mainExponent,
                                  std::uint8_t* subExponent, std::int32_t* packetCount) {
    try {
        HandOutRecord(mode, unit, range, mainFunction, mainUnit, subFunction, subUnit, mainValue, subValue,
                      mainExponent, subExponent, packetCount);
    } catch (...) {
        HandOutNothing({mode, unit, range, mainFunction, mainUnit, subFunction, subUnit});
    }
}

// The definitions above must keep the types the program calls them through.
static_assert(std::is_same_v<decltype(&reinit), ReinitEntry>);
static_assert(std::is_same_v<decltype(&getdata), GetdataEntry>);
