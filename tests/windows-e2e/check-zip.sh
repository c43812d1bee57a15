#!/bin/bash
# What a user finds in the Windows zip: one folder with the program, its README, the Qt and
# compiler runtime DLLs, the windows platform plugin; and in the program its icon and version
# record. Whether the DLLs are all there is proved by running it (win_compass_run.sh).
#   check-zip.sh ZIP
set -euo pipefail
zip=${1:?usage: check-zip.sh ZIP}
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
listing=$(unzip -Z1 "$zip")
top=$(printf '%s\n' "$listing" | cut -d/ -f1 | sort -u)
[ "$(printf '%s\n' "$top" | wc -l)" = 1 ] || fail "the zip has more than one top folder: $top"
[[ $top == Vantrel-*-windows-x64 ]] || fail "the zip's folder is \"$top\""
for file in Vantrel.exe vantrel-report.exe README.txt COPYRIGHT.txt Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll \
    platforms/qwindows.dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
    grep -qxF "$top/$file" <<<"$listing" || fail "the zip lacks $file"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unzip -q "$zip" -d "$work"
exe=$work/$top/Vantrel.exe
# The resource directory's type table as objdump shows it (the entries one level in, by number):
# icons (3), an icon group (14) and a version record (16).
types=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n '/The .rsrc Resource Directory/,$p' |
    sed -n 's/^[0-9a-f]*   Entry: ID: 0x0*\([0-9a-f]*\),.*/\1/p')
grep -qx 3 <<<"$types" || fail "Vantrel.exe has no icon"
grep -qx e <<<"$types" || fail "Vantrel.exe has no icon group"
grep -qx 10 <<<"$types" || fail "Vantrel.exe has no version record"
# The version record's strings are UTF-16.
python3 -c 'import sys; sys.exit(0 if "ADCP Compass Calibration Utility".encode("utf-16-le") in open(sys.argv[1], "rb").read() else 1)' \
    "$exe" || fail "Vantrel.exe's version record lacks its description"
grep -q $'\r$' "$work/$top/README.txt" || fail "README.txt lacks Windows line ends"
# A GUI program, not a console one: no black box opens beside the window.
headers=$(x86_64-w64-mingw32-objdump -p "$exe")
grep -q 'Subsystem.*(Windows GUI)' <<<"$headers" || fail "Vantrel.exe is not a GUI program"
# The tools are console programs: their output goes to the window they are typed in.
for tool in "$work/$top"/*.exe; do
    [ "$tool" = "$exe" ] && continue
    # Read whole first: grep -q ending the pipe early would fail it under pipefail.
    headers=$(x86_64-w64-mingw32-objdump -p "$tool")
    grep -q 'Subsystem.*(Windows CUI)' <<<"$headers" || fail "$(basename "$tool") is not a console program"
done
echo "PASS: $(printf '%s\n' "$listing" | grep -vc '/$') files in $top, icon and version record in Vantrel.exe"
