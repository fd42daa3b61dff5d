#pragma once
// What the driver tests share: a simulated meter on one of the prefix's serial ports, and our driver
// loaded the way the program loads it, called through the same stdcall entry points.
#include "appa/protocol.h"
#include "duru109n.h"

#include <windows.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace harness {

std::wstring DriverPath();
// The real 109N answers kept with the simulator, one frame a line.
std::string CapturedFramesPath();
std::vector<std::vector<std::uint8_t>> ReadFrames(const std::string& unixPath);
// A frames file for the simulator under the meters folder; removed with the object.
class FramesFile {
  public:
    FramesFile(const std::string& name, const std::vector<std::vector<std::uint8_t>>& frames);
    ~FramesFile();
    FramesFile(const FramesFile&) = delete;
    FramesFile& operator=(const FramesFile&) = delete;
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

// The record as the program would show it for a 109N answer at packet `packets`.
appa::ReadingRecord Expected(const std::vector<std::uint8_t>& frame, std::uint32_t packets);

// One answer as the simulator logged it, its times in seconds of the simulator's clock.
struct SentAnswer {
    double asked = 0; // when the request came
    double sent = 0;  // when the answer went out
    std::vector<std::uint8_t> frame;
};

// The simulator on COMn of the test prefix, started with the given options; stopped at the latest
// when the object goes.
class Meter {
  public:
    explicit Meter(int port, std::vector<std::string> options = {});
    ~Meter();
    Meter(const Meter&) = delete;
    Meter& operator=(const Meter&) = delete;
    void Start();
    void Stop();
    // Requests the meter has heard since it started.
    int Requests() const;
    // The simulator's log: one line a request, "<seconds since its start> s  request, ...".
    std::vector<std::string> Log() const;
    // The answers it has sent, in order.
    std::vector<SentAnswer> Answers() const;
    // The tick count just before the simulator was started: its clock starts a little later.
    ULONGLONG StartedAt() const { return started_at_; }

  private:
    std::string link_;
    std::vector<std::string> options_;
    bool running_ = false;
    ULONGLONG started_at_ = 0;
};

// The driver, loaded from the build; the link closed and the library released when the object goes.
class Driver {
  public:
    Driver();
    ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;
    // The answer's low 8 bits, which are all the program looks at.
    int Reinit(std::int32_t port, std::int32_t open) const;
    int Open(int port) const { return Reinit(port, 1); }
    // One getdata call with the locations zeroed first, as the program does; fails the test when an
    // exponent write spills beyond its byte.
    appa::ReadingRecord Fetch() const;
    GetdataEntry RawGetdata() const { return getdata_; }
    // Releases the library now, without closing the link first.
    void Unload();

  private:
    HMODULE library_ = nullptr;
    ReinitEntry reinit_ = nullptr;
    GetdataEntry getdata_ = nullptr;
};

// Waits while fetching every 20 ms until `condition` holds for a fetched record; the last record seen.
template <typename Condition>
bool FetchUntil(const Driver& driver, Condition condition, DWORD milliseconds,
                appa::ReadingRecord* last = nullptr) {
    ULONGLONG end = GetTickCount64() + milliseconds;
    for (;;) {
        appa::ReadingRecord record = driver.Fetch();
        bool done = condition(record);
        if (last != nullptr)
            *last = record;
        if (done)
            return true;
        if (GetTickCount64() >= end)
            return false;
        Sleep(20);
    }
}

// An empty record but for the mode and the packet count: what the driver shows without a reading.
appa::ReadingRecord Blank(const std::string& mode, std::uint32_t packets);

std::string Describe(const appa::ReadingRecord& record);

} // namespace harness

namespace appa {
// How test failures print a record.
inline void PrintTo(const ReadingRecord& record, std::ostream* out) {
    *out << harness::Describe(record);
}
} // namespace appa
