# Sourced by the run and test commands: a Wine prefix of the project's own, on a display.
#   KELVANTO_PREFIX  the prefix folder (default: build/wineprefix beside the sources)
#   KELVANTO_DISPLAY an X display to use; without one (and without $DISPLAY) a virtual display is started
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINE=/usr/lib/wine/wine64
export WINESERVER=/usr/lib/wine/wineserver64
export WINEPREFIX=${KELVANTO_PREFIX:-$root/build/wineprefix}
export WINEARCH=win64
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko download prompts in a prefix that is made without a person watching.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree=;mshtml=}

kelvanto_xvfb_pid=

# Starts a virtual display unless one is given; sets DISPLAY.
kelvanto_start_display() {
    if [ "${1:-}" != "virtual" ] && [ -n "${KELVANTO_DISPLAY:-${DISPLAY:-}}" ]; then
        export DISPLAY=${KELVANTO_DISPLAY:-$DISPLAY}
        return 0
    fi
    # Xvfb picks a free display number itself and writes it down: two test runs side by side, or another
    # user's, never start on the same number.
    local number_file number=
    number_file=$(mktemp)
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$number_file" >/dev/null 2>&1 &
    kelvanto_xvfb_pid=$!
    for _ in $(seq 100); do
        number=$(head -1 "$number_file")
        [ -n "$number" ] && [ -e "/tmp/.X11-unix/X$number" ] && break
        kill -0 "$kelvanto_xvfb_pid" 2>/dev/null || break
        sleep 0.1
    done
    rm -f "$number_file"
    if [ -n "$number" ] && kill -0 "$kelvanto_xvfb_pid" 2>/dev/null; then
        export DISPLAY=:$number
        return 0
    fi
    echo "Cannot start a virtual X display (Xvfb)." >&2
    return 1
}

# Makes the prefix once; names the serial ports given as COMn=/dev/path in the registry before the
# wineserver starts, since Wine keeps only the ports named there.
kelvanto_prepare_prefix() {
    "$WINESERVER" -k >/dev/null 2>&1 || true
    "$WINESERVER" -w >/dev/null 2>&1 || true
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        mkdir -p "$WINEPREFIX"
        "$WINE" wineboot -i >/dev/null 2>&1
        "$WINESERVER" -w
    fi
    # A prefix made before 32-bit programs could run here has an empty syswow64, and every 32-bit program
    # fails to load kernel32.dll in it: have Wine bring the prefix up to date.
    if [ ! -e "$WINEPREFIX/drive_c/windows/syswow64/kernel32.dll" ]; then
        rm -f "$WINEPREFIX/.update-timestamp"
        "$WINE" wineboot -u >/dev/null 2>&1
        "$WINESERVER" -w
    fi
    local port
    for port in "$@"; do
        "$WINE" reg add 'HKLM\Software\Wine\Ports' /v "${port%%=*}" /t REG_SZ /d "${port#*=}" /f >/dev/null 2>&1
    done
    # The ports are read when the wineserver starts: start it afresh.
    "$WINESERVER" -k >/dev/null 2>&1 || true
    "$WINESERVER" -w >/dev/null 2>&1 || true
    # A serial port that goes away sends the server a hang-up, on which it lists every object it holds:
    # thousands of lines a time, in nobody's interest.
    "$WINESERVER" -p 300 </dev/null >/dev/null 2>&1
    # Wine's own services start with the first program and inherit its output; started here, they hold
    # no test's output pipe open after the test has ended.
    "$WINE" wineboot </dev/null >/dev/null 2>&1
}

kelvanto_stop() {
    "$WINESERVER" -k >/dev/null 2>&1 || true
    if [ -n "$kelvanto_xvfb_pid" ]; then
        kill "$kelvanto_xvfb_pid" 2>/dev/null || true
        wait "$kelvanto_xvfb_pid" 2>/dev/null || true
        kelvanto_xvfb_pid=
    fi
}
