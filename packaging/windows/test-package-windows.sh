#!/bin/bash
# package-windows.sh on a small stand-in for the Windows build: a program, a command-line tool and
# a "Qt" of three DLLs, built here with mingw-w64. The zip must hold every DLL of the import chain
# (the program's, the tool's, the plugin's, and theirs: the C++ runtime and what it needs), none of
# Windows' own, and come out byte for byte the same when made again; a DLL that is nowhere stops
# the packaging with its name.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cxx=x86_64-w64-mingw32-g++-posix
command -v "$cxx" >/dev/null || { echo "SKIP: $cxx is not installed" >&2; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

mkdir -p "$work/qt/bin" "$work/qt/plugins/platforms" "$work/build" "$work/lost"
cat >"$work/core.cpp" <<'SRC'
#include <string>
__declspec(dllexport) std::string CoreName() { return std::string("core"); }
SRC
cat >"$work/plugin.cpp" <<'SRC'
#include <string>
std::string CoreName();
__declspec(dllexport) int PluginSize() { return static_cast<int>(CoreName().size()); }
SRC
cat >"$work/lost.cpp" <<'SRC'
__declspec(dllexport) int Lost() { return 1; }
SRC
cat >"$work/main.cpp" <<'SRC'
#include <windows.h>
#include <string>
std::string CoreName();
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    MessageBoxA(nullptr, CoreName().c_str(), "stand-in", MB_OK);
    return 0;
}
SRC
"$cxx" -O1 -shared -o "$work/qt/bin/Qt6Core.dll" "$work/core.cpp" -Wl,--out-implib,"$work/libQt6Core.a"
"$cxx" -O1 -shared -o "$work/qt/plugins/platforms/qwindows.dll" "$work/plugin.cpp" "$work/libQt6Core.a"
"$cxx" -O1 -shared -o "$work/lost/Qt6Lost.dll" "$work/lost.cpp" -Wl,--out-implib,"$work/libQt6Lost.a"
"$cxx" -O1 -mwindows -o "$work/build/Vantrel.exe" "$work/main.cpp" "$work/libQt6Core.a"
# A command-line tool beside it, with a DLL that only it needs.
cat >"$work/tool.cpp" <<'SRC'
__declspec(dllimport) int Lost();
int main() { return Lost(); }
SRC
"$cxx" -O1 -shared -o "$work/qt/bin/Qt6Tool.dll" "$work/lost.cpp" -Wl,--out-implib,"$work/libQt6Tool.a"
"$cxx" -O1 -o "$work/build/vantrel-report.exe" "$work/tool.cpp" "$work/libQt6Tool.a"

zip=$("$here/package-windows.sh" "$work/build" "$work/qt" "$work/out" | tail -n 1)
[ -f "$zip" ] || fail "no zip made"
listing=$(unzip -Z1 "$zip" | sed 's|^[^/]*/||' | LC_ALL=C sort | tr '\n' ' ')
expected='COPYRIGHT.txt Qt6Core.dll Qt6Tool.dll README.txt Vantrel.exe libgcc_s_seh-1.dll libstdc++-6.dll libwinpthread-1.dll platforms/qwindows.dll vantrel-report.exe '
[ "$listing" = "$expected" ] || fail "the zip holds \"$listing\", not \"$expected\""
cp "$zip" "$work/first.zip"
sleep 1 # a second later: the archive's times must not follow the clock
"$here/package-windows.sh" "$work/build" "$work/qt" "$work/out" >/dev/null
cmp -s "$zip" "$work/first.zip" || fail "the zip made again differs"

# A program that needs a DLL neither Qt, the compiler nor Windows has.
sed 's/CoreName().c_str()/Lost() ? "lost" : "found"/; s/^std::string CoreName();/int Lost();/' \
    "$work/main.cpp" >"$work/needs-lost.cpp"
"$cxx" -O1 -mwindows -o "$work/build/Vantrel.exe" "$work/needs-lost.cpp" "$work/libQt6Lost.a"
# (Read whole first: grep -q stops reading at the match, and pipefail then counts objdump's SIGPIPE.)
imports=$(x86_64-w64-mingw32-objdump -p "$work/build/Vantrel.exe")
grep -q 'DLL Name: Qt6Lost.dll' <<<"$imports" ||
    fail "the stand-in program does not import Qt6Lost.dll"
status=0
"$here/package-windows.sh" "$work/build" "$work/qt" "$work/out" >"$work/err" 2>&1 || status=$?
((status != 0)) || fail "packaging went on without Qt6Lost.dll"
grep -q 'Vantrel.exe needs Qt6Lost.dll' "$work/err" || fail "the refusal says \"$(cat "$work/err")\""
echo "PASS: the import chain packed, nothing of Windows', the same bytes again, a missing DLL named"
