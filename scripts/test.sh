#!/usr/bin/env bash
# Every test: set-up, the builds one after another, each part below started as soon as the builds it needs
# are done and run beside the builds that follow and the other parts (they share no port, folder, Wine
# prefix or display), and last the benchmarks that time, alone, where nothing else competes with their
# figures.
# Or one part with its benchmarks, after the set-up and the builds it needs:
#   scripts/test.sh                      everything
#   scripts/test.sh PART [ctest options] one part; host, win64 and win32 pass the options to ctest
# The parts:
#   host     the protocol, simulator, meter link and appa-log tests on Linux, and their benchmarks;
#            the alert rules for Prometheus through promtool
#   arm64    the same tests of the arm64 build (a Raspberry Pi), cross-built, run here under qemu
#   fuzz     the parsers fuzzed side by side, each for its own seconds (scripts/fuzz.sh SECONDS for
#            longer: SECONDS each)
#   package  the two zips and their checksums, the release files' sizes, link maps and runtime fence;
#            the two Debian packages through lintian, and the amd64 one installed, tried and purged;
#            and the release built once more, elsewhere and later, for a byte-for-byte compare
#   win64    the window, program, driver and appa-log tests of the 64-bit build under Wine, and its
#            appa-log.exe serving the live page to Chromium and SCPI to PyVISA on this machine
#   win32    the same for the 32-bit build, and the static checks of its files
# Each part runs its tests in parallel under ctest but for those that share something (RUN_SERIAL,
# RESOURCE_LOCK). The command ends with each part's time and the count of every test:
#   times on N cores: set-up S s, build host S s, ..., host S s from S s, ..., whole S s
#   tests: N passed, M failed
# A new check goes into the function of its part below; a line of its own starting with "ok:" or
# "FAIL:" counts as a test.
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

cores=$(nproc)
# Half the cores for the host and arm64 tests' ctest (at least two): they run beside the other parts,
# and their tests that watch a reading's timing must not starve.
jobs=$((cores / 2 > 2 ? cores / 2 : 2))
# Twice as many for the arm64 tests: through qemu a test waits on its emulated programs far more than it
# computes (at two at a time on two cores they kept 29 % of the processor busy; at four, 440 s rather
# than 660, every test passing).
arm64_jobs=$((jobs * 2))
# What computes but waits for nothing yields to what waits for a reading: the builds, and the release built
# once more, run beside the tests at a lower priority.
background=(nice -n 10)
begun=$SECONDS
# One time for what the builds pack and for the second build that must give the same bytes, even when a
# commit comes in between.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then SOURCE_DATE_EPOCH=$(git log -1 --format=%ct); fi
export SOURCE_DATE_EPOCH
parts_dir=$root/build/parts
rm -rf "$parts_dir"
mkdir -p "$parts_dir"
# The time of a step, for the closing line: its name, seconds, seconds from the start and, for a step this
# shell runs itself (the set-up, a build, the packing), the seconds of processor its processes took; "-"
# for a part, whose tests leave processes that no one waits for, Chromium's and Wine's, which would not be
# counted. One line each, in the order they ended.
ticks=$(getconf CLK_TCK)
# The processor time, in ticks, of this shell and the processes it has waited for, into $cpu (read by
# the shell itself: /proc/self in a command substitution would be the substitution's own process).
cpu_now() {
    local -a stat
    read -ra stat </proc/self/stat
    cpu=$((stat[13] + stat[14] + stat[15] + stat[16]))
}
# How long the processors this command may run on were busy, in ticks, into $busy: what a machine of
# this many cores had to compute, whoever waited for it.
allowed=$(sed -n 's/^Cpus_allowed_list:\s*//p' /proc/self/status)
busy_now() {
    busy=$(awk -v allowed="$allowed" 'BEGIN {
            n = split(allowed, ranges, ",")
            for (i = 1; i <= n; i++) {
                if (split(ranges[i], ends, "-") == 1) ends[2] = ends[1]
                for (c = ends[1]; c <= ends[2]; c++) mine["cpu" c] = 1
            }
        }
        $1 in mine { total += $2 + $3 + $4 + $7 + $8 } END { print total }' /proc/stat)
}
busy_now
busy_at_start=$busy
# A step in a shell of its own, whose processor time is then the step's alone: this shell's would take
# in every part that ended meanwhile, which it waits for too.
timed() { # name, command...
    local name=$1 started=$SECONDS status=0 spent=$parts_dir/${1// /-}.cpu
    shift
    (
        result=0
        "$@" || result=1
        cpu_now
        echo $((cpu / ticks)) >"$spent"
        exit $result
    ) || status=1
    echo "$name $((SECONDS - started)) $((started - begun)) $(cat "$spent")" >>"$parts_dir/times"
    return $status
}
load() { cut -d' ' -f1 /proc/loadavg; }

timed set-up "$root/scripts/setup.sh"
# One part alone: the builds it needs first. The whole command builds as its parts begin, below.
case "$part" in
package) timed builds "$root/scripts/build.sh" ;;
host | fuzz) timed builds "$root/scripts/build.sh" host ;;
arm64) timed builds "$root/scripts/build.sh" arm64 ;;
# The Windows tests start the Linux simulator of the host build; the 64-bit build's tests start the
# 32-bit appa-log.exe too.
win32) timed builds "$root/scripts/build.sh" host win32 ;;
win64) timed builds "$root/scripts/build.sh" host win32 win64 ;;
esac

