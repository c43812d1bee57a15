#!/bin/bash
# Makes the Windows zip: the programs, the Qt DLLs and plugins they load, the compiler's runtime
# DLLs and a README, in one folder a user unpacks and runs from.
#
# The DLLs are found as windeployqt finds them: each program's and each shipped DLL's import table
# (objdump -p) is read, and every DLL named there is taken from Qt's bin/ or the mingw-w64 runtime
# folders, until nothing new is named. A DLL found in none of those must be one that Windows itself
# provides (the names Wine provides for it); any other stops the packaging with its name.
#
# Usage: package-windows.sh BUILD_DIR QT_DIR OUT_DIR   (prints the zip's path last)
set -euo pipefail
usage='usage: package-windows.sh BUILD_DIR QT_DIR OUT_DIR'
build=${1:?$usage}
qt=${2:?$usage}
out=${3:?$usage}
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)

die() {
    printf 'package-windows: %s\n' "$*" >&2
    exit 1
}

triplet=x86_64-w64-mingw32
objdump=$(command -v $triplet-objdump) || die "needs $triplet-objdump (binutils-mingw-w64-x86-64)"
strip=$(command -v $triplet-strip) || die "needs $triplet-strip (binutils-mingw-w64-x86-64)"
gcc_dir=$(dirname "$($triplet-g++-posix -print-libgcc-file-name)")
# Where a DLL we ship may come from, in this order.
search=("$qt/bin" "$gcc_dir" "/usr/$triplet/lib" "/usr/$triplet/bin")
# What Windows provides, by the names Wine provides it under.
system_dirs=(/usr/lib/x86_64-linux-gnu/wine/x86_64-windows /usr/lib/wine/x86_64-windows)

version=$(sed -n 's/^project(Vantrel VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
[ -n "$version" ] || die "no version in $src/CMakeLists.txt"
name=Vantrel-$version-windows-x64
stage=$out/$name
rm -rf "$stage" "$out/$name.zip"
mkdir -p "$stage/platforms" "$stage/styles"

# The programs, and the plugins Qt loads at run time (which no import table names): the windows
# platform, without which no window opens, and the native look of Windows 10 and 11.
exe=$build/Vantrel.exe
[ -f "$exe" ] || die "no $exe: build the windows preset first"
cp "$exe" "$stage/"
# The command-line tools built beside it.
tools=()
for tool in vantrel-report.exe adcp-sim.exe; do
    [ -f "$build/$tool" ] && cp "$build/$tool" "$stage/" && tools+=("$stage/$tool")
done
cp "$qt/plugins/platforms/qwindows.dll" "$stage/platforms/" || die "Qt in $qt has no windows platform plugin"
if [ -f "$qt/plugins/styles/qwindowsvistastyle.dll" ]; then
    cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
else
    rmdir "$stage/styles"
fi

imports() {
    "$objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p'
}

is_system() {
    local dir lower=${1,,}
    [[ $lower == api-ms-win-* || $lower == ext-ms-win-* ]] && return 0
    for dir in "${system_dirs[@]}"; do
        [ -n "$(find "$dir" -maxdepth 1 -iname "$1" -print -quit 2>/dev/null)" ] && return 0
    done
    return 1
}

declare -A seen=()
queue=("$stage/Vantrel.exe" "${tools[@]}" "$stage/platforms/"*.dll)
[ -d "$stage/styles" ] && queue+=("$stage/styles/"*.dll)
while ((${#queue[@]})); do
    file=${queue[0]}
    queue=("${queue[@]:1}")
    while read -r dll; do
        key=${dll,,}
        [ -n "${seen[$key]:-}" ] && continue
        seen[$key]=1
        found=
        for dir in "${search[@]}"; do
            found=$(find "$dir" -maxdepth 1 -iname "$dll" -print -quit 2>/dev/null)
            [ -n "$found" ] && break
        done
        if [ -n "$found" ]; then
            cp "$found" "$stage/"
            queue+=("$stage/$(basename "$found")")
        elif ! is_system "$dll"; then
            die "$(basename "$file") needs $dll, which is neither in Qt ($qt/bin), nor in the mingw-w64 runtime, nor part of Windows"
        fi
    done < <(imports "$file" | tr -d '\r')
done

# The same bytes from the same build: strip stamps each file with SOURCE_DATE_EPOCH, not the
# clock; the archive gets fixed times and order below.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-1700000000}
# Nobody debugs the shipped build: the symbols only make the download larger.
find "$stage" -iname '*.exe' -o -iname '*.dll' | while read -r file; do
    "$strip" --strip-unneeded "$file"
done

# Windows' own line ends, so that Notepad of any age shows it as written.
sed 's/$/\r/' "$here/README-Windows.txt" >"$stage/README.txt"
sed 's/$/\r/' "$src/packaging/copyright" >"$stage/COPYRIGHT.txt"

find "$stage" -exec touch -h -d @"$SOURCE_DATE_EPOCH" {} +
(cd "$out" && find "$name" -print | LC_ALL=C sort | TZ=UTC zip -q -X -D -@ "$name.zip") ||
    die "zip failed"
echo "$out/$name.zip"
