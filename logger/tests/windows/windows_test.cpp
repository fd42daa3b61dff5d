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
    RunningLog(const std::wstring& exe, const std::wstring& arguments) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE out_write, err_write;
        if (!CreatePipe(&out_read_, &out_write, &inherit, 0) ||
            !CreatePipe(&err_read_, &err_write, &inherit, 0))
            throw std::runtime_error("cannot make pipes");
        SetHandleInformation(out_read_, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(err_read_, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = out_write;
        startup.hStdError = err_write;
        std::wstring command = L"\"" + exe + L"\" " + arguments;
        const bool started = CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE,
                                            CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info_);
        CloseHandle(out_write);
        CloseHandle(err_write);
        if (!started)
            throw std::runtime_error("cannot start appa-log.exe");
        err_reader_ = std::thread([this] {
            char buffer[1024];
            DWORD got = 0;
            while (ReadFile(err_read_, buffer, sizeof buffer, &got, nullptr) && got > 0) {
                std::lock_guard guard(lock_);
                err_.append(buffer, got);
            }
        });
        out_reader_ = std::thread([this] { ReadAll(out_read_); });
    }
    ~RunningLog() {
        Wait(0);
        CloseHandle(out_read_);
        CloseHandle(err_read_);
        CloseHandle(info_.hThread);
        CloseHandle(info_.hProcess);
    }
    RunningLog(const RunningLog&) = delete;
    RunningLog& operator=(const RunningLog&) = delete;

    // The number after `marker` in what it has said, once `end` follows; 0 when it has not in 60 s.
    int SaidPort(const std::string& marker, const std::string& end) {
        for (int waited = 0; waited < 600; ++waited) {
            Sleep(100);
            std::lock_guard guard(lock_);
            const std::size_t at = err_.find(marker);
            if (at != std::string::npos && err_.find(end, at + marker.size()) != std::string::npos)
                return std::stoi(err_.substr(at + marker.size()));
        }
        return 0;
    }
    // Its exit status, once it has ended; ended after `limit` milliseconds if it has not by then.
    DWORD Wait(DWORD limit) {
        if (WaitForSingleObject(info_.hProcess, limit) != WAIT_OBJECT_0)
            TerminateProcess(info_.hProcess, 99);
        WaitForSingleObject(info_.hProcess, INFINITE);
        if (err_reader_.joinable())
            err_reader_.join();
        if (out_reader_.joinable())
            out_reader_.join();
        DWORD status = STILL_ACTIVE;
        GetExitCodeProcess(info_.hProcess, &status);
        return status;
    }
    std::string Err() {
        std::lock_guard guard(lock_);
        return err_;
    }

  private:
    PROCESS_INFORMATION info_{};
    HANDLE out_read_ = nullptr, err_read_ = nullptr;
    std::mutex lock_;
    std::string err_;
    std::thread err_reader_, out_reader_;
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
        EXPECT_EQ(value.size(), 25u) << value;
        EXPECT_EQ(value.substr(0, value.find(';')), value.substr(value.find(';') + 1)) << value;
        EXPECT_EQ(ScpiAsk(clients[0], "FOO?;:SYST:ERR?\n"), "-113,\"Undefined header;FOO?\"");
        EXPECT_EQ(ScpiAsk(clients[0], std::string(100 * 1024, 'A') + "\nSYST:ERR?\n"),
                  "-363,\"Input buffer overrun;a message over 4096 bytes was dropped\"");
        while (clients.size() < 8) {
            clients.push_back(ScpiConnect(port));
            EXPECT_EQ(ScpiAsk(clients.back(), "*OPC?\n"), "1");
        }
        const SOCKET ninth = ScpiConnect(port);
        EXPECT_EQ(ScpiAsk(ninth, "*IDN?\n"), "<closed>");
        closesocket(ninth);
        EXPECT_EQ(ScpiAsk(clients[0], "SYST:ERR?\n"), "0,\"No error\"");
        for (const SOCKET client : clients)
            closesocket(client);
        EXPECT_EQ(log.Wait(90000), 0u) << log.Err();
    }
    WSACleanup();
}

} // namespace
