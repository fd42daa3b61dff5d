#!/usr/bin/env bash
# Every test: set-up, the three builds, and each part below in turn. Or one part, after the set-up and
# the builds it needs:
#   scripts/test.sh                      everything
#   scripts/test.sh PART [ctest options] one part; host, win64 and win32 pass the options to ctest
# The parts:
#   host     the protocol, simulator, meter link and appa-log tests on Linux, and their benchmarks;
#            the alert rules for Prometheus through promtool
#   arm64    the same tests of the arm64 build (a Raspberry Pi), cross-built, run here under qemu
#   fuzz     the parsers fuzzed, each for its share of a minute and a half (scripts/fuzz.sh SECONDS for
#            longer: SECONDS each)
#   package  the two zips and their checksums, the release files' sizes, link maps and runtime fence;
#            the two Debian packages through lintian, and the amd64 one installed, tried and purged;
#            and the release built twice more for a byte-for-byte compare
#   win64    the window, program, driver and appa-log tests of the 64-bit build under Wine, and its
#            appa-log.exe serving the live page to Chromium and SCPI to PyVISA on this machine
#   win32    the same for the 32-bit build, and the static checks of its files
# A new check goes into the function of its part below.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

part=${1:-all}
[ $# -gt 0 ] && shift
case "$part" in
all | host | arm64 | fuzz | package | win64 | win32) ;;
*)
    echo "usage: scripts/test.sh [host|arm64|fuzz|package|win64|win32 [ctest options]]" >&2
    exit 2
    ;;
esac
if [ "$part" = all ] && [ $# -gt 0 ]; then
    echo "scripts/test.sh: ctest options go after a part: scripts/test.sh win64 $*" >&2
    exit 2
fi

"$root/scripts/setup.sh"
case "$part" in
all | package) "$root/scripts/build.sh" ;;
host | fuzz) "$root/scripts/build.sh" host ;;
arm64) "$root/scripts/build.sh" arm64 ;;
# The Windows tests start the Linux simulator of the host build.
win64 | win32) "$root/scripts/build.sh" host "$part" ;;
esac

test_host() {
    local status=0 rules=logger/prometheus/appa-log-rules
    ctest --test-dir build/host --output-on-failure --timeout 300 "$@" || status=1
    # The alert rules for Prometheus, as promtool reads them and on series as appa-log serves them.
    if promtool check rules "$rules.yml" >build/host/promtool.log 2>&1 &&
        promtool test rules "$rules-test.yml" >>build/host/promtool.log 2>&1; then
        echo "ok:   promtool check rules and test rules, $rules.yml"
    else
        cat build/host/promtool.log
        echo "FAIL: promtool check rules or test rules, $rules.yml"
        status=1
    fi
    grep -h '^benchmark appa-log' build/host/Testing/Temporary/LastTest.log || true
    build/host/protocol/appa_parser_benchmark | sed 's/^/benchmark parser: /' || status=1
    return $status
}

# The arm64 build's tests, each an arm64 program under qemu-aarch64-static (the build's emulator), as
# are the programs they start (through binfmt_misc, scripts/setup.sh). Chromium and Prometheus, which
# some of them drive, are this machine's own.
test_arm64() {
    local status=0 started=$SECONDS
    ctest --test-dir build/arm64 --output-on-failure --timeout 300 -j2 "$@" | tee build/arm64/ctest.out || status=1
    tests[arm64]=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\)/\2 tests, \1 failed/p' \
        build/arm64/ctest.out)
    seconds[arm64]=$((SECONDS - started))
    return $status
}

test_fuzz() {
    "$root/scripts/fuzz.sh"
}

