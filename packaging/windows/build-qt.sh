#!/bin/bash
# Builds Qt for 64-bit Windows from Debian's own qt6-base source, cross-compiled with mingw-w64
# (posix threads), with Debian's Qt of the same version as the host Qt (moc, rcc, uic). Only what
# the Windows program needs is built: Core, Gui, Widgets, Network and the windows platform plugin.
#
# The result goes into a cache folder named after the source version and a hash of the build
# options; when that folder is complete the script does nothing. apt runs with a private
# configuration (its own source list with a deb-src line for the mirror the machine already uses,
# its own lists and cache), so the machine's apt setup is left as it is and no root is needed.
#
# Usage: build-qt.sh            build (or find) Qt; prints the install folder last
#        build-qt.sh --prefix   print the install folder it would use, build nothing
#        build-qt.sh --check DSC  check the files a .dsc names against its checksums
# Environment: VANTREL_CACHE (default ~/.cache/vantrel), JOBS (default: number of CPUs).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
cache=${VANTREL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vantrel}
jobs=${JOBS:-$(nproc)}

say() { printf '[build-qt %s] %s\n' "$(date -u +%H:%M:%S)" "$*"; }
die() {
    printf 'build-qt: %s\n' "$*" >&2
    exit 1
}

# Checks each file of a .dsc's Checksums-Sha256 field (size and hash) in the .dsc's folder.
check_dsc() {
    local dsc=$1 dir listed=0 sum size name actual
    dir=$(dirname "$dsc")
    [ -f "$dsc" ] || die "no source description $dsc"
    while read -r sum size name; do
        [ -n "$name" ] || continue
        listed=$((listed + 1))
        [ -f "$dir/$name" ] || die "$name, named in $dsc, is missing"
        actual=$(stat -c %s "$dir/$name")
        [ "$actual" = "$size" ] || die "$name is $actual bytes, $dsc says $size: download it again"
        actual=$(sha256sum "$dir/$name" | cut -d' ' -f1)
        [ "$actual" = "$sum" ] || die "$name does not match its SHA-256 in $dsc: download it again"
    done < <(sed -n '/^Checksums-Sha256:/,/^[^ ]/{/^ /p}' "$dsc")
    [ "$listed" -gt 0 ] || die "$dsc lists no SHA-256 checksums"
}

if [ "${1:-}" = --check ]; then
    check_dsc "${2:?usage: build-qt.sh --check DSC}"
    echo "all files of $2 match its checksums"
    exit 0
fi

host_tools=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools 2>/dev/null) ||
    die "needs Debian's qt6-base-dev-tools (the host moc, rcc, uic): apt-get install qt6-base-dev-tools"
