# Sourced by the package step, the release check and the double build: the release's name and the time
# its archives carry, worked out the same way for the one that packs and the ones that check. Needs $root.

# The version the build gives the program, without its fourth number; empty when it cannot be read.
release_version() {
    sed -n 's/^project(kelvanto VERSION \([0-9]*\.[0-9]*\.[0-9]*\)[. ].*/\1/p' "$root/CMakeLists.txt"
}

# The time of the archives' entries, in seconds since 1970: SOURCE_DATE_EPOCH, or the last commit's when
# the caller sets none. A zip entry's time has a resolution of two seconds (zip would round an odd one
# up) and none before 1980. Fails when there is no time to take.
release_entry_time() {
    local epoch=${SOURCE_DATE_EPOCH:-}
    [ -n "$epoch" ] || epoch=$(git -C "$root" log -1 --format=%ct 2>/dev/null) || return 1
    [[ $epoch =~ ^[0-9]+$ ]] || return 1
    [ "$epoch" -ge 315532800 ] || epoch=315532800
    echo $((epoch / 2 * 2))
}

# For the steps that pack: sets $version and $entry_time (release_entry_time's), or ends the step with
# what is missing; `what` names what carries the time ("the archives' entries").
release_or_exit() { # what
    version=$(release_version)
    if [ -z "$version" ]; then
        echo "Cannot read the project's version from CMakeLists.txt." >&2
        exit 1
    fi
    if ! entry_time=$(release_entry_time); then
        echo "No time for $1: set SOURCE_DATE_EPOCH (seconds since 1970) or pack inside the git checkout." >&2
        exit 1
    fi
}

# What a user downloads, as named in out/: the Windows zip of a build (win32, win64) and the Debian
# package of an architecture (amd64, arm64).
release_zip() { # build
    echo "kelvanto-$(release_version)-$1.zip"
}
release_deb() { # architecture
    echo "$(release_package)_$(release_version)_$1.deb"
}
# The Debian package's name, as its control file gives it.
release_package() {
    sed -n 's/^Package: //p' "$root/package/deb/control"
}
# All of them, in the order out/SHA256SUMS lists them.
release_files() {
    release_zip win32
    release_zip win64
    release_deb amd64
    release_deb arm64
}