test_package() {
    local status=0 archive listed readme file
    # What a Windows user downloads: each archive holds what it should, its README with Windows line ends.
    for archive in out/kelvanto-*-win32.zip out/kelvanto-*-win64.zip; do
        listed=$(unzip -Z1 "$archive" | LC_ALL=C sort | tr '\n' ' ')
        readme=$(unzip -p "$archive" README.txt)
        if [ "$listed" = "DURU109N.dll README.txt appa-log.exe kelvanto.exe " ] && ! grep -q $'[^\r]$' <<<"$readme"; then
            echo "ok:   $archive holds $listed"
        else
            echo "FAIL: $archive holds '$listed', or its README.txt has lines without CR LF"
            status=1
        fi
    done
    # What a Linux user installs: both Debian packages through lintian, the amd64 one installed here.
    "$root/scripts/check-deb.sh" || status=1
    # The shipped files: sizes against their goals ("benchmark size:" lines), no link time, no build
    # folder, none of what runtime/ keeps out; then the release built twice more, elsewhere and later,
    # byte for byte.
    "$root/scripts/check-release.sh" || status=1
    "$root/scripts/reproducible.sh" || status=1
    return $status
}

# The Wine prefix, virtual display and read-only folder the Windows parts share, made once a run.
windows_ready=
readonly_dir=$root/build/readonly
readonly_ready=
prepare_windows() {
    [ -n "$windows_ready" ] && return 0
    windows_ready=1
    source "$root/scripts/wine-env.sh"
    export KELVANTO_PREFIX=$root/build/wineprefix-test
    export WINEPREFIX=$KELVANTO_PREFIX
    trap cleanup_windows EXIT
    # A folder the program may not write to, even as root: a small read-only mount with each build's copy.
    mkdir -p "$readonly_dir"
    if mountpoint -q "$readonly_dir" || mount -t tmpfs -o size=16m tmpfs "$readonly_dir" 2>/dev/null; then
        mount -o remount,rw "$readonly_dir" 2>/dev/null || true
        local build
        for build in win32 win64; do
            mkdir -p "$readonly_dir/$build"
            cp "build/$build/src/kelvanto.exe" "$readonly_dir/$build/" 2>/dev/null || true
        done
        mount -o remount,ro "$readonly_dir" 2>/dev/null && readonly_ready=1
    fi
    kelvanto_start_display virtual
}
cleanup_windows() {
    kelvanto_stop
    if mountpoint -q "$readonly_dir" 2>/dev/null; then umount "$readonly_dir" || true; fi
}
stop_wineserver() { "$WINESERVER" -k >/dev/null 2>&1 || true; "$WINESERVER" -w >/dev/null 2>&1 || true; }

declare -A seconds tests
serve_page_to_chromium() { # arch
    local arch=$1 status=0 log=$root/build/$arch/serve-page.log url= scpi= meters= link meter log_pid
    mkdir -p "$root/build/meters" "build/$arch/screenshots"
    # Two meters, as a bench has them: the page shows both.
    for link in port13 port14; do
        build/host/simulator/appa-sim --link "$root/build/meters/$link" >/dev/null 2>&1 &
        meters="$meters $!"
    done
    for _ in $(seq 50); do [ -e "$root/build/meters/port13" ] && [ -e "$root/build/meters/port14" ] && break; sleep 0.1; done
    timeout 120 "$WINE" "build/$arch/logger/appa-log.exe" --port V=COM13 --port I=COM14 --serve 127.0.0.1:0 \
        --scpi 127.0.0.1:0 --duration 60 </dev/null >/dev/null 2>"$log" &
    log_pid=$!
    for _ in $(seq 300); do
        url=$(grep -ao 'http://127\.0\.0\.1:[0-9]*/' "$log" | head -1) && [ -n "$url" ] && break
        sleep 0.1
    done
    if [ -z "$url" ]; then
        echo "FAIL: $arch appa-log.exe did not say where it serves: $(cat "$log")"
        status=1
    else
        timeout 120 build/host/logger/tests/appa_log_page_check "$url" \
            "build/$arch/screenshots/appa-log-page.png" | sed "s/^\(ok:  \|FAIL:\) /\1 $arch appa-log.exe: /" ||
            status=1
        # The same run answers SCPI: PyVISA here asks it what a lab script would.
        scpi=$(grep -ao 'answering SCPI on 127\.0\.0\.1:[0-9]*' "$log" | head -1 | sed 's/.*://')
        if [ -z "$scpi" ]; then
            echo "FAIL: $arch appa-log.exe did not say where it answers SCPI: $(cat "$log")"
            status=1
        else
            timeout 120 build/host/logger/tests/appa_log_scpi_check "$scpi" "$(sed 's|.*:\([0-9]*\)/$|\1|' <<<"$url")" V I |
                sed "s/^\(ok:  \|FAIL:\) /\1 $arch appa-log.exe: /" || status=1
        fi
    fi
    kill "$log_pid" 2>/dev/null
    wait "$log_pid" 2>/dev/null
    for meter in $meters; do
        kill "$meter" 2>/dev/null
        wait "$meter" 2>/dev/null
    done
    return $status
}

