#!/usr/bin/env bash
# Checks of the Windows files that ship (out/win32/, out/win64/): each is the file the build linked,
# holds no time of its link and no build folder, stays within its size goal, and has none of the parts
# of the C++ runtime that runtime/ keeps out. Stripped files have no symbols: what went into each is
# read from the link map the build writes beside it (<file>.map).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# The size goals, in bytes, of the 32-bit files, the release. appa-log.exe's was what its own size work
# reached with its live view's web server in it (748,032 bytes) and a little room; it was set anew when
# appa-log grew on purpose, with several meters, the history, calculated values and alarms, SCPI and the
# double-click start (1,326,080 bytes), and a little room; and again when it grew by configuration files,
# bounded hooks, a window's figures, the page's stacked charts in two languages and the recorder
# (1,385,984 bytes without the recorder, which adds about 25 kB), with a little room; and again when the
# live view took its history over from the CSV on a restart and kept 30 days of minutes beyond its day
# (about 35 kB: the rows read back, the file's tail, the minutes; 1,458,688 bytes with the recorder),
# with a little room; and again when the server came to answer a crowd's whole requests first, reading
# the rest in paced turns of their own (about 18 kB), and the page to say appa-log's reasons in its
# language (about 6 kB; 1,492,480 bytes), with a little room. Set it anew only when appa-log grows on
# purpose.
KELVANTO_GOAL=200000
DRIVER_GOAL=150000
APPA_LOG_GOAL=1510000

failed=0
pass() { echo "ok:   $*"; }
fail() {
    echo "FAIL: $*"
    failed=1
}

# What runtime/ keeps out of every shipped file: an archive member of the toolchain's libraries = what it
# is. A member only counts when the link kept some of its bytes.
fenced_everywhere=(
    'libstdc\+\+\.a\(cp-demangle\.o\) = the demangler'
    'libstdc\+\+\.a\(vterminate\.o\) = the verbose terminate handler'
    'libstdc\+\+\.a\(functexcept\.o\) = the library'"'"'s own std::__throw_* helpers and std::logic_error'"'"'s kin'
    'libmingwex\.a\([^)]*(pformatw|printfw|nwprintf)\.o\) = the wide printf family'
    # Not a replacement but kept out all the same: std::cout alone makes a program of a megabyte.
    'libstdc\+\+\.a\((ios_init|locale_init|locale)\.o\) = the iostreams and their locales'
)
# The program and the driver print their numbers without the printf family; appa-log formats with it.
fenced_gui_and_driver=(
    'libmingwex\.a\([^)]*(mingw_pformat|gdtoa)\.o\) = the printf family'
)

