#!/usr/bin/env bash
# Builds the three builds: 32-bit Windows (the release), 64-bit Windows (runs here under Wine) and the
# Linux host tools.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
for preset in win32 win64 host; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j"$(nproc)"
done

# What a user copies: one folder a build, the program and, once built, our driver beside it, and
# the appa-log console command.
for arch in win32 win64; do
    mkdir -p "out/$arch"
    cp "build/$arch/src/kelvanto.exe" "out/$arch/"
    if [ -f "build/$arch/driver/DURU109N.dll" ]; then cp "build/$arch/driver/DURU109N.dll" "out/$arch/"; fi
    cp "build/$arch/logger/appa-log.exe" "out/$arch/"
done

# What a Windows user downloads: one zip a build.
"$root/scripts/package.sh"
