/*
 * Stands between the driver tests and two outside parties: a simulated meter run by a shell
 * script, and the driver library loaded at run time. The script and the tests talk only through
 * files beside the link: ".ready" and ".stopped" mark its state, and ".log" yields the requests
 * and answers. Frames written as hex text go in to the simulator, and the same bytes run through
 * the parser give the record a test expects. On the other side the driver's two entry points are
 * called directly, and what they hand out is gathered into a record of the same type, so both
 * sides compare with ==.
 */
#include "harness.h"

#include "support.h"

#include "appa/hex.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace harness {

using support::WinePath;

namespace {

bool FileExists(const std::string& unixPath) {
    return GetFileAttributesW(WinePath(unixPath).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Runs the meter script; Wine runs Unix programs but hands back no process handle worth waiting on.
// The files it leaves are named portN, never comN: Windows takes "COM5.ready" for the device COM5.
void RunMeterScript(const std::vector<std::string>& arguments) {
    std::wstring commandLine;
    std::vector<std::string> all{METER_SCRIPT};
    all.insert(all.end(), arguments.begin(), arguments.end());
    // Each char is widened on its own and quotes inside an argument are not escaped, so arguments
    // must be plain ASCII without quotation marks.
    for (const std::string& argument : all)
        commandLine += L" \"" + std::wstring(argument.begin(), argument.end()) + L"\"";
    support::Process::Options options;
    options.arguments = commandLine;
    support::Process(L"Z:\\bin\\sh", options).Detach();
}

bool WaitForFile(const std::string& unixPath, DWORD milliseconds) {
    ULONGLONG end = GetTickCount64() + milliseconds;
    // The file is looked for before the clock, so one that is already there counts even with a
    // wait of 0.
    while (!FileExists(unixPath)) {
        if (GetTickCount64() >= end)
            return false;
        Sleep(20);
    }
    return true;
}

} // namespace

std::wstring DriverPath() {
    return WinePath(DRIVER_DLL);
}

std::string CapturedFramesPath() {
    return SIMULATOR_EXAMPLES "/captured.txt";
}

std::vector<std::vector<std::uint8_t>> ReadFrames(const std::string& unixPath) {
    std::ifstream in(WinePath(unixPath).c_str());
    if (!in)
        throw std::runtime_error("cannot read " + unixPath);
    std::vector<std::vector<std::uint8_t>> frames;
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::uint8_t> frame = appa::parse_hex(line);
        // Lines that parse to no bytes are skipped, so indexes into the result count frames, not
        // lines of the file.
        if (!frame.empty())
            frames.push_back(frame);
    }
    return frames;
}

FramesFile::FramesFile(const std::string& name, const std::vector<std::vector<std::uint8_t>>& frames)
    : path_(std::string(METER_DIR) + "/" + name) {
    CreateDirectoryW(WinePath(METER_DIR).c_str(), nullptr);
    std::ofstream out(WinePath(path_).c_str());
    for (const auto& frame : frames) {
        for (std::uint8_t byte : frame) {
            // Two hex digits, a space and the terminating null fill the four chars exactly: 0x0A
            // becomes "0A ".
            char text[4];
            std::snprintf(text, sizeof text, "%02X ", byte);
            out << text;
        }
        out << "\n";
    }
    if (!out)
        throw std::runtime_error("cannot write " + path_);
}

FramesFile::~FramesFile() {
    DeleteFileW(WinePath(path_).c_str());
}

appa::ReadingRecord Expected(const std::vector<std::uint8_t>& frame, std::uint32_t packets) {
    appa::AnswerParser parser;
    parser.feed(frame);
    auto answer = parser.next();
    if (!answer || answer->kind != appa::Answer::Kind::reading)
        throw std::runtime_error("not a 109N reading");
    appa::ReadingRecord record = appa::to_record(answer->reading);
    // The frame does not carry the count, so the caller supplies it, usually from the record being
    // compared.
    record.packet_count = packets;
    return record;
}

Meter::Meter(int port, std::vector<std::string> options)
    : link_(std::string(METER_DIR) + "/port" + std::to_string(port)), options_(std::move(options)) {
    Start();
}

Meter::~Meter() {
    // Stop throws on a time-out, and an exception leaving a destructor would end the whole test
    // program.
    try {
        Stop();
    } catch (const std::exception&) {
    }
}

void Meter::Start() {
    std::vector<std::string> arguments{"start", SIMULATOR, link_};
    arguments.insert(arguments.end(), options_.begin(), options_.end());
    // Markers left by an earlier run on this link must go before the script starts, or the wait
    // below would take them for this run's.
    DeleteFileW(WinePath(link_ + ".ready").c_str());
    DeleteFileW(WinePath(link_ + ".stopped").c_str());
    started_at_ = GetTickCount64();
    RunMeterScript(arguments);
    // Set before the wait, because Stop does nothing while this is false and a failed start still
    // has to be stopped.
    running_ = true;
    if (!WaitForFile(link_ + ".ready", 10000) || FileExists(link_ + ".stopped")) {
        Stop();
        throw std::runtime_error("the simulated meter did not start on " + link_);
    }
}

void Meter::Stop() {
    if (!running_)
        return;
    // Cleared before anything can throw, so the destructor does not wait a second time after a
    // failed Stop.
    running_ = false;
    DeleteFileW(WinePath(link_ + ".stopped").c_str());
    RunMeterScript({"stop", link_});
    if (!WaitForFile(link_ + ".stopped", 15000))
        throw std::runtime_error("the simulated meter on " + link_ + " did not stop");
}

std::vector<std::string> Meter::Log() const {
    std::ifstream log(WinePath(link_ + ".log").c_str());
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(log, line))
        lines.push_back(line);
    return lines;
}

