#!/usr/bin/env bash
# Packs what a Linux user installs, one Debian package a build: out/kelvanto-tools_<version>_amd64.deb
# from the host build and out/kelvanto-tools_<version>_arm64.deb from the arm64 build (a Raspberry Pi),
# each with appa-log and appa-sim, their man pages (help2man, from their --help and --version), the
# guide to appa-log, the alert rules for Prometheus, and the unit appa-log@.service with the user it
# runs as. Run after both builds (scripts/build.sh); scripts/package.sh runs it. Or only the
# architectures named (amd64, arm64).
#
# The same files give the same packages, byte for byte: every file in the package has a fixed mode,
# root as its owner and the time SOURCE_DATE_EPOCH names (the commit's time when the caller sets none),
# and the man pages are compressed without a name or a time of their own.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

source "$root/scripts/release.sh"
release_or_exit "the packages' files"
SOURCE_DATE_EPOCH=$entry_time
# help2man dates the man pages by it, dpkg-deb clamps the files' times to it.
export SOURCE_DATE_EPOCH TZ=UTC

package=$(release_package)
# Each Debian architecture with the build its programs come from and the tools that read them.
declare -A build_of=([amd64]=build/host [arm64]=build/arm64)
declare -A strip_of=([amd64]=strip [arm64]=aarch64-linux-gnu-strip)
declare -A multiarch_of=([amd64]=x86_64-linux-gnu [arm64]=aarch64-linux-gnu)
# The programs, where each build puts them, and the line that names each in its man page.
programs=(appa-log appa-sim)
declare -A built_as=([appa-log]=logger/appa-log [appa-sim]=simulator/appa-sim)
declare -A summary_of=(
    [appa-log]="log, show and serve the readings of APPA 109N multimeters"
    [appa-sim]="a simulated APPA 109N multimeter on a pseudo-terminal"
)
# The guide to appa-log and the pictures it shows.
guide=(docs/appa-log.md docs/appa-log-page.png docs/appa-log-plot.png)
# The alert rules for Prometheus, with the cases promtool tests them by (they name the rules beside them).
prometheus=(logger/prometheus/appa-log-rules.yml logger/prometheus/appa-log-rules-test.yml)

architectures=("$@")
[ ${#architectures[@]} -gt 0 ] || architectures=(amd64 arm64)
for arch in "${architectures[@]}"; do
    if [ -z "${build_of[$arch]:-}" ]; then
        echo "scripts/deb.sh: no build for the architecture '$arch' (amd64 or arm64)." >&2
        exit 2
    fi
    for program in "${programs[@]}"; do
        [ -x "${build_of[$arch]}/${built_as[$program]}" ] ||
            { echo "${build_of[$arch]}/${built_as[$program]} is missing: build first (scripts/build.sh)." >&2; exit 1; }
    done
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# help2man fills the lines of an indented block of --help into one paragraph (.IP): a line a script
# line or a command, they are set as --help writes them.
as_written() {
    awk '/^\.IP$/ { print; block = 1; next }
        block && !/^\./ { if (block == 1) print ".nf"; block = 2; print; next }
        block == 2 { print ".fi" }
        { block = 0; print }
        END { if (block == 2) print ".fi" }'
}

# The man pages are the same for both architectures: made once, from the host build's programs, which
# run here.
mkdir -p "$work/man"
for program in "${programs[@]}"; do
    built=build/host/${built_as[$program]}
    [ -x "$built" ] || { echo "$built is missing: the man pages are made from the host build (scripts/build.sh host)." >&2; exit 1; }
    help2man --no-info --name="${summary_of[$program]}" --include="package/deb/$program.h2m" \
        "$built" | as_written >"$work/man/$program.1"
    gzip -9 -n "$work/man/$program.1"
done

# The Debian changelog a native package carries: one entry, this version's, at the release's time.
changelog() {
    printf '%s (%s) unstable; urgency=medium\n\n  * appa-log and appa-sim %s.\n\n -- %s  %s\n' \
        "$package" "$version" "$version" "$(sed -n 's/^Maintainer: //p' package/deb/control)" \
        "$(LC_ALL=C date -R -d "@$SOURCE_DATE_EPOCH")"
}

for arch in "${architectures[@]}"; do
    build=${build_of[$arch]}
    # dpkg-shlibdeps reads the programs from a package tree under debian/, beside a debian/control.
    source_dir=$work/$arch
    stage=$source_dir/debian/$package
    mkdir -p "$stage/DEBIAN" "$stage/usr/bin" "$stage/usr/share/man/man1" "$stage/usr/share/doc/$package" \
        "$stage/lib/systemd/system" "$stage/usr/share/$package/prometheus"
    for program in "${programs[@]}"; do
        install -m 755 "$build/${built_as[$program]}" "$stage/usr/bin/$program"
        # As dh_strip strips a program: no symbols, no compiler's comment.
        "${strip_of[$arch]}" --remove-section=.comment --remove-section=.note "$stage/usr/bin/$program"
        install -m 644 "$work/man/$program.1.gz" "$stage/usr/share/man/man1/"
    done
    install -m 644 "${guide[@]}" package/deb/copyright "$stage/usr/share/doc/$package/"
    install -D -m 644 package/deb/bench.conf "$stage/usr/share/doc/$package/examples/bench.conf"
    changelog | gzip -9 -n >"$stage/usr/share/doc/$package/changelog.gz"
    chmod 644 "$stage/usr/share/doc/$package/changelog.gz"
    install -m 644 package/deb/appa-log@.service "$stage/lib/systemd/system/"
    install -m 644 "${prometheus[@]}" "$stage/usr/share/$package/prometheus/"
    install -D -m 644 package/deb/lintian-overrides "$stage/usr/share/lintian/overrides/$package"
    install -m 755 package/deb/postinst package/deb/prerm package/deb/postrm "$stage/DEBIAN/"

    printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$package" "$package" >"$source_dir/debian/control"
    shlibs=$(cd "$source_dir" && DEB_HOST_ARCH=$arch DEB_HOST_MULTIARCH=${multiarch_of[$arch]} \
        DEB_HOST_GNU_TYPE=${multiarch_of[$arch]} dpkg-shlibdeps -O "${programs[@]/#/debian/$package/usr/bin/}")
    depends="adduser, ${shlibs#shlibs:Depends=}"
    # As dpkg-gencontrol counts it: a KiB for every started KiB of a file, and one for every other entry.
    installed_size=$(cd "$stage" && find . -path ./DEBIAN -prune -o ! -path . -printf '%y %s\n' |
        awk '$1 == "f" {sum += int(($2 + 1023) / 1024); next} {sum += 1} END {print sum}')
    sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@DEPENDS@/$depends/" \
        -e "s/@INSTALLED_SIZE@/$installed_size/" package/deb/control >"$stage/DEBIAN/control"
    (cd "$stage" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z |
        xargs -0 md5sum) >"$stage/DEBIAN/md5sums"
    chmod 644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"
    find "$stage" -type d -exec chmod 755 {} +
    find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

    deb=out/$(release_deb "$arch")
    mkdir -p out
    rm -f "$deb"
    dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
    echo "Packed $deb"
done