# The second build of the release when it was begun before the parts (its process), or none.
second_build=
# ctest, its count kept for the closing line: "passed failed" a line in the part's counts.
current=
ctest_runs=0
run_ctest() { # ctest options
    local out status=0 summary total failed
    ctest_runs=$((ctest_runs + 1))
    out=$parts_dir/$current.$BASHPID.$ctest_runs.ctest
    ctest "$@" 2>&1 | tee "$out" || status=1
    summary=$(sed -n 's/.* tests passed, \([0-9]*\) tests failed out of \([0-9]*\)$/\2 \1/p' "$out" | tail -1)
    if [ -n "$summary" ]; then
        read -r total failed <<<"$summary"
        echo "$((total - failed)) $failed" >>"$parts_dir/$current.counts"
    elif [ $status -ne 0 ]; then
        # ctest itself went wrong before it could count: one failure, so the command cannot look green.
        echo "0 1" >>"$parts_dir/$current.counts"
    fi
    return $status
}

test_host() {
    local status=0 rules=logger/prometheus/appa-log-rules
    local load_before
    load_before=$(load)
    run_ctest --test-dir build/host --output-on-failure --timeout 300 -j"$jobs" -LE benchmark "$@" || status=1
    # The figures that ran among the tests (label "figures"), and how loaded the machine was meanwhile.
    if grep -q '^benchmark appa-log' build/host/Testing/Temporary/LastTest.log; then
        grep -h '^benchmark appa-log' build/host/Testing/Temporary/LastTest.log
        echo "benchmark load: the host tests and the figures among them ran with the 1-minute load average at $load_before as they began and $(load) as they ended, on $cores cores"
    fi
    # The alert rules for Prometheus, as promtool reads them and on series as appa-log serves them.
    if promtool check rules "$rules.yml" >build/host/promtool.log 2>&1 &&
        promtool test rules "$rules-test.yml" >>build/host/promtool.log 2>&1; then
        echo "ok:   promtool check rules and test rules, $rules.yml"
    else
        cat build/host/promtool.log
        echo "FAIL: promtool check rules or test rules, $rules.yml"
        status=1
    fi
    return $status
}
bench_host() {
    local status=0
    run_ctest --test-dir build/host --output-on-failure --timeout 300 -L benchmark "$@" || status=1
    grep -h '^benchmark appa-log' build/host/Testing/Temporary/LastTest.log || true
    build/host/protocol/appa_parser_benchmark | sed 's/^/benchmark parser: /' || status=1
    return $status
}

