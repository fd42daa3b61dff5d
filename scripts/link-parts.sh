#!/usr/bin/env bash
# What stands in a shipped file: the bytes each object file and library member keeps in it, largest
# first, from the link map the build writes beside the file.
#   scripts/link-parts.sh build/win32/logger/appa-log.exe.map [how many, default 30]
set -euo pipefail
map=${1:?usage: scripts/link-parts.sh FILE.map [COUNT]}
count=${2:-30}
awk '
    function hex(text,    i, value) {
        value = 0
        text = tolower(substr(text, 3))
        for (i = 1; i <= length(text); i++) value = value * 16 + index("0123456789abcdef", substr(text, i, 1)) - 1
        return value
    }
    /^Linker script and memory map/ {on = 1; next}
    !on {next}
    /^[^ ]/ {output = $1}
    output == "/DISCARD/" {next}
    # An input section: its name (on this line or the one before), address, size and file.
    /^ / && $1 !~ /^\*/ && match($0, /0x[0-9a-f]+ +0x[0-9a-f]+ +[^ ]/) {
        rest = substr($0, RSTART)
        split(rest, field, / +/)
        file = substr(rest, index(rest, field[3]))
        sub(/^.*\//, "", file)
        bytes[file] += hex(field[2])
        total += hex(field[2])
    }
    END {
        for (file in bytes) if (bytes[file] > 0) printf "%8d %s\n", bytes[file], file
        printf "%8d in all (before the file'\''s headers and alignment)\n", total
    }' "$map" | sort -rn | head -n "$((count + 1))"
