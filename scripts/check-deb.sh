#!/usr/bin/env bash
# Checks of the Debian packages in out/: lintian finds no error in either; each holds appa-log and
# appa-sim built for its architecture, their man pages, the guide, the alert rules and the unit. Then
# the amd64 package is installed here with dpkg as a user would install it: its programs run and work
# together, its user is in the dialout group and logs a port of that group, systemd-analyze accepts its
# unit and rates its sandbox (where systemd-analyze is installed), its appa-log writes to the journal
# as the unit runs it, promtool passes its rules, groff and man read its man pages, a restart keeps the
# live view's history; and it is purged again, leaving no file, user, group or link of its own behind,
# and the CSV files to root.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source "$root/scripts/release.sh"
version=$(release_version)
package=$(release_package)
sudo=
[ "$(id -u)" -eq 0 ] || sudo=sudo

failed=0
pass() { echo "ok:   $*"; }
fail() {
    echo "FAIL: $*"
    failed=1
}

work=$(mktemp -d)
chmod 755 "$work"
# What the install test started and installed, undone however the script ends.
simulator=
installed=
simulators=()
cleanup() {
    for pid in "${simulators[@]}"; do
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    rm -f /etc/appa-log/check-bench.conf /etc/appa-log/check-single.conf /etc/appa-log/check-history.conf
    rmdir /etc/appa-log 2>/dev/null
    if [ -n "$simulator" ]; then
        kill "$simulator" 2>/dev/null
        wait "$simulator" 2>/dev/null
    fi
    if [ -n "$installed" ]; then $sudo dpkg --purge "$package" >/dev/null 2>&1; fi
    rm -rf "$work"
}
trap cleanup EXIT

# The machine each architecture's programs must be for, as readelf names it.
declare -A machine_of=([amd64]="Advanced Micro Devices X86-64" [arm64]=AArch64)
# What each package must hold (other files may come beside them).
held=(./usr/bin/appa-log ./usr/bin/appa-sim ./usr/share/man/man1/appa-log.1.gz ./usr/share/man/man1/appa-sim.1.gz
    "./usr/share/doc/$package/appa-log.md" "./usr/share/doc/$package/copyright"
    "./usr/share/doc/$package/changelog.gz" ./lib/systemd/system/appa-log@.service
    "./usr/share/$package/prometheus/appa-log-rules.yml" "./usr/share/$package/prometheus/appa-log-rules-test.yml"
    "./usr/share/doc/$package/examples/bench.conf")

