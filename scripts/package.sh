#!/usr/bin/env bash
# Packs what a Windows user downloads, one archive a build: out/kelvanto-<version>-win32.zip and
# out/kelvanto-<version>-win64.zip, each with the program, our driver, the appa-log command and a
# README.txt with Windows line ends; the Debian packages (scripts/deb.sh); and out/SHA256SUMS for the
# four. Run after the builds have filled out/<arch>/, build/host and build/arm64.
#
# The same files give the same archives, byte for byte: the entries come in a fixed order, with fixed
# modes and the time SOURCE_DATE_EPOCH names (the commit's time when the caller sets none), and without
# the extra fields that would carry the packer's user or clock.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

source "$root/scripts/release.sh"
release_or_exit "the archives' entries"
# zip writes the local time; UTC makes it the same on every machine.
export TZ=UTC

names=(kelvanto.exe DURU109N.dll appa-log.exe)
for arch in win32 win64; do
    archive=$(release_zip "$arch")
    for name in "${names[@]}"; do
        [ -f "out/$arch/$name" ] || { echo "out/$arch/$name is missing: build first (scripts/build.sh)." >&2; exit 1; }
    done
    stage=$(mktemp -d)
    trap 'rm -rf "$stage"' EXIT
    for name in "${names[@]}"; do cp "out/$arch/$name" "$stage/"; done
    sed -e "s/@VERSION@/$version/g" -e "s/@BITS@/${arch#win}/g" -e 's/$/\r/' package/README.txt >"$stage/README.txt"
    chmod 644 "$stage"/*
    touch -d "@$entry_time" "$stage"/*
    rm -f "out/$archive"
    # -X: no extra fields (owner, second time stamps); -D: no folder entries.
    (cd "$stage" && zip -q -X -D "$root/out/$archive" "${names[@]}" README.txt)
    rm -rf "$stage"
    trap - EXIT
    echo "Packed out/$archive"
done

"$root/scripts/deb.sh"

# Relative names, so that `cd out && sha256sum -c SHA256SUMS` checks the downloads where they lie.
mapfile -t files < <(release_files)
(cd out && sha256sum "${files[@]}" >SHA256SUMS)
echo "Wrote out/SHA256SUMS"
