#!/bin/sh
# Starts and stops a simulated meter for the driver tests. They run under Wine, which starts Unix
# programs but gives back no handle to wait on or to end them, so this script does both and leaves a
# file beside the link to say when it is done.
#   meter.sh start SIMULATOR LINK [OPTION]...   LINK.ready appears once the meter listens on LINK
#   meter.sh stop LINK                          LINK.stopped appears once it has ended
# LINK.log is the simulator's log of every request it heard.
# A meter nobody stops ends by itself after five minutes.
exec </dev/null >/dev/null 2>&1
action=$1
case $action in
start)
    simulator=$2 link=$3
    shift 3
    mkdir -p "$(dirname "$link")"
    rm -f "$link.ready" "$link.stopped" "$link.out" "$link.log"
    timeout 300 "$simulator" --link "$link" --verbose "$@" >"$link.out" 2>"$link.log" &
    echo $! >"$link.pid"
    # The simulator prints its terminal's path once the link is made.
    for _ in $(seq 200); do
        [ -s "$link.out" ] && break
        kill -0 "$(cat "$link.pid")" || break
        sleep 0.05
    done
    if [ -s "$link.out" ]; then mv "$link.out" "$link.ready"; else echo failed >"$link.stopped"; fi
    ;;
stop)
    link=$2
    pid=$(cat "$link.pid" 2>/dev/null)
    if [ -n "$pid" ]; then
        kill "$pid"
        for _ in $(seq 200); do
            kill -0 "$pid" || break
            sleep 0.05
        done
    fi
    rm -f "$link.pid" "$link.ready" "$link.out"
    echo stopped >"$link.stopped"
    ;;
esac