# The members of the first kind that kept bytes in the link described by a map, one a line, each with
# the file and the symbol that brought it in.
kept_members() { # map, member pattern
    awk -v pattern="$2" '
        /^Archive member included/ {section = "archive"; next}
        /^Discarded input sections/ {section = "discarded"; next}
        /^Linker script and memory map/ {section = "map"; next}
        section == "archive" {
            # A member, then (on the same line or the next) the file and the symbol that wanted it.
            if ($0 ~ /^[^ ]/) {
                member = $1
                if (NF > 1) { sub(/^[^ ]+ +/, ""); why[member] = $0; member = "" }
            } else if (member != "") {
                sub(/^ +/, ""); why[member] = $0; member = ""
            }
            next
        }
        section != "map" {next}
        /^[^ ]/ {output = $1}
        output == "/DISCARD/" {next}
        NF >= 3 && $(NF - 1) ~ /^0x[0-9a-f]+$/ && $(NF - 1) !~ /^0x0+$/ && $(NF - 2) ~ /^0x[0-9a-f]+$/ {
            file = $NF
            if (file ~ pattern && !(file in seen)) { seen[file] = 1; order[++n] = file }
        }
        END {
            for (i = 1; i <= n; i++) {
                reason = why[order[i]]
                sub(/^.*\//, "", reason)
                print order[i] " <- " (reason == "" ? "(no reference recorded)" : reason)
            }
        }' "$1"
}

check_map() { # label, map, then "pattern = what" entries
    local label=$1 map=$2 entry pattern what found clean=1
    shift 2
    for entry in "$@"; do
        pattern=${entry%% = *} what=${entry#* = }
        if ! found=$(kept_members "$map" "$pattern"); then
            fail "$label: cannot read its link map $map"
            return
        fi
        if [ -n "$found" ]; then
            clean=0
            while read -r line; do
                fail "$label brings back $what: ${line##*/}"
            done <<<"$found"
        fi
    done
    [ $clean -eq 1 ] && pass "$label keeps out what runtime/ replaces"
}

# The shipped file, the file the build made, its goal (0 for a figure only) and its dump tool.
check_file() { # arch, name, built file, goal
    local arch=$1 name=$2 built=$3 goal=$4 file=out/$1/$2 map=$3.map dump label size
    label=$file
    [ "$arch" = win32 ] && dump=i686-w64-mingw32-objdump || dump=x86_64-w64-mingw32-objdump
    if [ ! -f "$file" ]; then
        fail "$file is missing: build first (scripts/build.sh)"
        return
    fi
    if [ ! -f "$map" ] || ! cmp -s "$file" "$built"; then
        fail "$file is not the file $built whose link map is $map: build again (scripts/build.sh)"
        return
    fi

    size=$(stat -c %s "$file")
    if [ "$goal" -gt 0 ]; then
        awk -v f="$file" -v s="$size" -v g="$goal" \
            'BEGIN {printf "benchmark size: %s %d bytes, %.2f of the goal of %d\n", f, s, s / g, g}'
        [ "$size" -le "$goal" ] && pass "$file is within its goal ($size <= $goal bytes)" ||
            fail "$file weighs $size bytes, over its goal of $goal"
    else
        echo "benchmark size: $file $size bytes"
    fi

    # The link's time: 0 in the PE header and, in a DLL, in its export directory.
    local headers stamp
    headers=$($dump -p "$file")
    stamp=$(od -An -tu4 -j $(($(od -An -tu4 -j 60 -N 4 "$file") + 8)) -N 4 "$file" | tr -d ' ')
    [ "$stamp" = 0 ] && pass "$file has no link time in its PE header" || fail "$file has the link time $stamp in its PE header"
    if [[ $name == *.dll ]]; then
        grep -Eq '^Time/Date stamp[[:space:]]+0$' <<<"$headers" && pass "$file has no time in its export directory" ||
            fail "$file has a time in its export directory: $(grep '^Time/Date stamp' <<<"$headers")"
    fi
    grep -q '^Entry 6 0*0 0*0 ' <<<"$headers" && pass "$file has no debug directory" ||
        fail "$file has a debug directory ($(grep '^Entry 6' <<<"$headers"))"
    # No folder of this checkout in the bytes (assert texts and __FILE__ would carry it).
    if grep -aqF -e "$root" -e "$(cd "$root" && pwd -P)" "$file"; then
        fail "$file holds the build folder $root: $(grep -aoF "$root" "$file" | head -1)"
    else
        pass "$file holds no build folder"
    fi

    grep -q 'terminate\.cpp\.obj' "$map" && grep -q 'throw\.cpp\.obj' "$map" &&
        pass "$file is linked with runtime/" || fail "$file is not linked with runtime/ (lean_runtime)"
    if [ "$name" = appa-log.exe ]; then
        check_map "$file" "$map" "${fenced_everywhere[@]}"
    else
        check_map "$file" "$map" "${fenced_everywhere[@]}" "${fenced_gui_and_driver[@]}"
    fi
}

for arch in win32 win64; do
    if [ "$arch" = win32 ]; then goals=("$KELVANTO_GOAL" "$DRIVER_GOAL" "$APPA_LOG_GOAL"); else goals=(0 0 0); fi
    check_file $arch kelvanto.exe "build/$arch/src/kelvanto.exe" "${goals[0]}"
    check_file $arch DURU109N.dll "build/$arch/driver/DURU109N.dll" "${goals[1]}"
    check_file $arch appa-log.exe "build/$arch/logger/appa-log.exe" "${goals[2]}"
done

# The archives: entries in their fixed order, each with the commit's time (SOURCE_DATE_EPOCH, as the
# package step took it) and mode 644; and out/SHA256SUMS naming them and the Debian packages, as
# `sha256sum -c` reads it.
source "$root/scripts/release.sh"
stamp=$(TZ=UTC date -d "@$(release_entry_time || echo 0)" +%Y%m%d.%H%M%S)
for arch in win32 win64; do
    archive=out/$(release_zip "$arch")
    if [ ! -f "$archive" ]; then
        fail "$archive is missing: pack first (scripts/package.sh)"
        continue
    fi
    entries=$(zipinfo -T "$archive" | awk '$1 ~ /^-/ {print $1, $7, $8}')
    order=$(awk '{print $3}' <<<"$entries" | tr '\n' ' ')
    [ "$order" = "kelvanto.exe DURU109N.dll appa-log.exe README.txt " ] && pass "$archive holds its files in the fixed order" ||
        fail "$archive holds '$order', not 'kelvanto.exe DURU109N.dll appa-log.exe README.txt '"
    odd=$(awk -v stamp="$stamp" '$1 != "-rw-r--r--" || $2 != stamp' <<<"$entries")
    [ -z "$odd" ] && pass "$archive: every entry has mode 644 and the commit's time ($stamp UTC)" ||
        fail "$archive has entries with another mode or time than 644 and $stamp: $(tr '\n' ';' <<<"$odd")"
    unzip -p "$archive" README.txt | grep -q SHA256SUMS && pass "$archive: its README.txt names SHA256SUMS" ||
        fail "$archive: its README.txt does not name SHA256SUMS"
done
mapfile -t downloads < <(release_files)
if [ -f out/SHA256SUMS ]; then
    listed=$(awk '{print $2}' out/SHA256SUMS | tr '\n' ' ')
    [ "$listed" = "${downloads[*]} " ] && pass "out/SHA256SUMS names the two archives and the two Debian packages" ||
        fail "out/SHA256SUMS names '$listed', not '${downloads[*]} '"
    (cd out && sha256sum --quiet -c SHA256SUMS) && pass "the checksums in out/SHA256SUMS are right" ||
        fail "out/SHA256SUMS does not match the files it names"
else
    fail "out/SHA256SUMS is missing: pack first (scripts/package.sh)"
fi

# The map check is worth as much as it finds: a program that lets an exception escape and writes to
# std::cout, linked as the release is but without runtime/, must be caught with the demangler, the
# verbose terminate handler and the iostreams.
probe=$(mktemp -d)
printf '%s\n' '#include <iostream>' '#include <stdexcept>' \
    'int main(int argc, char**) { std::cout << argc; if (argc > 5) throw std::out_of_range("x"); }' >"$probe/probe.cpp"
if i686-w64-mingw32-g++-posix -Os -static -s -Wl,--gc-sections -Wl,-Map="$probe/probe.map" \
    "$probe/probe.cpp" -o "$probe/probe.exe" 2>"$probe/errors"; then
    for entry in "${fenced_everywhere[0]}" "${fenced_everywhere[1]}" "${fenced_everywhere[4]}"; do
        found=$(kept_members "$probe/probe.map" "${entry%% = *}" | head -1)
        [ -n "$found" ] && pass "the map check finds ${entry#* = } in a program linked without runtime/: ${found##*/}" ||
            fail "the map check does not find ${entry#* = } in a program linked without runtime/"
    done
else
    fail "the probe for the map check does not build: $(head -3 "$probe/errors")"
fi
rm -rf "$probe"

[ $failed -eq 0 ] && echo "checks of the shipped files: all passed" || echo "checks of the shipped files: some FAILED"
exit $failed