# The arm64 build's tests, each an arm64 program under qemu-aarch64-static (the build's emulator), as
# are the programs they start (through binfmt_misc, scripts/setup.sh). Chromium and Prometheus, which
# some of them drive, are this machine's own. Its benchmarks run with its tests: their figures are
# qemu's, and none is printed.
test_arm64() {
    # What the tests cannot do through qemu-user they skip by it: libfaketime's clock.
    local -x KELVANTO_EMULATED=qemu-aarch64
    run_ctest --test-dir build/arm64 --output-on-failure --timeout 300 -j"$arm64_jobs" "$@"
}

test_fuzz() {
    "${background[@]}" "$root/scripts/fuzz.sh"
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
    # folder, none of what runtime/ keeps out; then the release built once more, elsewhere and later,
    # and compared byte for byte with the one that ships.
    "$root/scripts/check-release.sh" || status=1
    if [ -n "$second_build" ]; then
        # Begun with the first builds, below: its end, then the compare.
        while kill -0 "$second_build" 2>/dev/null; do sleep 2; done
        cat "$parts_dir/second-build.out"
        [ "$(cat "$parts_dir/second-build.status" 2>/dev/null)" = 0 ] || status=1
        "$root/scripts/reproducible.sh" compare || status=1
    else
        "${background[@]}" "$root/scripts/reproducible.sh" || status=1
    fi
    return $status
}

# A folder the program may not write to, even as root: a small read-only mount a Windows build, with the
# build's copy, made as its part starts (the other part may be running already: its mount stays as it is).
readonly_dir=$root/build/readonly
readonly_ready=
prepare_readonly() { # arch
    local mount=$readonly_dir/$1
    readonly_ready=
    # The one mount for both builds that an earlier checkout made.
    if mountpoint -q "$readonly_dir"; then umount "$readonly_dir" || true; fi
    mkdir -p "$mount"
    if mountpoint -q "$mount" || mount -t tmpfs -o size=8m tmpfs "$mount" 2>/dev/null; then
        mount -o remount,rw "$mount" 2>/dev/null || true
        cp "build/$1/src/kelvanto.exe" "$mount/" 2>/dev/null || true
        mount -o remount,ro "$mount" 2>/dev/null && readonly_ready=1
    fi
    trap cleanup_readonly EXIT
}
cleanup_readonly() {
    local mount
    for mount in "$readonly_dir"/win32 "$readonly_dir"/win64; do
        if mountpoint -q "$mount" 2>/dev/null; then umount "$mount" || true; fi
    done
}

# Each Windows build has a Wine prefix, a virtual display and meters of its own: its COM ports
# (driver/tests/ports.txt, logger/tests/windows/ports.txt) lead to links under build/meters/<arch>/, the
# preset's METER_DIR, so both builds run side by side.
windows_env() { # arch
    source "$root/scripts/wine-env.sh"
    export KELVANTO_PREFIX=$root/build/wineprefix-test-$1
    export WINEPREFIX=$KELVANTO_PREFIX
    meters=$root/build/meters/$1
    mkdir -p "$meters"
    trap 'kelvanto_stop; stop_copies' EXIT
    kelvanto_start_display virtual
}
stop_wineserver() { "$WINESERVER" -k >/dev/null 2>&1 || true; "$WINESERVER" -w >/dev/null 2>&1 || true; }
# The copies of the build's prefix that its streams of tests run in (below).
prefix_copies=(window logger dpi)
stop_copies() {
    local copy
    for copy in "${prefix_copies[@]}"; do WINEPREFIX=$KELVANTO_PREFIX-$copy stop_wineserver; done
}

