#!/usr/bin/env bash
# Builds the four builds: 32-bit Windows (the release), 64-bit Windows (runs here under Wine), the
# Linux host tools and the same for 64-bit ARM (a Raspberry Pi); and packs the zips and the Debian
# packages. Or only the builds named (host, arm64, win32, win64), without the packing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(win32 win64 host arm64)
for preset in "${presets[@]}"; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j"$(nproc)"
done

# What a user copies: one folder a build, the program and, once built, our driver beside it, and
# the appa-log console command.
for arch in win32 win64; do
    [[ " ${presets[*]} " == *" $arch "* ]] || continue
    mkdir -p "out/$arch"
    cp "build/$arch/src/kelvanto.exe" "out/$arch/"
    if [ -f "build/$arch/driver/DURU109N.dll" ]; then cp "build/$arch/driver/DURU109N.dll" "out/$arch/"; fi
    cp "build/$arch/logger/appa-log.exe" "out/$arch/"
done

# What a user downloads: one zip a Windows build, one Debian package a Linux build.
if [ $# -eq 0 ]; then
    "$root/scripts/package.sh"
fi
