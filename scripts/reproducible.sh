#!/usr/bin/env bash
# Builds the release once more from the sources as they are in this checkout, in another folder (a
# path of another length) with the clock three days ahead (faketime), and compares the bytes of what
# ships against what scripts/build.sh last built here, the files that ship (out/): kelvanto.exe,
# DURU109N.dll and appa-log.exe of both Windows builds, both zips and both Debian packages (appa-log and
# appa-sim of the host and arm64 builds). Only the shipped targets are built, not the tests. Both take
# the commit's time (SOURCE_DATE_EPOCH) for the archives' entries, as a packager's would.
#   scripts/reproducible.sh          the second build, then the compare
#   scripts/reproducible.sh build    the second build only: it needs only the sources, so the test
#                                    command starts it beside the first builds, at the lowest priority
#   scripts/reproducible.sh compare  the compare with the second build made before
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
fi
export SOURCE_DATE_EPOCH
mode=${1:-all}
case "$mode" in
all | build | compare) ;;
*)
    echo "usage: scripts/reproducible.sh [build|compare]" >&2
    exit 2
    ;;
esac
work=$root/build/repro
# Another path, of another length: a build folder that leaked into a file would shift the bytes after it too.
first=$root
second=$work/second-tree

build() { # tree, log
    local tree=$1 arch
    (
        cd "$tree" || exit 1
        for arch in win32 win64; do
            cmake --preset "$arch" >/dev/null || exit 1
            cmake --build --preset "$arch" -j"$(nproc)" --target kelvanto duru109n appa-log || exit 1
            mkdir -p "out/$arch"
            cp "build/$arch/src/kelvanto.exe" "build/$arch/driver/DURU109N.dll" "build/$arch/logger/appa-log.exe" \
                "out/$arch/" || exit 1
        done
        for arch in host arm64; do
            cmake --preset "$arch" >/dev/null || exit 1
            cmake --build --preset "$arch" -j"$(nproc)" --target appa-log appa-sim || exit 1
        done
        scripts/package.sh
    ) >"$2" 2>&1
}

# What time a link sees: the time stamp the linker writes into a PE header when it is not told otherwise
# (it would take SOURCE_DATE_EPOCH's).
link_clock() { # folder
    printf 'int main(void) { return 0; }\n' >"$1/clock.c"
    env -u SOURCE_DATE_EPOCH i686-w64-mingw32-gcc-posix "$1/clock.c" -o "$1/clock.exe" &&
        od -An -tu4 -j $(($(od -An -tu4 -j 60 -N 4 "$1/clock.exe") + 8)) -N 4 "$1/clock.exe" | tr -d ' '
}
# The second build, from a copy of the checkout.
second_build() {
    local started=$SECONDS
    rm -rf "$work"
    mkdir -p "$second"
    # The tracked files and the new ones not ignored, as they are now, so uncommitted work is checked too.
    git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
        tar -c --null -T - | tar -x -C "$second"
    # The page's chart as setup.sh installed it from the lockfile: the same bytes, with no second download.
    if [ -d logger/web/node_modules ]; then cp -a logger/web/node_modules "$second/logger/web/"; fi

    # The second build's whole process tree (cmake, the compilers, the linker, zip) sees a clock three days
    # on; the files' modification times stay the kernel's, so the linker's own view of the clock shows it.
    before=$(date +%s)
    if ! faketime '+3 days' bash -c "$(declare -f build link_clock); link_clock '$second' >'$work/second-clock' &&
        build '$second' '$work/second-tree.log'"; then
        echo "FAIL: the second reproducibility build failed; its log: $work/second-tree.log"
        tail -20 "$work/second-tree.log"
        return 1
    fi
    moved=$(($(cat "$work/second-clock") - before))
    if [ "$moved" -ge $((2 * 86400)) ]; then
        echo "ok:   the second build ran in another folder with the clock $((moved / 3600)) hours ahead (its linker's clock: $(date -u -d "@$(cat "$work/second-clock")" '+%F %T') UTC)"
    else
        echo "FAIL: the second build's clock was not moved ($moved s ahead of now): faketime does not reach the linker"
        return 1
    fi

    echo "benchmark reproducibility: the second release build took $((SECONDS - started)) s"
}

source "$root/scripts/release.sh"
files=()
for arch in win32 win64; do
    files+=("out/$arch/kelvanto.exe" "out/$arch/DURU109N.dll" "out/$arch/appa-log.exe")
done
while read -r download; do files+=("out/$download"); done < <(release_files)
files+=(out/SHA256SUMS)
# Its files against those that ship.
compare() {
    local file failed=0
    for file in "${files[@]}"; do
        if [ ! -f "$first/$file" ]; then
            echo "FAIL: $file is missing: build the release first (scripts/build.sh), then compare"
            return 1
        fi
    done

    for file in "${files[@]}"; do
        if [ ! -f "$second/$file" ]; then
            echo "FAIL: $file was not built by the second build"
            failed=1
        elif cmp -s "$first/$file" "$second/$file"; then
            echo "ok:   $file is the same in both builds ($(stat -c %s "$first/$file") bytes)"
        else
            echo "FAIL: $file differs between the builds: $(cmp -l "$first/$file" "$second/$file" | wc -l) bytes, the first at offset $(($(cmp "$first/$file" "$second/$file" | awk '{print $5}' | tr -d ,) - 1))"
            failed=1
        fi
    done
    [ $failed -eq 0 ] && echo "reproducibility: the two builds are byte-identical" || echo "reproducibility: the builds DIFFER"
    return $failed
}

case "$mode" in
all) second_build && compare ;;
build) second_build ;;
compare) compare ;;
esac
