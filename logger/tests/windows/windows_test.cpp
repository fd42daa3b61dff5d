// appa-log.exe as a Windows user runs it: a console program on a COM port, with a simulated meter on
// the other end, its output read from pipes.
// Before windows.h, which the test support brings in.
#include <winsock2.h>

#include "harness.h"
#include "support.h"

#include "../recorded_rounds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using support::WinePath;

constexpr int MeterPort = 13;
// A second meter, for a bench of two.
constexpr int SecondMeterPort = 14;

using support::Finished;

// appa-log.exe with its output on pipes; ended after `limit` if it has not ended by then.
Finished RunLog(const std::wstring& exe, const std::wstring& arguments, DWORD limit = 30000) {
    return support::Run(exe, arguments, limit);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// The 64-bit build, and the 32-bit release when it is there.
std::vector<std::wstring> Builds() {
    std::vector<std::wstring> builds{WinePath(APPA_LOG_EXE)};
    if (support::FileExists(WinePath(APPA_LOG_EXE_32)))
        builds.push_back(WinePath(APPA_LOG_EXE_32));
    return builds;
}

TEST(AppaLogWindows, ReadsTheCapturesOnAComPortIntoTheFile) {
    harness::Meter meter(MeterPort, {"--frames", harness::CapturedFramesPath(), "--delay", "20"});
    for (const std::wstring& exe : Builds()) {
        SCOPED_TRACE(std::string(exe.begin(), exe.end()));
        support::TempFolder folder;
        const std::wstring csv = folder.File(L"readings.csv");
        const Finished run =
            RunLog(exe, L"--port COM" + std::to_wstring(MeterPort) + L" --count 3 --csv \"" + csv + L"\"");
        ASSERT_EQ(run.status, 0u) << run.err;
        const auto rows = Lines(support::ReadFile(csv));
        ASSERT_EQ(rows.size(), 4u) << support::ReadFile(csv);
        EXPECT_EQ(rows[0],
                  "time,function,value,unit,range,sub_function,sub_value,sub_unit,status,annotation");
        // Which capture comes first depends on the requests the meter answered before.
        const std::vector<std::string> captures = {
            ",DC V,1.4127,V,2 V auto,,,,ok,",
            ",AC V,196.27,V,200 V auto,Frequency,50.0,Hz,ok,",
            ",DC V,0.0001,V,2 V auto,,,,ok,",
            ",DC V,-0.0001,V,2 V auto,,,,ok,",
            ",DC V,3.195,V,20 V auto,,,,ok,",
            ",AC V,0.1049,V,2 V auto,Frequency,0.0,Hz,ok,",
            ",Ohm,122.97,Ohm,200 Ohm auto,,,,ok,",
            ",Diode,1.319,V,2 V manual,,,,ok,",
            ",Continuity,0.0,Ohm,200 Ohm manual,,,,ok,",
            ",Continuity,101.3,Ohm,200 Ohm manual,,,,ok,",
        };
        std::size_t first = captures.size();
        for (std::size_t i = 0; i < captures.size(); ++i)
            if (rows[1].find(captures[i]) == 29)
                first = i;
        ASSERT_LT(first, captures.size()) << rows[1];
        for (std::size_t row = 1; row < rows.size(); ++row) {
            EXPECT_EQ(rows[row].substr(29), captures[(first + row - 1) % captures.size()]);
            EXPECT_EQ(rows[row][10], 'T') << rows[row];
        }
        const auto out = Lines(run.out);
        ASSERT_GE(out.size(), 4u) << run.out;
        for (int reading = 1; reading <= 3; ++reading)
            EXPECT_EQ(out[reading - 1].substr(out[reading - 1].rfind("  #")),
                      "  #" + std::to_string(reading));
        EXPECT_NE(run.out.find("3 readings"), std::string::npos) << run.out;
    }
}

// A held value and a word on the display are in the file for what they are, and only the live value
// makes the summary's figures.
TEST(AppaLogWindows, HeldValuesAndWordsAreMarkedInTheFileAndLeftOutOfTheFigures) {
    const auto frame = [](std::int32_t count, std::uint8_t content) {
        appa::Reading reading{0x01, 0x01, 0, 0, false, {count, 4, 0x01, content}, {}};
        const auto bytes = appa::encode(reading);
        return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    };
    harness::FramesFile frames("appa-log-truth.txt",
                               {frame(14127, 0x01), frame(15000, 0x0D), frame(0, 0x26), frame(20000, 0x01)});
    harness::Meter meter(MeterPort, {"--frames", frames.Path(), "--delay", "20"});
    for (const std::wstring& exe : Builds()) {
        SCOPED_TRACE(std::string(exe.begin(), exe.end()));
        support::TempFolder folder;
        const std::wstring csv = folder.File(L"readings.csv");
        const Finished run =
            RunLog(exe, L"--port COM" + std::to_wstring(MeterPort) + L" --count 4 --csv \"" + csv + L"\"");
        ASSERT_EQ(run.status, 0u) << run.err;
        auto rows = Lines(support::ReadFile(csv));
        ASSERT_EQ(rows.size(), 5u) << support::ReadFile(csv);
        std::vector<std::string> shown;
        for (std::size_t row = 1; row < rows.size(); ++row)
            shown.push_back(rows[row].substr(29));
        std::sort(shown.begin(), shown.end());
        EXPECT_EQ(shown, (std::vector<std::string>{
                             ",DC V,,V,2 V auto,,,,OL,",
                             ",DC V,,V,2 V auto,,,,message,ProbE",
                             ",DC V,1.4127,V,2 V auto,,,,ok,",
                             ",DC V,1.5000,V,2 V auto,,,,ok,Max",
                         }));
        EXPECT_NE(
            run.out.find("4 readings (DC V): min 1.4127 V, max 1.4127 V, mean 1.41270 V; left out: 1 Max, "
                         "1 OL, 1 ProbE"),
            std::string::npos)
            << run.out;
    }
}

// Answers that fail their checksum or break off are counted, and a run of them makes rows as silence
// makes "no answer".
TEST(AppaLogWindows, BadAnswersAreCountedAndARunOfThemMakesRows) {
    const struct {
        const char* option;
        const char* status;
        const char* summary;
    } cases[] = {
        {"--bad-checksum", ",,,,,,,,bad checksum,", " with a bad checksum, 0 cut short\n"},
        {"--truncate", ",,,,,,,,cut short,", " bad answers: 0 with a bad checksum, "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        harness::Meter meter(MeterPort, {c.option, "1", "--delay", "20"});
        for (const std::wstring& exe : Builds()) {
            SCOPED_TRACE(std::string(exe.begin(), exe.end()));
            support::TempFolder folder;
            const std::wstring csv = folder.File(L"readings.csv");
            const Finished run = RunLog(exe, L"--port COM" + std::to_wstring(MeterPort) +
                                                 L" --duration 2.8 --csv \"" + csv + L"\"");
            ASSERT_EQ(run.status, 0u) << run.err;
            const auto rows = Lines(support::ReadFile(csv));
            ASSERT_GE(rows.size(), 3u) << support::ReadFile(csv);
            for (std::size_t row = 1; row < rows.size(); ++row)
                EXPECT_EQ(rows[row].substr(29), c.status);
            EXPECT_NE(run.out.find("0 readings\n"), std::string::npos) << run.out;
            EXPECT_NE(run.out.find(c.summary), std::string::npos) << run.out;
        }
    }
}

// Two meters on two COM ports, one row a round with both.
TEST(AppaLogWindows, TwoMetersOnTwoComPortsShareEachRow) {
    harness::FramesFile volts("appa-log-volts.txt", {[] {
                                  appa::Reading reading{0x01, 0x01, 0, 0, false, {14127, 4, 0x01, 0x01}, {}};
                                  const auto bytes = appa::encode(reading);
                                  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
                              }()});
    harness::Meter first(MeterPort, {"--frames", volts.Path(), "--delay", "20"});
    harness::Meter second(SecondMeterPort, {"--frames", harness::CapturedFramesPath(), "--delay", "40"});
    for (const std::wstring& exe : Builds()) {
        SCOPED_TRACE(std::string(exe.begin(), exe.end()));
        support::TempFolder folder;
        const std::wstring csv = folder.File(L"bench.csv");
        const Finished run =
            RunLog(exe, L"--port V=COM" + std::to_wstring(MeterPort) + L" --port C=COM" +
                            std::to_wstring(SecondMeterPort) + L" --count 3 --csv \"" + csv + L"\"");
        ASSERT_EQ(run.status, 0u) << run.err;
        const auto rows = Lines(support::ReadFile(csv));
        ASSERT_EQ(rows.size(), 4u) << support::ReadFile(csv);
        EXPECT_EQ(rows[0].find("time,V.function,V.value,V.unit,V.range,V.sub_function,"), 0u) << rows[0];
        EXPECT_NE(rows[0].find(",C.function,C.value,"), std::string::npos) << rows[0];
        for (std::size_t row = 1; row < rows.size(); ++row) {
            EXPECT_EQ(rows[row].find(",DC V,1.4127,V,2 V auto,,,,ok,,"), 29u) << rows[row];
            EXPECT_EQ(std::count(rows[row].begin(), rows[row].end(), ','), 18) << rows[row];
            EXPECT_NE(rows[row].find(",ok,", 60), std::string::npos) << rows[row];
        }
        EXPECT_NE(run.out.find("V: 3 readings (DC V)"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("C: 3 readings"), std::string::npos) << run.out;
    }
}

// A calculated value in the file, an alarm that ends the run with exit status 4, and --on-alarm's command
// run by cmd with the alarm in its environment.
TEST(AppaLogWindows, ACalculatedValueAnAlarmThatStopsTheRunAndItsCommand) {
    harness::FramesFile volts("appa-log-watch.txt", {[] {
                                  appa::Reading reading{0x01, 0x01, 0, 0, false, {14127, 4, 0x01, 0x01}, {}};
                                  const auto bytes = appa::encode(reading);
                                  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
                              }()});
    harness::Meter meter(MeterPort, {"--frames", volts.Path(), "--delay", "20"});
    for (const std::wstring& exe : Builds()) {
        SCOPED_TRACE(std::string(exe.begin(), exe.end()));
        support::TempFolder folder;
        const std::wstring csv = folder.File(L"watch.csv");
        const std::wstring told = folder.File(L"told.txt");
        // cmd's own "set NAME" lists the variables whose names start so, one a line.
        const Finished run = RunLog(exe, L"--port V=COM" + std::to_wstring(MeterPort) +
                                             L" --calc \"D=V * 2\" --alarm \"high=V > 1\" --stop-on-alarm"
                                             L" --on-alarm \"set APPA_ALARM> \\\"" +
                                             told + L"\\\"\" --count 5 --csv \"" + csv + L"\"");
        EXPECT_EQ(run.status, 4u) << run.err;
        const auto rows = Lines(support::ReadFile(csv));
        ASSERT_EQ(rows.size(), 2u) << support::ReadFile(csv);
        EXPECT_EQ(rows[0], "time,function,value,unit,range,sub_function,sub_value,sub_unit,status,annotation,"
                           "D.value,D.unit,D.status,alarms");
        EXPECT_EQ(rows[1].substr(29), ",DC V,1.4127,V,2 V auto,,,,ok,,2.8254,V,ok,high");
        EXPECT_NE(run.err.find(" alarm high raised: V > 1 (1.4127 V)"), std::string::npos) << run.err;
        EXPECT_NE(run.out.find("D = V * 2: 1 value: min 2.8254 V"), std::string::npos) << run.out;
        const auto hook = Lines(support::ReadFile(told));
        ASSERT_EQ(hook.size(), 5u) << support::ReadFile(told);
        EXPECT_EQ(hook[0], "APPA_ALARM=high\r");
        EXPECT_EQ(hook[1], "APPA_ALARM_CONDITION=V > 1\r");
        EXPECT_EQ(hook[2], "APPA_ALARM_STATE=raised\r");
        EXPECT_EQ(hook[3].find("APPA_ALARM_TIME=" + rows[1].substr(0, 29)), 0u) << hook[3];
        EXPECT_EQ(hook[4], "APPA_ALARM_VALUE=1.4127 V\r");
    }
}

TEST(AppaLogWindows, BadInputIsRefusedAndChangesNothing) {
    for (const std::wstring& exe : Builds()) {
        SCOPED_TRACE(std::string(exe.begin(), exe.end()));
        support::TempFolder folder;
        const std::wstring csv = folder.File(L"readings.csv");
        const Finished missing = RunLog(exe, L"--port COM40 --csv \"" + csv + L"\"");
        EXPECT_EQ(missing.status, 1u);
        EXPECT_NE(missing.err.find("COM40: no such serial port"), std::string::npos) << missing.err;
        EXPECT_FALSE(support::FileExists(csv));

        const std::wstring existing = folder.File(L"existing.csv");
        HANDLE file = CreateFileW(existing.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        WriteFile(file, "data\n", 5, &written, nullptr);
        CloseHandle(file);
        const Finished refused = RunLog(exe, L"--port COM40 --csv \"" + existing + L"\"");
        EXPECT_EQ(refused.status, 2u);
        EXPECT_NE(refused.err.find("exists already"), std::string::npos) << refused.err;
        EXPECT_EQ(support::ReadFile(existing), "data\n");

        const Finished bad = RunLog(exe, L"--port COM40 --interval 0,5");
        EXPECT_EQ(bad.status, 2u);
        EXPECT_NE(bad.err.find("--interval: '0,5'"), std::string::npos) << bad.err;
    }
}

// A plain HTTP GET over Winsock: Wine's sockets are the host's, so this is a client on the host's
// loopback, as a browser there would be.
std::string HttpGet(int port, const std::string& path, const std::string& method = "GET") {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return "";
    DWORD timeout = 20000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request =
            method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        send(s, request.data(), static_cast<int>(request.size()), 0);
        char buffer[8192];
        int got;
        while ((got = recv(s, buffer, sizeof buffer, 0)) > 0)
            answer.append(buffer, got);
    }
    closesocket(s);
    return answer;
}

// appa-log.exe running with its output on pipes, standard error read as it comes, for the servers
// whose ports it tells there; ended when the object goes, if it has not ended by then.
class RunningLog {
  public:
    RunningLog(const std::wstring& exe, const std::wstring& arguments)
        : process_(exe, support::Process::Piped(arguments)) {}

    // The number after `marker` in what it has said, once `end` follows; 0 when it has not in 60 s.
    int SaidPort(const std::string& marker, const std::string& end) {
        for (int waited = 0; waited < 600; ++waited) {
            Sleep(100);
            const std::string err = process_.Err();
            const std::size_t at = err.find(marker);
            if (at != std::string::npos && err.find(end, at + marker.size()) != std::string::npos)
                return std::stoi(err.substr(at + marker.size()));
        }
        return 0;
    }
    // Its exit status, once it has ended; ended after `limit` milliseconds if it has not by then.
    DWORD Wait(DWORD limit) { return process_.End(limit); }
    std::string Err() { return process_.Err(); }

  private:
    support::Process process_;
};

TEST(AppaLogWindows, ServesTheLiveViewOnTheLoopback) {
    WSADATA wsa;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
    harness::Meter meter(MeterPort, {"--frames", harness::CapturedFramesPath(), "--delay", "20"});
    for (const std::wstring& exe : Builds()) {
        SCOPED_TRACE(std::string(exe.begin(), exe.end()));
        RunningLog log(exe, L"--port COM" + std::to_wstring(MeterPort) + L" --count 40 --serve 127.0.0.1:0");
        const int port = log.SaidPort("serving the live view on http://127.0.0.1:", "/");
        if (port > 0) {
            const std::string page = HttpGet(port, "/");
            EXPECT_EQ(page.substr(0, 15), "HTTP/1.1 200 OK") << page.substr(0, 300);
            EXPECT_NE(page.find("/uPlot.min.js"), std::string::npos);
            const std::string chart = HttpGet(port, "/uPlot.min.js");
            EXPECT_GT(chart.size(), 50000u);
            std::string reading;
            for (int tries = 0; tries < 100; ++tries) {
                reading = HttpGet(port, "/api/reading");
                if (reading.find("\"function\":\"") != std::string::npos)
                    break;
                Sleep(200);
            }
            EXPECT_NE(reading.find("\"status\":\"ok\""), std::string::npos) << reading;
            const std::string metrics = HttpGet(port, "/metrics");
            EXPECT_NE(metrics.find("appa_readings_total "), std::string::npos) << metrics;
            EXPECT_NE(metrics.find("appa_status{meter=\"m1\",status=\"ok\"} 1"), std::string::npos)
                << metrics;
            const std::string csv = HttpGet(port, "/readings.csv");
            EXPECT_NE(csv.find("time,function,value,unit,range"), std::string::npos) << csv.substr(0, 400);
            EXPECT_EQ(HttpGet(port, "/", "POST").substr(0, 12), "HTTP/1.1 405");
            EXPECT_EQ(HttpGet(port, "/nothing").substr(0, 12), "HTTP/1.1 404");
        }
        const DWORD status = log.Wait(90000);
        ASSERT_GT(port, 0) << log.Err();
        EXPECT_EQ(status, 0u) << log.Err();
    }
    WSACleanup();
}

// A client of the SCPI server on the host's loopback, through Wine's sockets; INVALID_SOCKET if none.
SOCKET ScpiConnect(int port) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    DWORD timeout = 10000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

// Sends `message` and reads one answer line without its LF; "<closed>" when the server closed the
// connection, "<none>" when nothing came in 10 s.
std::string ScpiAsk(SOCKET s, const std::string& message) {
    for (std::size_t sent = 0; sent < message.size();) {
        const int got = send(s, message.data() + sent, static_cast<int>(message.size() - sent), 0);
        if (got <= 0)
            break;
        sent += static_cast<std::size_t>(got);
    }
    std::string line;
    char c = 0;
    for (;;) {
        const int got = recv(s, &c, 1, 0);
        if (got == 0 || (got < 0 && WSAGetLastError() != WSAETIMEDOUT))
            return "<closed>";
        if (got < 0)
            return "<none>";
        if (c == '\n')
            return line;
        line += c;
    }
}

TEST(AppaLogWindows, AnswersScpiOnTheLoopback) {
    WSADATA wsa;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
    harness::Meter meter(MeterPort, {"--frames", harness::CapturedFramesPath(), "--delay", "20"});
    for (const std::wstring& exe : Builds()) {
        SCOPED_TRACE(std::string(exe.begin(), exe.end()));
        RunningLog log(exe, L"--port COM" + std::to_wstring(MeterPort) + L" --count 30 --scpi 127.0.0.1:0");
        const int port = log.SaidPort("answering SCPI on 127.0.0.1:", "\n");
        ASSERT_GT(port, 0) << log.Err();
        std::vector<SOCKET> clients{ScpiConnect(port)};
        ASSERT_NE(clients[0], INVALID_SOCKET);
        EXPECT_EQ(ScpiAsk(clients[0], "*IDN?\n").substr(0, 20), "kelvanto,appa-log,0,");
        const std::string value = ScpiAsk(clients[0], "READ?;:FETC?\r\n");
        // Two numbers in NR3, each in the shortest form that reads back to its value.
        EXPECT_TRUE(std::regex_match(value, std::regex(R"([+-]\d(\.\d+)?E[+-]\d\d;[+-]\d(\.\d+)?E[+-]\d\d)")))
            << value;
        EXPECT_EQ(value.substr(0, value.find(';')), value.substr(value.find(';') + 1)) << value;
        EXPECT_EQ(ScpiAsk(clients[0], "FOO?;:SYST:ERR?\n"), "-113,\"Undefined header;FOO?\"");
        EXPECT_EQ(ScpiAsk(clients[0], std::string(100 * 1024, 'A') + "\nSYST:ERR?\n"),
                  "-363,\"Input buffer overrun;a message over 4096 bytes was dropped\"");
        while (clients.size() < 8) {
            clients.push_back(ScpiConnect(port));
            EXPECT_EQ(ScpiAsk(clients.back(), "*OPC?\n"), "1");
        }
        // The eight have been heard from lately: a ninth is told why it cannot get in.
        const SOCKET ninth = ScpiConnect(port);
        EXPECT_EQ(ScpiAsk(ninth, "*IDN?\n"),
                  "appa-log: all 8 SCPI connections are in use by clients heard from in the last 10 s; try again later");
        closesocket(ninth);
        EXPECT_EQ(ScpiAsk(clients[0], "SYST:ERR?\n"), "0,\"No error\"");
        for (const SOCKET client : clients)
            closesocket(client);
        EXPECT_EQ(log.Wait(90000), 0u) << log.Err();
    }
    WSACleanup();
}

// A registry value of the test prefix, set for one test and put back as it was.
class RegistryValue {
  public:
    RegistryValue(HKEY root, const std::wstring& key, const std::wstring& name, DWORD type,
                  const std::wstring& value)
        : name_(name) {
        if (RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key_,
                            nullptr) != ERROR_SUCCESS)
            throw std::runtime_error("cannot open a registry key of the prefix");
        DWORD size = 0;
        had_ = RegQueryValueExW(key_, name_.c_str(), nullptr, &oldType_, nullptr, &size) == ERROR_SUCCESS;
        if (had_) {
            old_.resize(size);
            RegQueryValueExW(key_, name_.c_str(), nullptr, &oldType_, old_.data(), &size);
        }
        if (RegSetValueExW(key_, name_.c_str(), 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                           DWORD((value.size() + 1) * sizeof(wchar_t))) != ERROR_SUCCESS)
            throw std::runtime_error("cannot set a registry value of the prefix");
    }
    ~RegistryValue() {
        if (had_)
            RegSetValueExW(key_, name_.c_str(), 0, oldType_, old_.data(), DWORD(old_.size()));
        else
            RegDeleteValueW(key_, name_.c_str());
        RegCloseKey(key_);
    }
    RegistryValue(const RegistryValue&) = delete;
    RegistryValue& operator=(const RegistryValue&) = delete;

  private:
    HKEY key_ = nullptr;
    std::wstring name_;
    bool had_ = false;
    DWORD oldType_ = 0;
    std::vector<BYTE> old_;
};

// appa-log.exe as Explorer starts it on a double-click: no options, in a console of its own.
class OwnConsole {
  public:
    explicit OwnConsole(const std::wstring& exe, const std::wstring& arguments = {})
        : process_(exe, support::Process::OwnConsole(arguments)) {}

    // The exit code, or STILL_ACTIVE when it has not ended within `limit`.
    DWORD Wait(DWORD limit) const { return process_.Wait(limit); }

    // What the console shows, a line a row without the blanks at its end, and a line the console broke
    // at its width as one. Read by attaching to it for the moment, which is only done once appa-log has
    // looked at who shares its console.
    std::vector<std::wstring> Lines() const {
        std::vector<std::wstring> lines;
        FreeConsole();
        if (!AttachConsole(process_.Id()))
            return lines;
        const HANDLE out =
            CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, 0, nullptr);
        CONSOLE_SCREEN_BUFFER_INFO screen{};
        if (out != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(out, &screen)) {
            std::wstring row(std::size_t(screen.dwSize.X), L' ');
            for (SHORT y = 0; y <= screen.dwCursorPosition.Y; ++y) {
                DWORD got = 0;
                ReadConsoleOutputCharacterW(out, row.data(), DWORD(row.size()), COORD{0, y}, &got);
                std::wstring line = row.substr(0, got);
                const bool broken = !lines.empty() && lines.back().size() == row.size();
                line.erase(line.find_last_not_of(L' ') + 1);
                if (broken)
                    lines.back() += line;
                else
                    lines.push_back(line);
            }
        }
        if (out != INVALID_HANDLE_VALUE)
            CloseHandle(out);
        FreeConsole();
        return lines;
    }
    std::wstring Text() const {
        std::wstring text;
        for (const std::wstring& line : Lines())
            text += line + L"\n";
        return text;
    }
    // Waits until the console shows `words`; false after `limit`.
    bool WaitForText(const std::wstring& words, DWORD limit = 30000) const {
        return support::WaitFor([&] { return Text().find(words) != std::wstring::npos; }, limit);
    }

  private:
    mutable support::Process process_;
};

std::string Narrow(const std::wstring& text) {
    std::string narrow;
    for (wchar_t c : text)
        narrow += c < 0x80 ? char(c) : '?';
    return narrow;
}

// Ctrl+C on the keyboard, as a user stops the run.
void PressCtrlC() {
    INPUT keys[4]{};
    for (INPUT& key : keys)
        key.type = INPUT_KEYBOARD;
    keys[0].ki.wVk = keys[3].ki.wVk = VK_CONTROL;
    keys[1].ki.wVk = keys[2].ki.wVk = 'C';
    keys[2].ki.dwFlags = keys[3].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(4, keys, sizeof(INPUT));
    support::Pump(100);
}

// The user's Documents folder pointed at a folder of the test's own, as a user who moved it has it, and
// the browser for web addresses at a command that notes the address it was given.
struct DoubleClickDesk {
    support::TempFolder documents;
    support::TempFolder browser;
    std::wstring opened = browser.File(L"opened.txt");
    RegistryValue documentsFolder{
        HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
        L"Personal", REG_EXPAND_SZ, documents.Path()};
    RegistryValue webBrowser{HKEY_LOCAL_MACHINE, L"Software\\Classes\\http\\shell\\open\\command", L"",
                             REG_SZ, L"C:\\windows\\system32\\cmd.exe /c echo %1>\"" + opened + L"\""};

    // The CSV files appa-log made in Documents.
    std::vector<std::wstring> CsvFiles() const {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW found{};
        const HANDLE search = FindFirstFileW(documents.File(L"*.csv").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE)
            return names;
        do
            names.push_back(found.cFileName);
        while (FindNextFileW(search, &found));
        FindClose(search);
        return names;
    }
};

TEST(AppaLogWindows, ADoubleClickAsksForThePortLogsIntoDocumentsOpensTheBrowserAndWaitsForAKey) {
    WSADATA wsa;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
    harness::Meter meter(MeterPort, {"--frames", harness::CapturedFramesPath(), "--delay", "20"});
    for (const std::wstring& exe : Builds()) {
        SCOPED_TRACE(std::string(exe.begin(), exe.end()));
        const std::string build = exe == WinePath(APPA_LOG_EXE) ? "win64" : "win32";
        DoubleClickDesk desk;
        const OwnConsole log(exe);
        // The console is named for appa-log once it has found the console to be its own.
        HWND console = nullptr;
        ASSERT_TRUE(support::WaitFor([&] { return (console = FindWindowW(nullptr, L"appa-log")) != nullptr; },
                                     30000));
        ASSERT_TRUE(log.WaitForText(L"Type the number of the meter's port")) << Narrow(log.Text());
        const std::wstring choice = log.Text();
        EXPECT_NE(choice.find(L"logs the readings of an APPA 109N multimeter"), std::wstring::npos);
        EXPECT_NE(choice.find(L"Serial ports:\n"), std::wstring::npos) << Narrow(choice);
        // The meter's port, by the number the list gives it.
        std::wstring number;
        for (const std::wstring& line : log.Lines()) {
            const std::size_t at = line.find(L"  COM" + std::to_wstring(MeterPort));
            if (at != std::wstring::npos && line.size() == at + 7)
                number = line.substr(line.find_first_not_of(L' '), at - line.find_first_not_of(L' '));
        }
        ASSERT_FALSE(number.empty()) << Narrow(choice);
        support::SaveScreenshot(console, "appa-log-" + build + "-double-click-ports");
        support::BringToFront(console);
        support::TypeText(L"x");
        support::PressKey(VK_RETURN);
        ASSERT_TRUE(log.WaitForText(L"'x' is not one of the numbers 1 to")) << Narrow(log.Text());
        support::TypeText(number);
        support::PressKey(VK_RETURN);
        ASSERT_TRUE(log.WaitForText(L"Press Ctrl+C to stop.")) << Narrow(log.Text());
        // Up to the resistances among the captures.
        ASSERT_TRUE(log.WaitForText(L"  #8")) << Narrow(log.Text());

        const std::vector<std::wstring> files = desk.CsvFiles();
        ASSERT_EQ(files.size(), 1u);
        EXPECT_TRUE(std::regex_match(files[0], std::wregex(LR"(appa-log \d{4}-\d\d-\d\d \d\d-\d\d\.csv)")))
            << Narrow(files[0]);
        const std::wstring shown = log.Text();
        EXPECT_NE(shown.find(L"The readings go into the file\n  " + desk.documents.File(files[0]) + L"\n"),
                  std::wstring::npos)
            << Narrow(shown);
        // The browser was given the live view's address, where the page is.
        ASSERT_TRUE(support::WaitFor([&] { return support::ReadFile(desk.opened).find("http://") == 0; }));
        std::string url = support::ReadFile(desk.opened);
        url.erase(url.find_last_not_of("\r\n ") + 1);
        EXPECT_NE(
            shown.find(L"The live view is open in your browser: " + std::wstring(url.begin(), url.end())),
            std::wstring::npos)
            << Narrow(shown);
        const std::string prefix = "http://127.0.0.1:";
        ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
        EXPECT_EQ(HttpGet(std::stoi(url.substr(prefix.size())), "/").substr(0, 15), "HTTP/1.1 200 OK");
        support::SaveScreenshot(console, "appa-log-" + build + "-double-click-running");

        support::BringToFront(console);
        PressCtrlC();
        ASSERT_TRUE(log.WaitForText(L"Press a key to close this window.")) << Narrow(log.Text());
        const std::wstring summary = log.Text();
        EXPECT_NE(summary.find(L" readings\n"), std::wstring::npos) << Narrow(summary);
        // Into the console, the units as the display has them.
        EXPECT_NE(summary.find(L"\u03A9"), std::wstring::npos) << Narrow(summary);
        support::SaveScreenshot(console, "appa-log-" + build + "-double-click-ended");
        // The summary stays to be read.
        EXPECT_EQ(log.Wait(1500), STILL_ACTIVE);
        const auto rows = Lines(support::ReadFile(desk.documents.File(files[0])));
        ASSERT_GE(rows.size(), 4u);
        EXPECT_EQ(rows[0],
                  "time,function,value,unit,range,sub_function,sub_value,sub_unit,status,annotation");

        support::BringToFront(console);
        support::PressKey(VK_SPACE);
        EXPECT_EQ(log.Wait(15000), 0u) << Narrow(log.Text());
    }
    WSACleanup();
}

// From a Command Prompt, the console is the prompt's too: appa-log without options does as it always did.

// The exit code of `exe` without options, run by cmd in a console of its own.
//
// Wine's cmd answers 9009 ("Can't recognize ... as an internal or external command") not only for a
// name it cannot find but for any program it found and then could not start: it takes a failed
// CreateProcessW for "not recognized". Seen now and then here (never twice in a row), and only with a
// program that is there, so what failed was the start of that program at that moment, which is Wine's
// and this machine's, not appa-log's: appa-log's own code had not run yet. The test waits for the cause to pass: until the program starts by itself (--version,
// which asks nothing) and, if it never does within 30 s, fails with Windows' reason; only then is cmd
// asked once more. The run's log says each time it happened.
DWORD FromCommandPrompt(const std::wstring& exe) {
    const auto ask = [&] {
        const OwnConsole prompt(L"C:\\windows\\system32\\cmd.exe", L" /c \"\"" + exe + L"\"\"");
        return prompt.Wait(30000);
    };
    const DWORD status = ask();
    if (status != 9009)
        return status;
    std::string why;
    const bool starts = support::WaitFor(
        [&] {
            try {
                return support::Run(exe, L"--version").status == 0;
            } catch (const std::exception& error) {
                why = error.what();
                return false;
            }
        },
        30000);
    if (!starts) {
        ADD_FAILURE() << "cmd answered 9009 and the program does not start by itself either: " << why;
        return status;
    }
    std::printf("note: cmd answered 9009 for %ls, which then started by itself: cmd asked once more\n", exe.c_str());
    return ask();
}

TEST(AppaLogWindows, FromACommandPromptNoOptionsStillMeansNoPortToUse) {
    for (const std::wstring& exe : Builds()) {
        SCOPED_TRACE(std::string(exe.begin(), exe.end()));
        DoubleClickDesk desk;
        EXPECT_EQ(FromCommandPrompt(exe), 2u);
        EXPECT_TRUE(desk.CsvFiles().empty());
        EXPECT_FALSE(support::FileExists(desk.opened));
    }
}

// Into a file or a pipe, which the console shows later in its code page, the units are the CSV's.
TEST(AppaLogWindows, IntoAFileOrPipeTheUnitsAreTheCsvs) {
    const auto frame = [](appa::Reading reading) {
        const auto bytes = appa::encode(reading);
        return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    };
    harness::FramesFile frames("appa-log-units.txt",
                               {
                                   frame({0x03, 0x00, 0, 1, false, {12345, 4, 11, 0x01}, {}}),
                                   frame({0x07, 0x00, 0, 3, false, {2200, 3, 8, 0x01}, {}}),
                                   frame({0x09, 0x00, 0, 0, false, {235, 1, 18, 0x01}, {}}),
                               });
    harness::Meter meter(MeterPort, {"--frames", frames.Path(), "--delay", "20"});
    for (const std::wstring& exe : Builds()) {
        SCOPED_TRACE(std::string(exe.begin(), exe.end()));
        const Finished run = RunLog(exe, L"--port COM" + std::to_wstring(MeterPort) + L" --count 3");
        ASSERT_EQ(run.status, 0u) << run.err;
        for (const char* shown : {"1.2345 kOhm  Ohm", "2.200 uF  Capacitance", "23.5 degC  Temperature C",
                                  "in kOhm, 1 reading", "in degC, 1 reading"})
            EXPECT_NE(run.out.find(shown), std::string::npos) << shown << "\n" << run.out;
        EXPECT_TRUE(std::all_of(run.out.begin(), run.out.end(), [](char c) { return c > 0 && c < 0x7F; }))
            << run.out;
    }
}

// A port taken by another program, for as long as the object lives.
class TakenPort {
  public:
    TakenPort() {
        WSADATA wsa;
        WSAStartup(MAKEWORD(2, 2), &wsa);
        socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int size = sizeof address;
        if (socket_ == INVALID_SOCKET ||
            bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(socket_, 1) != 0 ||
            getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("cannot hold a port of the loopback");
        port_ = ntohs(address.sin_port);
    }
    ~TakenPort() {
        closesocket(socket_);
        WSACleanup();
    }
    TakenPort(const TakenPort&) = delete;
    TakenPort& operator=(const TakenPort&) = delete;
    std::wstring Port() const { return std::to_wstring(port_); }

  private:
    SOCKET socket_ = INVALID_SOCKET;
    int port_ = 0;
};

TEST(AppaLogWindows, EachMessageSaysWhatHappenedAndWhatToDo) {
    harness::Meter meter(MeterPort, {"--frames", harness::CapturedFramesPath(), "--delay", "20"});
    harness::Meter silent(SecondMeterPort, {"--silent-after", "0"});
    const TakenPort taken;
    const std::wstring port = L"--port COM" + std::to_wstring(MeterPort);
    const std::string silentPort = "COM" + std::to_string(SecondMeterPort);
    const struct {
        const char* what;
        std::wstring arguments;
        DWORD status;
        std::vector<std::string> said; // on standard error, in this order
    } cases[] = {
        // The logging goes on without the page; on the silent meter, so that the captures are left for
        // the cases after it.
        {"a port in use",
         L"--port " + std::wstring(silentPort.begin(), silentPort.end()) + L" --duration 1 --serve " + taken.Port(),
         0,
         {"cannot serve on 127.0.0.1:", ": the port is in use by another program",
          "--serve 0 to have a free one picked", "; logging without the live view\n"}},
        {"every address",
         port + L" --count 3 --serve 0.0.0.0:0",
         0,
         {"serving the live view on http://127.0.0.1:", "/ on this computer, and to others on ",
          "\nappa-log: warning: anyone on these networks can read the meter: the live view has no login\n"}},
        {"a folder for the file",
         port + L" --csv C:\\windows",
         2,
         {"C:\\windows is a folder: give --csv the name"}},
        {"a folder to append to",
         port + L" --csv C:\\windows --append",
         2,
         {"C:\\windows is a folder: give --csv the name"}},
        {"a meter that stays silent",
         L"--port " + std::wstring(silentPort.begin(), silentPort.end()) + L" --duration 12",
         0,
         {"appa-log: no reading from " + silentPort + " for 10 s: check that the meter is switched on",
          "that the cable is pushed fully into the meter, and that " + silentPort + " is the meter's port",
          "switches itself off"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::wstring& exe : Builds()) {
            SCOPED_TRACE(std::string(exe.begin(), exe.end()));
            const Finished run = RunLog(exe, c.arguments);
            EXPECT_EQ(run.status, c.status) << run.err;
            std::size_t at = 0;
            for (const std::string& words : c.said) {
                at = run.err.find(words, at);
                ASSERT_NE(at, std::string::npos) << words << "\n" << run.err;
            }
            // Where others open the page: this machine's own addresses, never the wildcard.
            const std::string others = "to others on ";
            if (const std::size_t from = run.err.find(others); from != std::string::npos) {
                const std::string urls =
                    run.err.substr(from + others.size(), run.err.find('\n', from) - from - others.size());
                EXPECT_EQ(urls.find("0.0.0.0"), std::string::npos) << urls;
                EXPECT_EQ(urls.find("127."), std::string::npos) << urls;
            }
        }
    }
}

// --record-when: the file holds the rounds around the dip as the run logged them, numbered, and
// --on-recording's command runs through cmd with the recording in its environment.
TEST(AppaLogWindows, TheRecorderWritesTheRoundsAroundADipAndRunsItsCommand) {
    const auto frame = [](std::int32_t count) {
        appa::Reading reading{0x01, 0x01, 0, 0, false, {count, 4, 0x01, 0x01}, {}};
        const auto bytes = appa::encode(reading);
        return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    };
    // 1.4127 V, and a dip to 1.1 V for three requests in 24: a run of 24 rounds holds one dip, wherever
    // the meter's frames stand when it starts.
    std::vector<std::vector<std::uint8_t>> frames(24, frame(14127));
    for (int i = 8; i < 11; ++i)
        frames[i] = frame(11000);
    harness::FramesFile dips("appa-log-dips.txt", frames);
    harness::Meter meter(MeterPort, {"--frames", dips.Path(), "--delay", "20"});
    for (const std::wstring& exe : Builds()) {
        SCOPED_TRACE(std::string(exe.begin(), exe.end()));
        support::TempFolder folder;
        const std::wstring csv = folder.File(L"recorded.csv");
        const std::wstring told = folder.File(L"told.txt");
        const Finished run = RunLog(exe, L"--port V=COM" + std::to_wstring(MeterPort) +
                                             L" --record-when \"V < 1.2\" --before 1s --after 1s"
                                             L" --on-recording \"set APPA_> \\\"" +
                                             told + L"\\\"\" --count 24 --csv \"" + csv + L"\"");
        ASSERT_EQ(run.status, 0u) << run.err;
        const auto rounds = appa_log::test::rounds_told(run.out);
        ASSERT_EQ(rounds.size(), 24u) << run.out;
        const auto want = appa_log::test::expected_recordings(rounds, 1.2, std::chrono::seconds(1),
                                                              std::chrono::seconds(1), {});
        ASSERT_EQ(want.triggers.size(), 1u) << run.out;
        const auto rows = Lines(support::ReadFile(csv));
        ASSERT_EQ(rows.size(), want.rows.size() + 1) << support::ReadFile(csv) << run.out;
        EXPECT_EQ(rows[0], "time,function,value,unit,range,sub_function,sub_value,sub_unit,status,annotation,"
                           "recording");
        for (std::size_t i = 0; i < want.rows.size(); ++i) {
            const auto& round = rounds[want.rows[i].first];
            EXPECT_EQ(rows[i + 1], round.time + ",DC V," + round.value + ",V,2 V auto,,,,ok,,1");
        }
        EXPECT_NE(run.err.find(" recording 1 started: V < 1.2; its rounds from " + rows[1].substr(0, 29)),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.out.find("--record-when V < 1.2: 1 recording, " + std::to_string(want.rows.size()) +
                               " rounds"),
                  std::string::npos)
            << run.out;
        const std::string hook = support::ReadFile(told);
        for (const std::string& line :
             std::vector<std::string>{"APPA_RECORDING=1", "APPA_RECORDING_START=" + rows[1].substr(0, 29),
                                      "APPA_RECORDING_END=" + rows.back().substr(0, 29),
                                      "APPA_RECORDING_ROUNDS=" + std::to_string(want.rows.size())})
            EXPECT_NE(hook.find(line + "\r\n"), std::string::npos) << line << "\n" << hook;
        EXPECT_NE(hook.find("APPA_CSV=" + Narrow(csv) + "\r\n"), std::string::npos) << hook;
    }
}

TEST(AppaLogWindows, ThePortListHasAHeadingAndNoDeviceNamesForDescriptions) {
    for (const std::wstring& exe : Builds()) {
        SCOPED_TRACE(std::string(exe.begin(), exe.end()));
        const Finished list = RunLog(exe, L"--list-ports");
        EXPECT_EQ(list.status, 0u);
        EXPECT_EQ(list.out.rfind("Serial ports (name one with --port):\n", 0), 0u) << list.out;
        // The prefix's ports are named only by Wine's registry: no maker's words to give.
        EXPECT_NE(list.out.find("\n  COM" + std::to_string(MeterPort) + "\n"), std::string::npos) << list.out;
        EXPECT_EQ(list.out.find("\\Device"), std::string::npos) << list.out;

        const Finished help = RunLog(exe, L"--help");
        for (const wchar_t* other : {L"/?", L"-?"})
            EXPECT_EQ(RunLog(exe, other).out, help.out);
        EXPECT_NE(help.out.find("appa-log --port COM3 --csv readings.csv"), std::string::npos) << help.out;
        EXPECT_NE(help.out.find("Runs until Ctrl+C or Ctrl+Break, the console window closing"),
                  std::string::npos)
            << help.out;
        EXPECT_EQ(help.out.find("/dev/tty"), std::string::npos) << help.out;
    }
}

} // namespace
