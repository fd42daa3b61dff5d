// appa-log.exe as a Windows user runs it: a console program on a COM port, with a simulated meter on
// the other end, its output read from pipes.
// Before windows.h, which the test support brings in.
#include <winsock2.h>

#include "harness.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using support::WinePath;

constexpr int MeterPort = 13;
// A second meter, for a bench of two.
constexpr int SecondMeterPort = 14;

struct Finished {
    DWORD status = STILL_ACTIVE;
    std::string out;
    std::string err;
};

std::string ReadAll(HANDLE pipe) {
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0)
        text.append(buffer, got);
    return text;
}

// Runs the program with its output on pipes; ends it after `limit` if it has not ended by then.
Finished RunLog(const std::wstring& exe, const std::wstring& arguments, DWORD limit = 30000) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE outRead, outWrite, errRead, errWrite;
    if (!CreatePipe(&outRead, &outWrite, &inherit, 0) || !CreatePipe(&errRead, &errWrite, &inherit, 0))
        throw std::runtime_error("cannot make pipes");
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    std::wstring command = L"\"" + exe + L"\" " + arguments;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &info))
        throw std::runtime_error("cannot start appa-log.exe");
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    Finished finished;
    std::thread errReader([&] { finished.err = ReadAll(errRead); });
    std::thread outReader([&] { finished.out = ReadAll(outRead); });
    if (WaitForSingleObject(info.hProcess, limit) != WAIT_OBJECT_0)
        TerminateProcess(info.hProcess, 99);
    WaitForSingleObject(info.hProcess, INFINITE);
    GetExitCodeProcess(info.hProcess, &finished.status);
    outReader.join();
    errReader.join();
    CloseHandle(outRead);
    CloseHandle(errRead);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return finished;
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

TEST(AppaLogWindows, ServesTheLiveViewOnTheLoopback) {
    WSADATA wsa;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
    harness::Meter meter(MeterPort, {"--frames", harness::CapturedFramesPath(), "--delay", "20"});
    for (const std::wstring& exe : Builds()) {
        SCOPED_TRACE(std::string(exe.begin(), exe.end()));
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE out_read, out_write, err_read, err_write;
        ASSERT_TRUE(CreatePipe(&out_read, &out_write, &inherit, 0) &&
                    CreatePipe(&err_read, &err_write, &inherit, 0));
        SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = out_write;
        startup.hStdError = err_write;
        std::wstring command =
            L"\"" + exe + L"\" --port COM" + std::to_wstring(MeterPort) + L" --count 40 --serve 127.0.0.1:0";
        PROCESS_INFORMATION info{};
        ASSERT_TRUE(CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                   nullptr, nullptr, &startup, &info));
        CloseHandle(out_write);
        CloseHandle(err_write);
        std::mutex lock;
        std::string err;
        std::thread err_reader([&] {
            char buffer[1024];
            DWORD got = 0;
            while (ReadFile(err_read, buffer, sizeof buffer, &got, nullptr) && got > 0) {
                std::lock_guard guard(lock);
                err.append(buffer, got);
            }
        });
        std::thread out_reader([&] { ReadAll(out_read); });
        const std::string marker = "serving the live view on http://127.0.0.1:";
        int port = 0;
        for (int waited = 0; waited < 600 && port == 0; ++waited) {
            Sleep(100);
            std::lock_guard guard(lock);
            const std::size_t at = err.find(marker);
            if (at != std::string::npos && err.find("/", at + marker.size()) != std::string::npos)
                port = std::stoi(err.substr(at + marker.size()));
        }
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
        if (WaitForSingleObject(info.hProcess, 90000) != WAIT_OBJECT_0)
            TerminateProcess(info.hProcess, 99);
        WaitForSingleObject(info.hProcess, INFINITE);
        DWORD status = STILL_ACTIVE;
        GetExitCodeProcess(info.hProcess, &status);
        err_reader.join();
        out_reader.join();
        CloseHandle(out_read);
        CloseHandle(err_read);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        ASSERT_GT(port, 0) << err;
        EXPECT_EQ(status, 0u) << err;
    }
    WSACleanup();
}

} // namespace