std::vector<SentAnswer> Meter::Answers() const {
    std::vector<SentAnswer> answers;
    for (const std::string& line : Log()) {
        SentAnswer answer;
        unsigned number = 0;
        long long delay = 0;
        // For "1.500 s request, answer 4 in 100 ms: 55 55", asked is 1.5, sent is 1.6 and the hex
        // starts 4 chars after "ms: ". The separate search is needed because sscanf still returns
        // 3 when the text after the last number does not match.
        std::size_t bytes = line.find("ms: ");
        if (std::sscanf(line.c_str(), "%lf s request, answer %u in %lld ms", &answer.asked, &number,
                        &delay) != 3 ||
            bytes == std::string::npos)
            continue;
        answer.sent = answer.asked + double(delay) / 1000.0;
        answer.frame = appa::parse_hex(line.substr(bytes + 4));
        answers.push_back(std::move(answer));
    }
    return answers;
}

int Meter::Requests() const {
    int requests = 0;
    for (const std::string& line : Log())
        requests += line.find(" request") != std::string::npos;
    return requests;
}

Driver::Driver() {
    library_ = LoadLibraryW(DriverPath().c_str());
    if (library_ == nullptr)
        throw std::runtime_error("cannot load the driver");
    // Through void (*)() to keep -Wcast-function-type quiet.
    reinit_ = reinterpret_cast<ReinitEntry>(reinterpret_cast<void (*)()>(GetProcAddress(library_, "reinit")));
    getdata_ =
        reinterpret_cast<GetdataEntry>(reinterpret_cast<void (*)()>(GetProcAddress(library_, "getdata")));
    if (reinit_ == nullptr || getdata_ == nullptr)
        throw std::runtime_error("the driver lacks an entry point");
}

Driver::~Driver() {
    if (library_ == nullptr)
        return;
    // The link is closed while the code is still loaded; after Unload both steps are skipped.
    reinit_(0, 0);
    FreeLibrary(library_);
}

void Driver::Unload() {
    // No reinit comes first, so an open link stays open. Reinit and Fetch must not be called
    // afterwards, as their pointers are not cleared.
    FreeLibrary(library_);
    library_ = nullptr;
}

int Driver::Reinit(std::int32_t port, std::int32_t open) const {
    // Only the low byte counts as the answer: 0x00120001 gives 1.
    return reinit_(port, open) & 0xFF;
}

namespace {

// getdata's locations, with guard bytes around each exponent byte.
struct GuardedLocations {
    char* texts[duru109n::TextCount] = {};
    std::int32_t mainValue = 0;
    std::int32_t subValue = 0;
    std::int32_t packetCount = 0;
    // The bytes lie side by side, so a 32-bit write of 2 to mainExponent would also zero guard1,
    // which the nonzero pattern reveals.
    std::uint8_t guard0 = 0xA5, mainExponent = 0, guard1 = 0xA5, subExponent = 0, guard2 = 0xA5;
};

} // namespace

appa::ReadingRecord Driver::Fetch() const {
    using namespace duru109n;
    GuardedLocations at;
    CallGetdata(getdata_, at);
    EXPECT_TRUE(at.guard0 == 0xA5 && at.guard1 == 0xA5 && at.guard2 == 0xA5)
        << "an exponent write spilled beyond its byte";
    std::size_t lengths[TextCount];
    MeasureTexts(at.texts, lengths);
    auto texts = CopyTexts(at.texts, lengths);
    // The values fill the record by position, so swapping two texts would still compile.
    return {texts[Mode],     texts[Unit],        texts[Range],   texts[MainFunction],
            texts[MainUnit], texts[SubFunction], texts[SubUnit], at.mainValue,
            at.subValue,     at.mainExponent,    at.subExponent, std::uint32_t(at.packetCount)};
}

appa::ReadingRecord Blank(const std::string& mode, std::uint32_t packets) {
    appa::ReadingRecord record;
    record.mode = mode;
    record.packet_count = packets;
    return record;
}

std::string Describe(const appa::ReadingRecord& r) {
    std::ostringstream out;
    // Tests also use this text as a set key, so a field left out would merge readings that differ
    // only there.
    out << r.mode << "|" << r.unit << "|" << r.range << "|" << r.main_function << "|" << r.main_unit << "|"
        << r.sub_function << "|" << r.sub_unit << "|" << r.main_value << "|" << r.sub_value << "|"
        << r.main_exponent << "|" << r.sub_exponent << "|" << r.packet_count;
    return out.str();
}

} // namespace harness
