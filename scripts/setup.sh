#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build, the program and the tests need and is missing,
# and makes 32-bit Windows programs runnable: 32-bit Wine, and a user-mode i386 emulator registered with
# binfmt_misc, since these machines' kernels run no 32-bit code of their own. Likewise for the arm64
# build's programs: the cross compiler, the arm64 libraries and qemu's aarch64 emulator.
# Quiet when there is nothing to do; one line for each thing it installs or redoes.
set -euo pipefail
sudo=
[ "$(id -u)" -eq 0 ] || sudo=sudo
export DEBIAN_FRONTEND=noninteractive

packages=(
    cmake make g++ googletest clang libclang-rt-14-dev zip unzip libserialport-dev gnuplot-nox faketime
    g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
    wine64 wine32:i386 fonts-wine xvfb imagemagick x11-utils xdotool
    libboost1.81-dev chromium prometheus python3-pyvisa python3-pyvisa-py lxi-tools
    help2man lintian systemd
    g++-aarch64-linux-gnu libserialport-dev:arm64 libstdc++6:arm64 qemu-user-static
)
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

updated=
apt_update() {
    [ -n "$updated" ] && return 0
    $sudo apt-get update -qq
    updated=1
}

if ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "Adding the i386 architecture to dpkg, for 32-bit Wine"
    $sudo dpkg --add-architecture i386
fi
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    echo "Adding the arm64 architecture to dpkg, for the arm64 build's libraries"
    $sudo dpkg --add-architecture arm64
fi
missing=()
for package in "${packages[@]}"; do
    installed "$package" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    apt_update
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The chart of appa-log's page, from npm, as its lockfile pins it; once installed, builds need no network.
web=$(cd "$(dirname "$0")/.." && pwd)/logger/web
pinned=$(cd "$web" && node -p "require('./package-lock.json').packages['node_modules/uplot'].version")
have=$(cd "$web" && node -p "try { require('./node_modules/uplot/package.json').version } catch (e) { '' }")
if [ "$pinned" != "$have" ] || [ ! -f "$web/node_modules/uplot/dist/uPlot.iife.min.js" ]; then
    echo "Installing the page's chart library with npm ci"
    (cd "$web" && npm ci --no-audit --no-fund --loglevel=error </dev/null >/dev/null)
fi

# The stable suite's qemu-user (7.2) ignores MAP_FIXED_NOREPLACE, which makes every 32-bit Wine
# process take about a minute to start; the backports suite's runs one in a fraction of a second.
# Only its qemu-i386 is taken, through an apt state of our own, so the machine's sources stay as they are.
qemu_dir=/usr/local/lib/kelvanto
qemu=$qemu_dir/qemu-i386
qemu_current() {
    [ -x "$qemu" ] || return 1
    local major
    major=$("$qemu" --version 2>/dev/null | sed -n 's/^qemu-i386 version \([0-9]*\)\..*/\1/p')
    [ -n "$major" ] && [ "$major" -ge 8 ]
}
if ! qemu_current; then
    echo "Installing qemu-i386 from the backports suite of this machine's Debian mirror"
    mirror=
    for sources in /etc/apt/sources.list.d/debian.sources; do
        [ -f "$sources" ] && mirror=$(awk '/^URIs:/ {print $2; exit}' "$sources")
    done
    if [ -z "$mirror" ] && [ -f /etc/apt/sources.list ]; then
        mirror=$(awk '$1 == "deb" && $3 ~ /^bookworm$/ {print $2; exit}' /etc/apt/sources.list)
    fi
    if [ -z "$mirror" ]; then
        echo "Cannot find this machine's Debian mirror in its apt sources." >&2
        exit 1
    fi
    state=$(mktemp -d)
    trap 'rm -rf "$state"' EXIT
    mkdir -p "$state/lists/partial" "$state/cache/archives/partial"
    echo "deb $mirror bookworm-backports main" >"$state/sources.list"
    apt_options=(-o Dir::Etc::sourcelist="$state/sources.list" -o Dir::Etc::sourceparts=-
        -o Dir::State::Lists="$state/lists" -o Dir::Cache="$state/cache" -o APT::Architectures::=amd64
        -o Debug::NoLocking=1 -o APT::Sandbox::User=root)
    apt-get "${apt_options[@]}" update -qq
    (cd "$state" && apt-get "${apt_options[@]}" download -qq qemu-user/bookworm-backports >/dev/null)
    $sudo mkdir -p "$qemu_dir"
    dpkg-deb --fsys-tarfile "$state"/qemu-user_*.deb | tar -xO ./usr/bin/qemu-i386 >"$state/qemu-i386"
    $sudo install -m 755 "$state/qemu-i386" "$qemu"
    rm -rf "$state"
    trap - EXIT
    qemu_current || { echo "The qemu-i386 taken from backports does not run." >&2; exit 1; }
fi

# The registrations are lost when the machine restarts: check them on every run, redo one when it is
# missing or names another interpreter. The F flag opens the interpreter now, so it serves every mount
# namespace.
binfmt=/proc/sys/fs/binfmt_misc
if [ ! -e "$binfmt/register" ]; then
    $sudo mount -t binfmt_misc binfmt_misc "$binfmt"
fi
register_binfmt() { # what it is for, the line to register (:name:type:offset:magic:mask:interpreter:flags)
    local name interpreter flags entry
    IFS=: read -r _ name _ _ _ _ interpreter flags <<<"$2"
    entry=$binfmt/$name
    [[ $flags == *F* ]] || { echo "The binfmt_misc entry $name lacks the F flag." >&2; exit 1; }
    if ! { [ -f "$entry" ] && grep -qx enabled "$entry" && grep -qx "interpreter $interpreter" "$entry" &&
        grep -q '^flags: .*F' "$entry"; }; then
        echo "Registering $interpreter with binfmt_misc for $1"
        if [ -f "$entry" ]; then echo -1 | $sudo tee "$entry" >/dev/null; fi
        echo "$2" | $sudo tee "$binfmt/register" >/dev/null
    fi
}
magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
register_binfmt "32-bit programs" ":qemu-i386:M::$magic:$mask:$qemu:F"
# The arm64 tests start arm64 programs of their own (appa-log, appa-sim): qemu-user-static's own entry.
register_binfmt "arm64 programs" "$(cat /usr/lib/binfmt.d/qemu-aarch64.conf)"
