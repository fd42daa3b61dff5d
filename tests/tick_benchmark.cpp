// What one tick of the window costs, against thirteen SetWindowTextW calls on plain static controls
// measured in the same run, and whether 100,000 ticks with changing readings make the process grow.
// It prints figures; a noisy machine decides nothing here.
#include "Unit1.h"
#include "forms/application.h"
#include "support.h"

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

struct Usage {
    DWORD gdi;
    DWORD user;
    double privateBytes;
};

bool PrivateBytesCounted() {
    PROCESS_MEMORY_COUNTERS_EX memory{};
    memory.cb = sizeof memory;
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory),
                         sizeof memory);
    return memory.PrivateUsage != 0;
}

Usage Measure() {
    PROCESS_MEMORY_COUNTERS_EX memory{};
    memory.cb = sizeof memory;
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory),
                         sizeof memory);
    // Wine counts no private bytes; its working set is the resident size of the process.
    double privateBytes =
        memory.PrivateUsage != 0 ? double(memory.PrivateUsage) : double(memory.WorkingSetSize);
    return {GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS),
            GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS), privateBytes};
}

// The baseline: a window of thirteen static controls, each given a new text, then painted.
double BaselineRound(HWND parent, const std::vector<HWND>& statics, int round) {
    auto start = Clock::now();
    for (size_t i = 0; i < statics.size(); ++i) {
        std::wstring text = std::to_wstring(round * 13 + int(i));
        SetWindowTextW(statics[i], text.c_str());
    }
    UpdateWindow(parent);
    return Seconds(Clock::now() - start);
}

double TickRound(support::DriverControl& control, int round) {
    control->mainValue = round;
    control->subValue = -round;
    control->mainExponent = std::uint8_t(round);
    auto start = Clock::now();
    sh->Timer1Timer(sh->Timer1);
    UpdateWindow(sh->Handle());
    UpdateWindow(sh->list.Handle());
    UpdateWindow(sh->StatusBar1.Handle());
    return Seconds(Clock::now() - start);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main() {
    support::DriverControl control;
    control->reinitAnswer = 1;
    control->countGetdataCalls = 1;
    const char* texts[] = {"DC V", "V", "2 V auto", "Reading", "V", "", ""};
    for (int i = 0; i < 7; ++i)
        control.SetText(i, texts[i]);
    AddDllDirectory(support::FolderOf(support::TestDriverPath("full")).c_str());

    forms::Application::Initialize();
    Tsh form;
    sh = &form;
    form.Show();
    support::Pump(300);
    OpenPort(3);
    if (!connected || getdata == nullptr) {
        std::printf("benchmark: the test driver did not load\n");
        return 1;
    }

    HWND baseline = CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE, 0, 0, 247, 286, nullptr,
                                    nullptr, GetModuleHandleW(nullptr), nullptr);
    std::vector<HWND> statics;
    for (int i = 0; i < 13; ++i)
        statics.push_back(CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 8, 8 + i * 17, 227, 16,
                                          baseline, nullptr, GetModuleHandleW(nullptr), nullptr));
    SendMessageW(baseline, WM_SETFONT, reinterpret_cast<WPARAM>(form.Font()), FALSE);
    for (HWND s : statics)
        SendMessageW(s, WM_SETFONT, reinterpret_cast<WPARAM>(form.Font()), FALSE);
    support::Pump(300);

    // Interleaved rounds, so that whatever else the machine does falls on both alike.
    const int rounds = 2000;
    std::vector<double> ticks, bases;
    for (int round = 0; round < rounds; ++round) {
        bases.push_back(BaselineRound(baseline, statics, round));
        ticks.push_back(TickRound(control, round));
        if (round % 100 == 0)
            support::Pump(0);
    }
    double tick = Median(ticks), base = Median(bases);
    std::printf(
        "benchmark tick cost: median %.1f us per tick, baseline (13 SetWindowTextW on statics + paint) "
        "%.1f us, ratio %.2f (goal <= 2.00)\n",
        tick * 1e6, base * 1e6, tick / base);

    // Growth over many ticks with changing readings.
    support::Pump(100);
    Usage before = Measure();
    // KELVANTO_BENCH_TICKS shortens the run for a quick look.
    char override[16] = {};
    const int many = GetEnvironmentVariableA("KELVANTO_BENCH_TICKS", override, sizeof override)
                         ? std::atoi(override)
                         : 100000;
    auto start = Clock::now();
    for (int round = 0; round < many; ++round) {
        TickRound(control, round);
        if (round % 500 == 0)
            support::Pump(0);
    }
    support::Pump(100);
    Usage after = Measure();
    std::printf("benchmark growth over %d ticks (%.1f s): %s %.0f -> %.0f (%+.1f KiB, ratio %.4f)\n", many,
                Seconds(Clock::now() - start), PrivateBytesCounted() ? "private bytes" : "working set",
                before.privateBytes, after.privateBytes, (after.privateBytes - before.privateBytes) / 1024.0,
                before.privateBytes > 0 ? after.privateBytes / before.privateBytes : 0.0);
    if (before.gdi == 0 && before.user == 0)
        std::printf(
            "benchmark growth: this system does not count GDI and USER objects (GetGuiResources gives 0)\n");
    else
        std::printf("benchmark growth: GDI objects %lu -> %lu, USER objects %lu -> %lu\n", before.gdi,
                    after.gdi, before.user, after.user);
    // The same measure must see a leak of the size that would matter: 1 MiB kept and touched.
    std::vector<char> kept(1 << 20, 1);
    std::printf("benchmark growth: the measure sees 1 MiB kept as %+.1f KiB\n",
                (Measure().privateBytes - after.privateBytes) / 1024.0);
    std::printf("benchmark packet count shown after the run: %ls\n", form.list.Cell(1, 12).c_str());
    DestroyWindow(baseline);
    form.Destroy();
    return 0;
}
