#!/usr/bin/env bash
# Every test: set-up, the three builds, the host tests, the static checks of the 32-bit files, and the
# Windows tests under Wine on a virtual display of their own.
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

source "$root/scripts/wine-env.sh"
export KELVANTO_PREFIX=$root/build/wineprefix-test
export WINEPREFIX=$KELVANTO_PREFIX
readonly_dir=$root/build/readonly
cleanup() {
    kelvanto_stop
    if mountpoint -q "$readonly_dir" 2>/dev/null; then umount "$readonly_dir" || true; fi
}
trap cleanup EXIT

# A folder the program may not write to, even as root: a small read-only mount.
mkdir -p "$readonly_dir"
if mountpoint -q "$readonly_dir" || mount -t tmpfs -o size=16m tmpfs "$readonly_dir" 2>/dev/null; then
    cp build/win64/src/kelvanto.exe "$readonly_dir/" 2>/dev/null || true
    mount -o remount,ro "$readonly_dir" 2>/dev/null && export KELVANTO_READONLY_DIR=$readonly_dir
fi

rm -rf build/win64/screenshots
kelvanto_start_display virtual
kelvanto_prepare_prefix $(cat driver/tests/ports.txt logger/tests/windows/ports.txt | grep -v "^#" | sed "s|=|=$root/|")
ctest --test-dir build/win64 --output-on-failure --timeout 300 "$@" || status=1

# Figures, not verdicts. The driver's benchmarks ran as tests; their figures are in ctest's log.
grep -hE '^(getdata over|  median|  maximum|age of the shown reading)' build/win64/Testing/Temporary/LastTest.log \
    | sed 's/^/benchmark driver: /' || true
# What a tick costs and whether many ticks make the program grow.
"$WINE" build/win64/tests/tick_benchmark.exe || status=1

# The layout once more on a screen of 120 DPI, in a copy of the prefix that says so.
kelvanto_stop_server() { "$WINESERVER" -k >/dev/null 2>&1 || true; "$WINESERVER" -w >/dev/null 2>&1 || true; }
kelvanto_stop_server
rm -rf "$root/build/wineprefix-120dpi"
cp -a "$WINEPREFIX" "$root/build/wineprefix-120dpi"
(
    export WINEPREFIX=$root/build/wineprefix-120dpi
    "$WINE" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 120 /f >/dev/null 2>&1
    kelvanto_prepare_prefix
    "$WINE" build/win64/tests/window_test.exe --gtest_filter='MainWindow.LayoutScalesWithTheScreensTextHeight' ||
        exit 1
    kelvanto_stop_server
) || status=1

for shot in build/win64/screenshots/*.bmp; do
    [ -e "$shot" ] && convert "$shot" "${shot%.bmp}.png" && rm "$shot"
done
ls build/win64/screenshots/*.png 2>/dev/null | sed 's/^/screenshot: /' || true
exit $status