serve_page_to_chromium() { # arch
    local arch=$1 status=0 log=$root/build/$arch/serve-page.log url= scpi= pids= link meter log_pid
    mkdir -p "build/$arch/screenshots"
    # Two meters, as a bench has them: the page shows both.
    for link in port13 port14; do
        build/host/simulator/appa-sim --link "$meters/$link" >/dev/null 2>&1 &
        pids="$pids $!"
    done
    for _ in $(seq 50); do [ -e "$meters/port13" ] && [ -e "$meters/port14" ] && break; sleep 0.1; done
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
    for meter in $pids; do
        kill "$meter" 2>/dev/null
        wait "$meter" 2>/dev/null
    done
    return $status
}

test_windows() { # arch, ctest options
    local arch=$1 status=0 shot stream streams= copy
    shift
    windows_env "$arch"
    kelvanto_prepare_prefix $(cat driver/tests/ports.txt logger/tests/windows/ports.txt | grep -v "^#" | sed "s|=|=$meters/|")
    rm -rf "build/$arch/screenshots"
    if [ -n "$readonly_ready" ]; then export KELVANTO_READONLY_DIR=$readonly_dir/$arch; fi
    # Three streams side by side, each one test at a time and each with a copy of the prefix (its COM ports
    # named) on a display of its own, as the tests type and click into the window in front: the window
    # tests (the stand-in driver, no COM port), then the layout at 120 DPI; appa-log.exe's tests (COM13
    # and COM14), then the live view and SCPI it serves; the driver's tests (COM5 to COM12) in the
    # build's own prefix, then the window's tick benchmark. Each ctest runs in the folder of its tests,
    # where it keeps its log apart.
    stop_wineserver
    for copy in "${prefix_copies[@]}"; do
        rm -rf "$WINEPREFIX-$copy"
        cp -a "$WINEPREFIX" "$WINEPREFIX-$copy"
    done
    for stream in window logger; do
        (
            export WINEPREFIX=$WINEPREFIX-$stream
            kelvanto_xvfb_pid=
            trap kelvanto_stop EXIT
            kelvanto_start_display virtual && kelvanto_prepare_prefix || exit 1
            "${stream}_stream" "$arch" "$@"
        ) >"$parts_dir/$arch-$stream.out" 2>&1 &
        streams="$streams $!"
    done
    kelvanto_prepare_prefix
    run_ctest --test-dir "build/$arch/driver/tests" --output-on-failure --timeout 300 -LE benchmark "$@" || status=1
    # What a tick of the window costs against plain static controls, both in this run, and whether
    # 100,000 ticks make the program grow: a ratio and a size, which the tests beside it shift alike
    # or not at all. CPU-bound, which the emulated 32-bit build would take 15 to 25 times as long for;
    # the window code is the same in both. After the driver's tests, the shortest stream.
    if [ "$arch" = win64 ]; then
        local load_before
        load_before=$(load)
        "$WINE" build/win64/tests/tick_benchmark.exe || status=1
        echo "benchmark load: the tick benchmark ran beside the tests with the 1-minute load average at $load_before as it began and $(load) as it ended, on $cores cores"
    fi
    for stream in $streams; do
        wait "$stream" || status=1
    done
    cat "$parts_dir/$arch-window.out" "$parts_dir/$arch-logger.out"
    unset KELVANTO_READONLY_DIR

    for shot in "build/$arch/screenshots"/*.bmp; do
        [ -e "$shot" ] && convert "$shot" "${shot%.bmp}.png" && rm "$shot"
    done
    ls "build/$arch/screenshots"/*.png 2>/dev/null | sed 's/^/screenshot: /' || true
    return $status
}
window_stream() { # arch, ctest options
    local arch=$1 result=0 dpi=$KELVANTO_PREFIX-dpi
    shift
    run_ctest --test-dir "build/$arch/tests" --output-on-failure --timeout 300 -L window "$@" || result=1
    # The layout once more on a screen of 120 DPI, on this display, in the copy of the prefix that says so.
    stop_wineserver
    (
        export WINEPREFIX=$dpi
        "$WINE" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 120 /f >/dev/null 2>&1
        kelvanto_prepare_prefix
    ) || result=1
    if WINEPREFIX=$dpi "$WINE" "build/$arch/tests/window_test.exe" \
        --gtest_filter='MainWindow.LayoutScalesWithTheScreensTextHeight'; then
        echo "ok:   $arch layout at 120 DPI"
    else
        echo "FAIL: $arch layout at 120 DPI"
        result=1
    fi
    WINEPREFIX=$dpi stop_wineserver
    return $result
}
logger_stream() { # arch, ctest options
    local arch=$1 result=0
    shift
    # Only the 64-bit build has them: they try its appa-log.exe and the 32-bit one's.
    if [ -d "build/$arch/logger/tests/windows" ]; then
        run_ctest --test-dir "build/$arch/logger/tests/windows" --output-on-failure --timeout 300 "$@" || result=1
    fi
    # appa-log.exe of this build serving its live view from under Wine, opened by Chromium on this machine,
    # and answering SCPI to PyVISA.
    serve_page_to_chromium "$arch" || result=1
    return $result
}
# The driver's benchmarks, in the build's own prefix (its ports still named there) on a display of their
# own.
bench_windows() { # arch, ctest options
    local arch=$1 status=0
    shift
    windows_env "$arch"
    kelvanto_prepare_prefix
    run_ctest --test-dir "build/$arch" --output-on-failure --timeout 300 -L benchmark "$@" || status=1
    # Figures, not verdicts: the driver's benchmarks ran as tests; their figures are in ctest's log.
    grep -hE '^(getdata over|  median|  maximum|age of the shown reading)' \
        "build/$arch/Testing/Temporary/LastTest.log" | sed "s/^/benchmark driver $arch: /" || true
    kelvanto_stop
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

# One part in a shell of its own: its time kept, its tests counted under its name.
start_part() { # name, command...
    local name=$1
    shift
    (
        started=$SECONDS
        current=$name
        result=0
        "$@" || result=1
        echo "$name $((SECONDS - started)) $((started - begun)) -" >>"$parts_dir/times"
        exit $result
    )
}
# Each part's count, "passed failed": its ctest counts and its own "ok:" and "FAIL:" lines (those in the
# output of the tests ctest ran are ctest's to count).
count_part() { # name
    local name=$1 passed=0 failed=0 p f ok fail
    if [ -f "$parts_dir/$name.counts" ]; then
        while read -r p f; do passed=$((passed + p)) failed=$((failed + f)); done <"$parts_dir/$name.counts"
    fi
    ok=$(grep -c '^ok: ' "$parts_dir/$name.log" || true)
    fail=$(grep -c '^FAIL: ' "$parts_dir/$name.log" || true)
    if compgen -G "$parts_dir/$name.*.ctest" >/dev/null; then
        ok=$((ok - $(cat "$parts_dir/$name".*.ctest | grep -c '^ok: ' || true)))
        fail=$((fail - $(cat "$parts_dir/$name".*.ctest | grep -c '^FAIL: ' || true)))
    fi
    echo "$((passed + ok)) $((failed + fail))"
}
# The benchmarks, one after another; each Windows build's in a shell of its own, as it sets up Wine.
all_benchmarks() { # part, ctest options
    local which=$1 status=0 load_before
    shift
    load_before=$(load)
    case "$which" in all | host) bench_host "$@" || status=1 ;; esac
    case "$which" in all | win64) (bench_windows win64 "$@") || status=1 ;; esac
    case "$which" in all | win32) (bench_windows win32 "$@") || status=1 ;; esac
    echo "benchmark load: the 1-minute load average was $load_before as the benchmarks began and $(load) as they ended, on $cores cores"
    return $status
}

status=0
load_at_start=$(load)
case "$part" in win64 | win32) prepare_readonly "$part" ;; esac
names=()
if [ "$part" = all ]; then
    # Each part starts as soon as the builds it needs are done, beside the builds that follow (at their
    # lower priority) and the parts begun before it; its output is kept apart and shown whole when it ends.
    # The host build comes first, as every part needs its simulator; the 32-bit build before the 64-bit
    # one, whose tests start the 32-bit appa-log.exe too; the slowest parts, the Windows ones, as early as
    # their builds allow.
    # The release built once more for the compare needs only the sources: it begins now, in a folder of its
    # own, at the lowest priority, so that it takes what the first builds and the tests leave of the
    # processor.
    (
        timed "second build" nice -n 19 "$root/scripts/reproducible.sh" build
        echo $? >"$parts_dir/second-build.status"
    ) >"$parts_dir/second-build.out" 2>&1 </dev/null &
    second_build=$!
    declare -A part_of
    launch() { # part
        start_part "$1" "test_$1" >"$parts_dir/$1.log" 2>&1 </dev/null &
        part_of[$!]=$1
        names+=("$1")
        echo "=== $1 begins after $((SECONDS - begun)) s"
    }
    built=1
    for step in "host host fuzz" "win32 win32" "win64 win64" "arm64 arm64"; do
        read -r preset parts <<<"$step"
        if ! timed "build $preset" "${background[@]}" "$root/scripts/build.sh" "$preset"; then
            built=
            status=1
            break
        fi
        for each in $parts; do
            case "$each" in win32 | win64) prepare_readonly "$each" ;; esac
            launch "$each"
        done
    done
    # The zips and the Debian packages, of every build.
    if [ -n "$built" ] && timed packing "${background[@]}" "$root/scripts/package.sh"; then
        launch package
    else
        echo "FAIL: a build or the packing failed: the parts after it did not run"
        status=1
    fi
    while [ ${#part_of[@]} -gt 0 ]; do
        ended=
        wait -n -p ended "${!part_of[@]}" || status=1
        [ -n "$ended" ] || continue
        each=${part_of[$ended]}
        unset "part_of[$ended]"
        echo "=== $each ended after $(sed -n "s/^$each \([0-9]*\) .*/\1/p" "$parts_dir/times") s:"
        cat "$parts_dir/$each.log"
    done
    # Not left running when a build failed and the package part did not wait for it.
    wait "$second_build" 2>/dev/null || true
    echo "=== the benchmarks that time, one after another, with nothing else running:"
    # In a condition, so that a failing part does not end the command (set -e) before its closing lines.
    if ! start_part benchmarks all_benchmarks all 2>&1 | tee "$parts_dir/benchmarks.log"; then status=1; fi
    names+=(benchmarks)
else
    if ! start_part "$part" "test_$part" "$@" 2>&1 | tee "$parts_dir/$part.log"; then status=1; fi
    names+=("$part")
    case "$part" in
    host | win64 | win32)
        if ! start_part benchmarks all_benchmarks "$part" "$@" 2>&1 | tee "$parts_dir/benchmarks.log"; then status=1; fi
        names+=(benchmarks)
        ;;
    esac
fi

# The closing lines: each part's tests, the time of each step and of the whole, and last the count.
passed=0
failed=0
counted=()
for each in "${names[@]}"; do
    read -r p f < <(count_part "$each")
    counted+=("$each $p passed, $f failed")
    passed=$((passed + p)) failed=$((failed + f))
done
[ $failed -eq 0 ] || status=1
echo "tests of each part: $(IFS=';'; echo "${counted[*]}" | sed 's/;/; /g')"
steps=$(awk '{ name = $1; for (i = 2; i <= NF - 3; i++) name = name " " $i
    printf "%s%s %d s%s%s", (NR > 1 ? ", " : ""), name, $(NF - 2), ($(NF - 1) > 0 ? " from " $(NF - 1) " s" : ""),
        ($NF == "-" ? "" : " (" $NF " s of processor)") }' "$parts_dir/times")
busy_now
echo "times on $cores cores: $steps, whole $((SECONDS - begun)) s (its cores busy $(((busy - busy_at_start) / ticks)) s of $((cores * (SECONDS - begun))) s; 1-minute load average $load_at_start at the start, $(load) at the end)"
echo "tests: $passed passed, $failed failed"
exit $status
