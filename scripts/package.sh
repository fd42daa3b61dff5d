#!/usr/bin/env bash
# Packs what a Windows user downloads, one archive a build: out/kelvanto-<version>-win32.zip and
# out/kelvanto-<version>-win64.zip, each with the program, our driver, a README.txt with Windows line
# ends and, once built, the appa-log command. Run after the build has filled out/<arch>/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# The version the build gives the program, without its fourth number.
version=$(sed -n 's/^project(kelvanto VERSION \([0-9]*\.[0-9]*\.[0-9]*\)[. ].*/\1/p' CMakeLists.txt)
if [ -z "$version" ]; then
    echo "Cannot read the project's version from CMakeLists.txt." >&2
    exit 1
fi

for arch in win32 win64; do
    archive=$root/out/kelvanto-$version-$arch.zip
    names=(kelvanto.exe DURU109N.dll)
    for name in "${names[@]}"; do
        [ -f "out/$arch/$name" ] || { echo "out/$arch/$name is missing: build first (scripts/build.sh)." >&2; exit 1; }
    done
    if [ -f "out/$arch/appa-log.exe" ]; then names+=(appa-log.exe); fi
    stage=$(mktemp -d)
    trap 'rm -rf "$stage"' EXIT
    for name in "${names[@]}"; do cp "out/$arch/$name" "$stage/"; done
    sed -e "s/@VERSION@/$version/g" -e "s/@BITS@/${arch#win}/g" -e 's/$/\r/' package/README.txt >"$stage/README.txt"
    rm -f "$archive"
    (cd "$stage" && zip -q -X "$archive" "${names[@]}" README.txt)
    rm -rf "$stage"
    trap - EXIT
    echo "Packed $archive"
done
