#!/usr/bin/env bash
# Every test: set-up, the three builds, the host tests, the static checks of the 32-bit files, and the
# Windows tests of both Windows builds under Wine on a virtual display of their own.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/setup.sh"
"$root/scripts/build.sh"

status=0
ctest --test-dir build/host --output-on-failure --timeout 300 || status=1
grep -h '^benchmark appa-log' build/host/Testing/Temporary/LastTest.log || true
# The answer parser fuzzed for a minute (scripts/fuzz.sh SECONDS for longer), and its speed.
"$root/scripts/fuzz.sh" 60 || status=1
build/host/protocol/appa_parser_benchmark | sed 's/^/benchmark parser: /' || status=1
"$root/scripts/check-win32.sh" || status=1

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

# The shipped files: sizes against their goals ("benchmark size:" lines), no link time, no build folder,
# none of what runtime/ keeps out; then the release built twice more, elsewhere and later, byte for byte.
"$root/scripts/check-release.sh" || status=1
"$root/scripts/reproducible.sh" || status=1

source "$root/scripts/wine-env.sh"
export KELVANTO_PREFIX=$root/build/wineprefix-test
export WINEPREFIX=$KELVANTO_PREFIX
readonly_dir=$root/build/readonly
cleanup() {
    kelvanto_stop
    if mountpoint -q "$readonly_dir" 2>/dev/null; then umount "$readonly_dir" || true; fi
}
trap cleanup EXIT

# A folder the program may not write to, even as root: a small read-only mount with each build's copy.
mkdir -p "$readonly_dir"
readonly_ready=
if mountpoint -q "$readonly_dir" || mount -t tmpfs -o size=16m tmpfs "$readonly_dir" 2>/dev/null; then
    mount -o remount,rw "$readonly_dir" 2>/dev/null || true
    for arch in win32 win64; do
        mkdir -p "$readonly_dir/$arch"
        cp "build/$arch/src/kelvanto.exe" "$readonly_dir/$arch/" 2>/dev/null || true
    done
    mount -o remount,ro "$readonly_dir" 2>/dev/null && readonly_ready=1
fi

kelvanto_start_display virtual
kelvanto_prepare_prefix $(cat driver/tests/ports.txt logger/tests/windows/ports.txt | grep -v "^#" | sed "s|=|=$root/|")
declare -A seconds tests
for arch in win64 win32; do
    rm -rf "build/$arch/screenshots"
    started=$SECONDS
    if [ -n "$readonly_ready" ]; then export KELVANTO_READONLY_DIR=$readonly_dir/$arch; fi
    ctest --test-dir "build/$arch" --output-on-failure --timeout 300 "$@" | tee "build/$arch/ctest.out" ||
        status=1
    seconds[$arch]=$((SECONDS - started))
    tests[$arch]=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\)/\2 tests, \1 failed/p' \
        "build/$arch/ctest.out")
    # Figures, not verdicts. The driver's benchmarks ran as tests; their figures are in ctest's log.
    grep -hE '^(getdata over|  median|  maximum|age of the shown reading)' \
        "build/$arch/Testing/Temporary/LastTest.log" | sed "s/^/benchmark driver $arch: /" || true
done
unset KELVANTO_READONLY_DIR

# What a tick costs and whether many ticks make the program grow: 100,000 ticks are CPU-bound, which
# the emulated 32-bit build would take 15 to 25 times as long for; the window code is the same in both.
started=$SECONDS
"$WINE" build/win64/tests/tick_benchmark.exe || status=1
seconds[win64]=$((seconds[win64] + SECONDS - started))

# The layout once more on a screen of 120 DPI, in a copy of the prefix that says so.
kelvanto_stop_server() { "$WINESERVER" -k >/dev/null 2>&1 || true; "$WINESERVER" -w >/dev/null 2>&1 || true; }
kelvanto_stop_server
rm -rf "$root/build/wineprefix-120dpi"
cp -a "$WINEPREFIX" "$root/build/wineprefix-120dpi"
(
    export WINEPREFIX=$root/build/wineprefix-120dpi
    "$WINE" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 120 /f >/dev/null 2>&1
    kelvanto_prepare_prefix
) || status=1
for arch in win64 win32; do
    started=$SECONDS
    if WINEPREFIX=$root/build/wineprefix-120dpi "$WINE" "build/$arch/tests/window_test.exe" \
        --gtest_filter='MainWindow.LayoutScalesWithTheScreensTextHeight'; then
        echo "ok:   $arch layout at 120 DPI"
    else
        echo "FAIL: $arch layout at 120 DPI"
        status=1
    fi
    seconds[$arch]=$((seconds[$arch] + SECONDS - started))
done
WINEPREFIX=$root/build/wineprefix-120dpi kelvanto_stop_server

for arch in win64 win32; do
    for shot in "build/$arch/screenshots"/*.bmp; do
        [ -e "$shot" ] && convert "$shot" "${shot%.bmp}.png" && rm "$shot"
    done
    ls "build/$arch/screenshots"/*.png 2>/dev/null | sed 's/^/screenshot: /' || true
done
for arch in win64 win32; do
    echo "Windows tests $arch: ${tests[$arch]:-no summary} (and the 120-DPI layout run), ${seconds[$arch]} s"
done
exit $status