version=$(dpkg-query -W -f='${source:Version}' qt6-base-dev-tools)
upstream=${version%%+*}
upstream=${upstream#*:}
host_cmake=/usr/lib/x86_64-linux-gnu/cmake
[ -f "$host_cmake/Qt6HostInfo/Qt6HostInfoConfig.cmake" ] ||
    die "needs Debian's qt6-base-dev ($host_cmake/Qt6HostInfo): apt-get install qt6-base-dev"
cxx=$(command -v x86_64-w64-mingw32-g++-posix) ||
    die "needs the mingw-w64 compiler: apt-get install g++-mingw-w64-x86-64-posix"

# Not named qt?toolchain.cmake: Qt refuses that name, its own generated toolchain file.
toolchain=$here/mingw-qt.cmake
options=(
    -G Ninja
    -DCMAKE_BUILD_TYPE=Release
    -DBUILD_SHARED_LIBS=ON
    -DQT_HOST_PATH=/usr
    "-DQT_HOST_PATH_CMAKE_DIR=$host_cmake"
    -DQT_BUILD_EXAMPLES=OFF
    -DQT_BUILD_TESTS=OFF
    -DQT_BUILD_BENCHMARKS=OFF
    -DFEATURE_sql=OFF
    # FEATURE_opengl alone leaves Windows' dynamic OpenGL on, which the windows platform plugin
    # then fails to compile without OpenGL: the configure input turns off every kind.
    -DINPUT_opengl=no
    -DFEATURE_opengl=OFF
    -DFEATURE_dbus=OFF
    -DFEATURE_printsupport=OFF
    -DFEATURE_concurrent=OFF
    -DFEATURE_testlib=OFF
    -DFEATURE_xml=OFF
    -DFEATURE_openssl=OFF
    -DFEATURE_vulkan=OFF
    # Debian's cleaned source has no wintab.h, which tablet input on Windows needs.
    -DFEATURE_tabletevent=OFF
)
# Everything that decides the result: the options, the toolchain file and the compiler's version.
key=$({
    printf '%s\n' "$version" "${options[@]}"
    cat "$toolchain"
    "$cxx" --version | head -1
} | sha256sum | cut -c1-12)
prefix=$cache/qt6-windows-$upstream-$key

if [ "${1:-}" = --prefix ]; then
    echo "$prefix"
    exit 0
fi
if [ -f "$prefix/.complete" ]; then
    say "Qt $upstream for Windows already built in $prefix"
    echo "$prefix"
    exit 0
fi

start=$SECONDS
work=$cache/qt6-work-$version
mkdir -p "$work"
say "Qt $version for Windows: source and build in $work, install into $prefix"

src_dir=$work/qt6-base-$upstream
if [ ! -f "$src_dir/.unpacked" ]; then
    rm -rf "$src_dir"
    # A private apt: the deb-src line for the mirror and suite that the host tools came from.
    apt_dir=$work/apt
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d"
    origin=$(apt-cache policy qt6-base-dev-tools |
        awk -v v="$host_tools" '$1 == "***" || $1 == v { found = 1; next }
                                found && $2 ~ /^https?:/ { print $2, $3; exit }')
    [ -n "$origin" ] || die "cannot tell which mirror qt6-base-dev-tools $host_tools came from (apt-cache policy)"
    read -r mirror suite_comp <<<"$origin"
    suite=${suite_comp%%/*}
    component=${suite_comp#*/}
    signed_by=
    [ -f /usr/share/keyrings/debian-archive-keyring.gpg ] &&
        signed_by=' [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg]'
    echo "deb-src$signed_by $mirror $suite $component" >"$apt_dir/sources.list"
    apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
        -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o APT::Sandbox::User=root
        -o Debug::NoLocking=1)
    say "source index from: $(cat "$apt_dir/sources.list")"
    apt-get "${apt_opts[@]}" -q update >"$work/apt-update.log" 2>&1 ||
        die "apt-get update failed, see $work/apt-update.log"

    say "fetching qt6-base $version"
    (cd "$work" && apt-get "${apt_opts[@]}" -q --download-only source "qt6-base=$version") ||
        die "apt-get source qt6-base=$version failed"
    dsc=$work/qt6-base_${version#*:}.dsc
    check_dsc "$dsc"
    say "all files match the checksums in $(basename "$dsc")"
    # dpkg-source checks them again and stops on any mismatch.
    dpkg-source --require-strong-checksums -x "$dsc" "$src_dir" >"$work/unpack.log" 2>&1 ||
        die "dpkg-source could not unpack $dsc, see $work/unpack.log"
    touch "$src_dir/.unpacked"
fi

build_dir=$work/build-$key
# CMake remembers the toolchain file by path for the build folder's life, so it is given a copy
# that lives with the build, not the clone's, which may move or go before the next run.
build_toolchain=$work/toolchain-$key.cmake
cmp -s "$toolchain" "$build_toolchain" 2>/dev/null || cp "$toolchain" "$build_toolchain"
if [ -f "$build_dir/CMakeCache.txt" ] &&
    ! awk -v want="$build_toolchain" -F= '$1 ~ /^CMAKE_TOOLCHAIN_FILE:/ && $2 == want { found = 1 }
                                         END { exit !found }' "$build_dir/CMakeCache.txt"; then
    say "the build folder names another toolchain file: configuring it afresh (built objects stay)"
    rm -rf "$build_dir/CMakeCache.txt" "$build_dir/CMakeFiles"
fi
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
say "configuring"
cmake -S "$src_dir" -B "$build_dir" "${options[@]}" "${launcher[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$build_toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" >"$work/configure.log" 2>&1 ||
    die "configuring Qt failed, see $work/configure.log"
say "configured in $((SECONDS - start)) s; building with $jobs jobs"
# Ninja's own progress ([n/total]) every 50 steps, so that a log shows how far it is.
if ! cmake --build "$build_dir" --parallel "$jobs" 2>&1 | tee "$work/build.log" |
    awk '/^\[[0-9]+\/[0-9]+\]/ { split(substr($1, 2), a, "/"); if (a[1] % 50 == 0 || a[1] == a[2]) { print "  " $1; fflush() } }
         /^FAILED|: error:|: fatal error:/ { print; fflush() }'; then
    die "building Qt failed or was stopped, see $work/build.log (run again to go on where it stopped)"
fi

rm -rf "$prefix"
cmake --install "$build_dir" >"$work/install.log" 2>&1 || die "installing Qt failed, see $work/install.log"
printf 'qt6-base %s\n%s\n' "$version" "${options[*]}" >"$prefix/.complete"
say "built in $((SECONDS - start)) s wall; $(du -sh "$prefix" | cut -f1) installed"
times
echo "$prefix"
