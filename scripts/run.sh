#!/usr/bin/env bash
# Builds kelvanto and starts it under Wine: on your display when there is one, otherwise on a virtual
# display, where it picks COM1 by itself, saves a screenshot and ends.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/setup.sh"
# Only what it starts: the 64-bit window with its driver, and the simulator of the host build.
"$root/scripts/build.sh" host win64

source "$root/scripts/wine-env.sh"
virtual=
if [ -z "${KELVANTO_DISPLAY:-${DISPLAY:-}}" ]; then virtual=virtual; fi
simulator_pid=
cleanup() {
    [ -n "$simulator_pid" ] && kill "$simulator_pid" 2>/dev/null && wait "$simulator_pid" 2>/dev/null
    kelvanto_stop
}
trap cleanup EXIT
kelvanto_start_display $virtual

ports=()
simulator=$root/build/host/simulator/appa-sim
if [ -x "$simulator" ] && [ -f out/win64/DURU109N.dll ]; then
    # A simulated meter on COM1, so the window has something to show without a meter at hand.
    link=$root/build/meter-com1
    "$simulator" --link "$link" >/dev/null &
    simulator_pid=$!
    for _ in $(seq 50); do [ -e "$link" ] && break; sleep 0.1; done
    ports+=("COM1=$link")
    echo "A simulated APPA 109N answers on COM1: pick COM1 in the window."
fi
kelvanto_prepare_prefix "${ports[@]}"

"$WINE" out/win64/kelvanto.exe &
program=$!
window=
for _ in $(seq 100); do
    window=$(xdotool search --name 'zorvik_Multimetr' 2>/dev/null | head -1) && [ -n "$window" ] && break
    sleep 0.2
done
if [ -z "$virtual" ]; then
    echo "kelvanto is running on $DISPLAY; close its window to end."
    wait "$program" || true
    exit 0
fi

# Nobody is watching a virtual display: pick the first port as a user would, wait for readings, keep a
# picture, and close the window.
sleep 1
[ -n "$window" ] && timeout 5 xdotool windowfocus "$window" key Down 2>/dev/null || true
sleep 3
mkdir -p out
shot=$root/out/kelvanto.png
if [ -n "$window" ]; then import -window "$window" "$shot"; else import -window root "$shot"; fi
echo "Screenshot of the window: $shot"
# Alt+F4, as a user closes it; a program that does not end then is stopped.
[ -n "$window" ] && timeout 5 xdotool windowfocus "$window" key alt+F4 2>/dev/null || true
for _ in $(seq 50); do kill -0 "$program" 2>/dev/null || break; sleep 0.1; done
kill "$program" 2>/dev/null || true
wait "$program" 2>/dev/null && echo "kelvanto ended normally." || true