for arch in amd64 arm64; do
    deb=out/$(release_deb "$arch")
    if [ ! -f "$deb" ]; then
        fail "$deb is missing: pack first (scripts/build.sh, or scripts/deb.sh after the builds)"
        continue
    fi
    # What lintian finds goes to standard output; on standard error it says it runs as root.
    if lintian --fail-on error "$deb" >"$work/lintian" 2>"$work/lintian.err"; then
        pass "lintian finds no error in $deb$([ -s "$work/lintian" ] && echo ", only: $(tr '\n' ';' <"$work/lintian")")"
    else
        fail "lintian finds errors in $deb: $(cat "$work/lintian" <(grep -v 'running with root privileges' "$work/lintian.err") | tr '\n' ';')"
    fi
    [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] && pass "$deb is for $arch" ||
        fail "$deb is for $(dpkg-deb -f "$deb" Architecture), not $arch"
    contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
    missing=()
    for file in "${held[@]}"; do grep -qxF "$file" <<<"$contents" || missing+=("$file"); done
    [ ${#missing[@]} -eq 0 ] && pass "$deb holds the programs, their man pages, the guide and the unit" ||
        fail "$deb lacks ${missing[*]}"
    for program in appa-log appa-sim; do
        dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/bin/$program" >"$work/$program-$arch"
        machine=$(readelf -h "$work/$program-$arch" 2>/dev/null | sed -n 's/^ *Machine: *//p')
        [ "$machine" = "${machine_of[$arch]}" ] && pass "$deb: $program is built for $machine" ||
            fail "$deb: $program is built for '$machine', not ${machine_of[$arch]}"
    done
    # The arm64 programs run here under qemu, through its binfmt_misc entry (scripts/setup.sh).
    chmod 755 "$work/appa-log-$arch"
    answer=$("$work/appa-log-$arch" --version 2>&1)
    [ "$answer" = "appa-log $version" ] && pass "$deb: its appa-log runs and says '$answer'" ||
        fail "$deb: its appa-log --version says '$answer', not 'appa-log $version'"
done

# dpkg waits for no one: while apt or dpkg runs elsewhere on the machine, try again for a while.
dpkg_when_free() { # dpkg arguments
    local attempt output
    for attempt in $(seq 60); do
        output=$($sudo dpkg "$@" 2>&1) && return 0
        grep -q 'lock' <<<"$output" || break
        sleep 2
    done
    echo "$output"
    return 1
}

# What the unit's appa-log does as the unit runs it: into the journal (JOURNAL_STREAM names standard
# output), the summary and the messages without a line a reading.
unit_checks() {
    local out=$work/unit.out
    : >"$out"
    timeout 60 /usr/bin/appa-sim >"$work/sim.out" 2>&1 &
    simulator=$!
    local port=
    for _ in $(seq 50); do
        port=$(head -1 "$work/sim.out") && [ -n "$port" ] && break
        sleep 0.1
    done
    JOURNAL_STREAM=$(stat -c %d:%i "$out") timeout 60 /usr/bin/appa-log --port "$port" --count 3 >>"$out" 2>&1
    if grep -q '^3 readings' "$out" && ! grep -q '^[0-9]\{4\}-[0-9][0-9]-[0-9][0-9]T' "$out"; then
        pass "appa-log with its output in the journal writes its summary there and no line a reading"
    else
        fail "appa-log with its output in the journal wrote: $(tr '\n' ';' <"$out")"
    fi
    kill "$simulator" 2>/dev/null
    wait "$simulator" 2>/dev/null
    simulator=
}

# An installed appa-sim on a terminal of the dialout group, as udev makes a USB serial adapter's; its
# terminal's path in the variable named.
start_meter() { # variable
    local out=$work/meter-${#simulators[@]}.out path=
    timeout 120 /usr/bin/appa-sim >"$out" 2>&1 &
    simulators+=($!)
    for _ in $(seq 50); do
        path=$(head -1 "$out") && [ -n "$path" ] && break
        sleep 0.1
    done
    [ -n "$path" ] && $sudo chgrp dialout "$path" && $sudo chmod 660 "$path" || return 1
    printf -v "$1" %s "$path"
}

# The unit's command for an instance, run as the unit runs it: as its user, its output the journal's.
run_instance() { # instance output
    local command out=$2
    command=$(sed -n 's/^ExecStart=//p' /lib/systemd/system/appa-log@.service)
    command=${command//%i/$1}
    command=${command//%I/$1}
    : >"$out"
    # The unit's quoting is the shell's here.
    eval "set -- $command"
    JOURNAL_STREAM=$(stat -c %d:%i "$out") APPA_LOG_SERVE=127.0.0.1:0 timeout 60 \
        runuser -u appa-log -- "$@" >>"$out" 2>&1
}

# Two instances side by side from files in /etc/appa-log/, as the docs set them up: a bench from the
# package's example (its meters the simulators here, its servers on free ports) and a single meter
# whose live view's port the bench holds already, which logs on without its page. And an instance
# without a file, which is the port it names.
instance_checks() {
    local v i single
    if ! start_meter v || ! start_meter i || ! start_meter single; then
        fail "the installed appa-sim gave no terminals for the instances"
        return
    fi
    $sudo install -d -o appa-log -g appa-log -m 750 /var/lib/appa-log
    $sudo install -d -m 755 /etc/appa-log
    sed -e "s|^port V=.*|port V=$v|" -e "s|^port I=.*|port I=$i|" -e 's|^serve .*|serve 127.0.0.1:0|' \
        -e 's|^scpi .*|scpi 127.0.0.1:0|' -e 's|^csv .*|csv /var/lib/appa-log/check-bench.csv|' \
        "/usr/share/doc/$package/examples/bench.conf" >"$work/bench.conf"
    echo "count 6" >>"$work/bench.conf"
    $sudo install -m 644 "$work/bench.conf" /etc/appa-log/check-bench.conf
    : >"$work/bench.out"
    run_instance check-bench "$work/bench.out" &
    local bench=$! url=
    for _ in $(seq 100); do
        url=$(sed -n 's|.*serving the live view on \(http://127.0.0.1:[0-9]*/\).*|\1|p' "$work/bench.out")
        [ -n "$url" ] && break
        sleep 0.1
    done
    printf 'port %s\ncsv /var/lib/appa-log/check-single.csv\nappend\nserve %s\ncount 3\n' "$single" \
        "$(sed 's|http://\(.*\)/|\1|' <<<"$url")" >"$work/single.conf"
    $sudo install -m 644 "$work/single.conf" /etc/appa-log/check-single.conf
    local config=
    [ -n "$url" ] && config=$(curl -s --max-time 10 "${url}api/config")
    run_instance check-single "$work/single.out"
    local single_status=$?
    wait "$bench"
    local bench_status=$?
    local header
    header=$(head -1 /var/lib/appa-log/check-bench.csv 2>/dev/null)
    if [ $bench_status -eq 0 ] && [[ "$header" == *V.function*I.function*P.value* ]] &&
        [ "$(wc -l </var/lib/appa-log/check-bench.csv)" = 7 ] && [[ "$config" == *'"P"'* ]] &&
        grep -q 'answering SCPI on' "$work/bench.out" && grep -qE '^V: [0-9]+ readings?' "$work/bench.out" &&
        grep -qE '^I: [0-9]+ readings?' "$work/bench.out"; then
        pass "the instance of the example bench's file logged V, I and P, served its page and SCPI, and told its summary"
    else
        fail "the instance of the example bench's file (exit $bench_status, header '$header', /api/config '$config'): $(tr '\n' ';' <"$work/bench.out")"
    fi
    if [ $single_status -eq 0 ] && grep -q 'the port is in use by another program.*; logging without the live view' "$work/single.out" &&
        [ "$(wc -l </var/lib/appa-log/check-single.csv)" = 4 ]; then
        pass "a second instance, its live view's port held by the first, said so and logged its meter"
    else
        fail "the second instance (exit $single_status): $(tr '\n' ';' <"$work/single.out")"
    fi
    run_instance check-port-0 "$work/port.out"
    local port_status=$?
    if [ $port_status -eq 1 ] && grep -q '/dev/check-port-0' "$work/port.out"; then
        pass "an instance without a file reads the port it names (/dev/check-port-0, which is not there: exit 1)"
    else
        fail "an instance without a file (exit $port_status): $(tr '\n' ';' <"$work/port.out")"
    fi
    $sudo rm -f /etc/appa-log/check-bench.conf /etc/appa-log/check-single.conf
    $sudo rmdir /etc/appa-log
}

# The installed rules, tested with their installed cases, which are the tree's: a package packed before
# a case was added would pass without it.
rules_checks() {
    local rules=/usr/share/$package/prometheus file
    for file in appa-log-rules.yml appa-log-rules-test.yml; do
        cmp -s "$rules/$file" "logger/prometheus/$file" ||
            fail "$rules/$file is not logger/prometheus/$file: pack again (scripts/deb.sh)"
    done
    if (cd "$work" && promtool check rules "$rules/appa-log-rules.yml" >"$work/promtool" 2>&1 &&
        promtool test rules "$rules/appa-log-rules-test.yml" >>"$work/promtool" 2>&1); then
        pass "promtool checks $rules/appa-log-rules.yml and passes its installed cases"
    else
        fail "promtool on $rules: $(tr '\n' ';' <"$work/promtool")"
    fi
}

# A restart that keeps the page's history: an instance of one meter logs a few rounds and ends; run again
# as the unit restarts it, with --append, its live view serves those rounds, as the file has them, and
# its history counts them.
history_checks() {
    local meter csv=/var/lib/appa-log/check-history.csv
    if ! start_meter meter; then
        fail "the installed appa-sim gave no terminal for the restart"
        return
    fi
    $sudo install -d -o appa-log -g appa-log -m 750 /var/lib/appa-log
    $sudo install -d -m 755 /etc/appa-log
    printf 'port %s\ncsv %s\nappend\nserve 127.0.0.1:0\ncount %s\n' "$meter" "$csv" 4 >"$work/history.conf"
    $sudo install -m 644 "$work/history.conf" /etc/appa-log/check-history.conf
    run_instance check-history "$work/history-1.out"
    local first=$? before
    before=$($sudo head -5 "$csv")
    printf 'port %s\ncsv %s\nappend\nserve 127.0.0.1:0\ncount %s\n' "$meter" "$csv" 12 >"$work/history.conf"
    $sudo install -m 644 "$work/history.conf" /etc/appa-log/check-history.conf
    run_instance check-history "$work/history-2.out" &
    local again=$! url= told=
    for _ in $(seq 100); do
        url=$(sed -n 's|.*serving the live view on \(http://127.0.0.1:[0-9]*/\).*|\1|p' "$work/history-2.out")
        told=$(grep 'the live view holds' "$work/history-2.out")
        [ -n "$url" ] && [ -n "$told" ] && break
        sleep 0.1
    done
    local served= history= to
    # Up to the last round of the run before: what the history holds of it.
    to=$(date -d "$(tail -1 <<<"$before" | cut -d, -f1)" +%s.%3N 2>/dev/null)
    if [ -n "$url" ] && [ -n "$to" ]; then
        served=$(curl -s --max-time 10 "${url}readings.csv" | tr -d '\r' | head -5)
        history=$(curl -s --max-time 10 "${url}api/history?points=1&to=$to")
    fi
    wait "$again"
    local again_status=$?
    if [ $first -eq 0 ] && [ $again_status -eq 0 ] && [[ "$told" == *"holds 4 rounds"* ]] && [ -n "$served" ] &&
        [ "$served" = "$before" ] && [[ "$history" == *'"count":'[1-9]* ]]; then
        pass "a restarted instance's live view served the rounds of the run before it, as its file has them, in /readings.csv and /api/history"
    else
        fail "the restart that keeps the page's history (exits $first and $again_status, told '$told', history '$history'): served '$(tr '\n' ';' <<<"$served")', the file '$(tr '\n' ';' <<<"$before")'; $(tr '\n' ';' <"$work/history-2.out")"
    fi
    $sudo rm -f /etc/appa-log/check-history.conf "$csv"
    $sudo rmdir /etc/appa-log 2>/dev/null
}

# The installed man pages as man reads them: no warning of groff's, and the examples, the simulator's
# script lines and their fields each on lines of their own.
man_checks() {
    local program page
    for program in appa-log appa-sim; do
        page=/usr/share/man/man1/$program.1.gz
        if zcat "$page" | groff -wall -man -z -T utf8 >"$work/groff" 2>&1 && [ ! -s "$work/groff" ]; then
            pass "groff -wall finds nothing to warn of in $page"
        else
            fail "groff -wall warns of $page: $(tr '\n' ';' <"$work/groff")"
        fi
        # The spaces of a justified line, one each.
        MANWIDTH=80 man -l "$page" 2>/dev/null | col -bx | tr -s ' ' >"$work/$program.man"
    done
    local missing=() line
    for line in 'appa-log --list-ports' 'appa-log --port /dev/ttyUSB0 --csv readings.csv'; do
        grep -qxF " $line" "$work/appa-log.man" || missing+=("appa-log(1): '$line'")
    done
    for line in 'function; range; auto|manual; count; decimals; unit; content;' 'Ohm; 20 MOhm; manual; OL' \
        'function' "count the signed display count as sent, or OL for the range's full"; do
        grep -qxF " $line" "$work/appa-sim.man" || missing+=("appa-sim(1): '$line'")
    done
    [ ${#missing[@]} -eq 0 ] && pass "man shows the examples and appa-sim's script format a line each" ||
        fail "man -l shows no line of its own for ${missing[*]}"
}

deb=out/$(release_deb amd64)
# Which files of the machine the test could change; the same answers after the purge.
machine_state() {
    dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -c 'install ok installed'
    getent passwd appa-log
    getent group appa-log
    getent group dialout
    ls -d /var/lib/appa-log /usr/bin/appa-log /usr/bin/appa-sim /lib/systemd/system/appa-log@.service \
        "/usr/share/$package" /etc/systemd/system/*.wants/appa-log@* /etc/appa-log 2>/dev/null
}
before=$(machine_state)
if [ ! -f "$deb" ]; then
    fail "$deb is missing: nothing to install"
elif [ "$(head -1 <<<"$before")" != 0 ] || getent passwd appa-log >/dev/null || getent group appa-log >/dev/null; then
    fail "$package or the user appa-log is on this machine already: the install test would change them; remove them first (dpkg --purge $package)"
elif ! dpkg_when_free -i "$deb" >"$work/dpkg.log"; then
    fail "dpkg -i $deb failed: $(tr '\n' ';' <"$work/dpkg.log")"
    installed=1
else
    installed=1
    pass "dpkg -i $deb installed it"
    for program in appa-log appa-sim; do
        answer=$("/usr/bin/$program" --version 2>&1)
        [ "$answer" = "$program $version" ] && pass "the installed $program says '$answer'" ||
            fail "the installed /usr/bin/$program --version says '$answer', not '$program $version'"
    done
    groups=$(id -nG appa-log 2>&1)
    [[ " $groups " == *" dialout "* ]] && pass "the unit's user appa-log is in the groups $groups" ||
        fail "the unit's user appa-log is not in the dialout group: $groups"

    # The installed appa-sim, and the installed appa-log logging it as the unit's user would: its
    # terminal made root:dialout 0660, as udev makes a USB serial adapter.
    timeout 60 /usr/bin/appa-sim >"$work/sim.out" 2>&1 &
    simulator=$!
    port=
    for _ in $(seq 50); do
        port=$(head -1 "$work/sim.out") && [ -n "$port" ] && break
        sleep 0.1
    done
    if [ -z "$port" ] || ! $sudo chgrp dialout "$port" || ! $sudo chmod 660 "$port"; then
        fail "the installed appa-sim gave no terminal to read: $(cat "$work/sim.out")"
    else
        logs=$work/appa-log
        $sudo install -d -o appa-log -m 700 "$logs"
        if timeout 60 $sudo runuser -u appa-log -- /usr/bin/appa-log --port "$port" --count 3 \
            --csv "$logs/readings.csv" >"$work/log.out" 2>&1 &&
            [ "$($sudo cat "$logs/readings.csv" | wc -l)" = 4 ]; then
            pass "the installed appa-log, as the user appa-log, logged 3 readings of the installed appa-sim on a port of the dialout group"
        else
            fail "the installed appa-log as the user appa-log did not log 3 readings of $port: $(tr '\n' ';' <"$work/log.out")"
        fi
        $sudo rm -rf "$logs"
    fi
    kill "$simulator" 2>/dev/null
    wait "$simulator" 2>/dev/null
    simulator=

    if command -v systemd-analyze >/dev/null; then
        if systemd-analyze verify appa-log@ttyUSB0.service >"$work/verify" 2>&1 && [ ! -s "$work/verify" ]; then
            pass "systemd-analyze verify accepts appa-log@ttyUSB0.service"
        else
            fail "systemd-analyze verify finds faults in appa-log@ttyUSB0.service: $(tr '\n' ';' <"$work/verify")"
        fi
        # The exposure systemd rates the unit's sandbox at, from 0 (shut in) to 10 (none).
        systemd-analyze security --offline=true appa-log@ttyUSB0.service >"$work/security" 2>&1
        exposure=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' "$work/security")
        if [ -n "$exposure" ] && awk -v e="$exposure" 'BEGIN { exit !(e <= 2.5) }'; then
            pass "systemd-analyze security rates appa-log@ttyUSB0.service's exposure $exposure (at most 2.5)"
        else
            fail "systemd-analyze security rates appa-log@ttyUSB0.service's exposure '$exposure', over 2.5: $(grep '✗' "$work/security" | tr -s ' ' | tr '\n' ';')"
        fi
    else
        echo "note: systemd-analyze is not installed here: the unit is not verified"
    fi
    unit_checks

    rules_checks
    man_checks
    instance_checks
    history_checks

    # Enabled as systemctl enables it, for the purge to take away again: its links, and a CSV file the
    # unit wrote, which stays, handed to root.
    if systemctl enable appa-log@ttyUSB0.service >"$work/enable" 2>&1 &&
        [ -L /etc/systemd/system/multi-user.target.wants/appa-log@ttyUSB0.service ]; then
        pass "systemctl enable appa-log@ttyUSB0 links it into $(cd /etc/systemd/system && ls -d -- *.wants/appa-log@ttyUSB0.service | tr '\n' ' ')"
    else
        fail "systemctl enable appa-log@ttyUSB0 made no link: $(tr '\n' ';' <"$work/enable")"
    fi
    $sudo install -d -o appa-log -g appa-log -m 750 /var/lib/appa-log
    $sudo runuser -u appa-log -- sh -c 'echo time > /var/lib/appa-log/kept.csv'
fi

if [ -n "$installed" ]; then
    if dpkg_when_free --purge "$package" >"$work/dpkg.log"; then
        installed=
        if [ "$(stat -c %U:%G /var/lib/appa-log/kept.csv 2>&1)" = root:root ]; then
            pass "the purge left the unit's CSV file in /var/lib/appa-log, owned by root"
        else
            fail "the purge left /var/lib/appa-log/kept.csv as $(stat -c %U:%G /var/lib/appa-log/kept.csv 2>&1), not root:root"
        fi
        $sudo rm -rf /var/lib/appa-log
        after=$(machine_state)
        [ "$after" = "$before" ] && pass "dpkg --purge $package left the machine as it was" ||
            fail "dpkg --purge $package left the machine changed: before '$(tr '\n' ';' <<<"$before")', after '$(tr '\n' ';' <<<"$after")'"
    else
        fail "dpkg --purge $package failed: $(tr '\n' ';' <"$work/dpkg.log")"
    fi
fi

[ $failed -eq 0 ] && verdict="all passed" || verdict="some FAILED"
echo "checks of the Debian packages: $verdict, in $SECONDS s"
exit $failed