test_windows() { # arch, ctest options
    local arch=$1 status=0 started=$SECONDS shot
    shift
    prepare_windows
    kelvanto_prepare_prefix $(cat driver/tests/ports.txt logger/tests/windows/ports.txt | grep -v "^#" | sed "s|=|=$root/|")
    rm -rf "build/$arch/screenshots"
    if [ -n "$readonly_ready" ]; then export KELVANTO_READONLY_DIR=$readonly_dir/$arch; fi
    ctest --test-dir "build/$arch" --output-on-failure --timeout 300 "$@" | tee "build/$arch/ctest.out" || status=1
    unset KELVANTO_READONLY_DIR
    tests[$arch]=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\)/\2 tests, \1 failed/p' \
        "build/$arch/ctest.out")
    # Figures, not verdicts. The driver's benchmarks ran as tests; their figures are in ctest's log.
    grep -hE '^(getdata over|  median|  maximum|age of the shown reading)' \
        "build/$arch/Testing/Temporary/LastTest.log" | sed "s/^/benchmark driver $arch: /" || true

    # appa-log.exe of this build serving its live view from under Wine, opened by Chromium on this machine,
    # and answering SCPI to PyVISA.
    serve_page_to_chromium "$arch" || status=1

    # What a tick costs and whether many ticks make the program grow: 100,000 ticks are CPU-bound, which
    # the emulated 32-bit build would take 15 to 25 times as long for; the window code is the same in both.
    if [ "$arch" = win64 ]; then
        "$WINE" build/win64/tests/tick_benchmark.exe || status=1
    fi

    # The layout once more on a screen of 120 DPI, in a copy of the prefix that says so.
    stop_wineserver
    rm -rf "$root/build/wineprefix-120dpi"
    cp -a "$WINEPREFIX" "$root/build/wineprefix-120dpi"
    (
        export WINEPREFIX=$root/build/wineprefix-120dpi
        "$WINE" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 120 /f >/dev/null 2>&1
        kelvanto_prepare_prefix
    ) || status=1
    if WINEPREFIX=$root/build/wineprefix-120dpi "$WINE" "build/$arch/tests/window_test.exe" \
        --gtest_filter='MainWindow.LayoutScalesWithTheScreensTextHeight'; then
        echo "ok:   $arch layout at 120 DPI"
    else
        echo "FAIL: $arch layout at 120 DPI"
        status=1
    fi
    WINEPREFIX=$root/build/wineprefix-120dpi stop_wineserver

    for shot in "build/$arch/screenshots"/*.bmp; do
        [ -e "$shot" ] && convert "$shot" "${shot%.bmp}.png" && rm "$shot"
    done
    ls "build/$arch/screenshots"/*.png 2>/dev/null | sed 's/^/screenshot: /' || true
    seconds[$arch]=$((SECONDS - started))
    return $status
}

test_win64() {
    test_windows win64 "$@"
}

test_win32() {
    local status=0
    "$root/scripts/check-win32.sh" || status=1
    test_windows win32 "$@" || status=1
    return $status
}

status=0
if [ "$part" = all ]; then
    for each in host arm64 fuzz package win64 win32; do
        "test_$each" || status=1
    done
else
    "test_$part" "$@" || status=1
fi
for arch in win64 win32; do
    if [ -n "${seconds[$arch]:-}" ]; then
        echo "Windows tests $arch: ${tests[$arch]:-no summary} (and the 120-DPI layout run), ${seconds[$arch]} s"
    fi
done
if [ -n "${seconds[arm64]:-}" ]; then
    echo "arm64 tests under qemu: ${tests[arm64]:-no summary}, ${seconds[arm64]} s"
fi
exit $status
