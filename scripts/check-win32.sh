#!/usr/bin/env bash
# Static checks of the 32-bit files, beside the tests that run them: what they are, what they import
# and export, and how the driver entry points return.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dump=i686-w64-mingw32-objdump
failed=0
pass() { echo "ok:   $*"; }
fail() { echo "FAIL: $*"; failed=1; }
system_dlls='^(kernel32|user32|gdi32|comctl32|advapi32|msvcrt|shell32|ole32|oleacc|oleaut32|ntdll|api-ms-win-[a-z0-9-]+)\.dll$'

check_imports_system_only() { # file
    local bad
    bad=$($dump -p "$1" | awk '/DLL Name:/ {print tolower($3)}' | grep -Ev "$system_dlls" || true)
    [ -z "$bad" ] && pass "$(basename "$1") imports only system DLLs" || fail "$(basename "$1") imports $bad"
}

check_driver() { # file, expected exports
    local file=$1 expected=$2 exports
    exports=$($dump -p "$file" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/\[/ && $NF !~ /Table/ {print $NF}' | sort | tr '\n' ' ')
    [ "$exports" = "$expected" ] && pass "$file exports $exports" || fail "$file exports '$exports', not '$expected'"
    local name size headers base rva start rets
    headers=$($dump -p "$file")
    base=$(awk '/^ImageBase/ {print $2}' <<<"$headers")
    for entry in getdata:0x30 reinit:0x8; do
        name=${entry%%:*} size=${entry#*:}
        case " $expected " in *" $name "*) ;; *) continue ;; esac
        # The release files carry no symbols: the entry point is where the export table says. Its first
        # return removes its arguments from the stack.
        rva=$(awk -v name="$name" '
            /Export Address Table -- / {table = 1; next}
            table && /\+base\[/ {gsub(/[][]/, " "); address[$1] = $4}
            /\[Ordinal\/Name Pointer\] Table/ {names = 1; next}
            names && $NF == name {gsub(/[][]/, " "); print address[$1]; exit}' <<<"$headers")
        start=$((0x$base + 0x$rva))
        rets=$($dump -d --start-address=$start --stop-address=$((start + 4096)) "$file" |
            awk '/\tret/ {print $NF; exit}')
        [ "$rets" = "\$$size" ] && pass "$name returns with ret \$$size" || fail "$name returns with '$rets', not ret \$$size"
    done
    [[ $($dump -f "$file") == *"file format pei-i386"* ]] && pass "$file is PE32 for i386" || fail "$file is not PE32 i386"
    check_imports_system_only "$file"
}

exe=$root/build/win32/src/kelvanto.exe
if [[ $($dump -f "$exe") == *"file format pei-i386"* ]]; then pass "kelvanto.exe is PE32 for i386"; else fail "kelvanto.exe is not PE32 i386"; fi
headers=$($dump -p "$exe")
grep -q 'Subsystem.*(Windows GUI)' <<<"$headers" && pass "kelvanto.exe uses the GUI subsystem" || fail "kelvanto.exe is not a GUI program"
check_imports_system_only "$exe"
imports=$(awk '/DLL Name: KERNEL32.dll/ {on=1; next} /DLL Name:/ {on=0} on {print $NF}' <<<"$headers")
for function in LoadLibraryA GetProcAddress FreeLibrary; do
    grep -qx "$function" <<<"$imports" && pass "kelvanto.exe imports $function from KERNEL32" || fail "kelvanto.exe does not import $function from KERNEL32"
done
# The version record: 1.0.0.0, OKTELMA, Russian with code page 1251.
texts=$(strings -el "$exe")
grep -qx OKTELMA <<<"$texts" \
    && pass "version record names OKTELMA" || fail "no company name in the version record"
grep -qx 041904E3 <<<"$texts" && pass "version record is Russian, code page 1251" || fail "version record language is not 041904E3"
grep -qx 1.0.0.0 <<<"$texts" && pass "version record says 1.0.0.0" || fail "version record lacks 1.0.0.0"

for variant in full:"getdata reinit " no-getdata:"reinit " no-reinit:"getdata "; do
    check_driver "$root/build/win32/testdriver/${variant%%:*}/DURU109N.dll" "${variant#*:}"
done
if [ -f "$root/build/win32/driver/DURU109N.dll" ]; then
    check_driver "$root/build/win32/driver/DURU109N.dll" "getdata reinit "
fi
[ $failed -eq 0 ] && echo "static checks of the 32-bit build: all passed" || echo "static checks of the 32-bit build: some FAILED"
exit $failed
