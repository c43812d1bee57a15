#!/bin/bash
# vantrel-report for Windows, under Wine in $WINEPREFIX, against the Linux build on the same capture
# files: the table, the CSV and the page, both views, byte for byte, the Linux one run at the time
# the Windows one reports (faketime). Then what Windows users meet: a folder searched (its paths
# with Windows' separators), names that are not ASCII, an output that is an input, an output
# folder that does not exist, gnuplot not on PATH. The charts come from gnuplot_standin, built for
# each system: Wine cannot run Linux's gnuplot as Windows runs a program (it neither waits for it
# nor gives it its working folder).
#   report-crosscheck.sh LINUX_REPORT LINUX_GNUPLOT_DIR WINDOWS_REPORT WINDOWS_GNUPLOT_DIR CAPTURES
set -euo pipefail
usage='usage: report-crosscheck.sh LINUX_REPORT LINUX_GNUPLOT_DIR WINDOWS_REPORT WINDOWS_GNUPLOT_DIR CAPTURES'
linux=$(realpath "${1:?$usage}")
linux_gnuplot=$(realpath "${2:?$usage}")
exe=$(realpath "${3:?$usage}")
win_gnuplot=$(realpath "${4:?$usage}")
captures=$(realpath "${5:?$usage}")
: "${WINEPREFIX:?WINEPREFIX must name the throwaway prefix}"
command -v faketime >/dev/null || { echo "report-crosscheck: needs faketime" >&2; exit 1; }
export TZ=UTC LC_ALL=C.UTF-8

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
status=0
fail() {
    echo "FAIL: $*" >&2
    status=1
}

# The captures under names a Windows user may give them: one in a folder named in French.
mkdir -p runs out
cp -rp "$captures"/. runs/
mkdir -p runs/relevés
cp -p runs/evaluation/Vantrel.*.txt runs/relevés/
mapfile -t files < <(cd "$work" && find runs -name 'Vantrel.*.txt' | LC_ALL=C sort)

with_gnuplot="Z:${win_gnuplot//\//\\}"

# win ARGS...: the Windows report; its status in $rc, its table in win.out, its messages in win.err.
win() {
    rc=0
    WINEPATH=${WINEPATH-$with_gnuplot} wine "$exe" "$@" >win.out 2>win.err || rc=$?
}
# lin ARGS...: the Linux report at the time the last Windows table gives.
lin() {
    local made
    made=$(sed -n '2s/^Report made \([0-9-]* [0-9:]*\) from .*/\1/p' win.out)
    [ -n "$made" ] || { fail "no report time in the Windows table: $(head -3 win.out)"; made=now; }
    lrc=0
    # The files' own times stay as they are: faketime would move them with the clock.
    PATH=$linux_gnuplot:$PATH NO_FAKE_STAT=1 faketime -f "@$made" "$linux" "$@" >lin.out 2>lin.err || lrc=$?
}
same() { # WHAT LINUX_FILE WINDOWS_FILE
    cmp -s "$2" "$3" || fail "$1 differs: $(diff "$2" "$3" | head -${DIFFLINES:-6})"
}

# Both views, each form, over files named one by one (the same path texts on both systems). The
# outputs exist already: the report replaces them.
for view in runs latest; do
    opt=()
    [ $view = latest ] && opt=(--latest)
    printf 'old\n' >out/report.csv
    printf 'old\n' >out/rapport-été.html
    win "${opt[@]}" --csv 'out\report.csv' --html 'out\rapport-été.html' "${files[@]}"
    mv out/report.csv win.csv
    mv out/rapport-été.html win.html
    lin "${opt[@]}" --csv out/report.csv --html out/rapport-été.html "${files[@]}"
    [ "$rc" = "$lrc" ] || fail "$view: exit status $rc on Windows, $lrc on Linux: $(cat win.err)"
    [ -s win.out ] || fail "$view: no table on Windows: $(cat win.err)"
    grep -q '<svg' win.html || fail "$view: no chart in the Windows page: $(cat win.err)"
    same "$view: the table" lin.out win.out
    same "$view: the CSV" out/report.csv win.csv
    same "$view: the page" out/rapport-été.html win.html
    same "$view: the messages" lin.err win.err
done

# A folder searched: Windows names what it found with its own separator, and nothing else differs.
win --csv 'out\walk.csv' runs
mv out/walk.csv win.csv
lin --csv out/walk.csv runs
grep -qF 'runs\relevés\Vantrel.' win.out || fail "the folder's paths on Windows: $(grep relev win.out)"
tr '\\' / <win.out >win.slash
tr '\\' / <win.csv >win.csv.slash
same "the searched folder's table" lin.out win.slash
same "the searched folder's CSV" out/walk.csv win.csv.slash
[ "$rc" = 0 ] || fail "the searched folder: exit status $rc: $(cat win.err)"

# A capture on another drive than the page: a link of its own, with the drive's colon.
name=$(basename "${files[0]}")
drive_c=$WINEPREFIX/drive_c/vantrel-report-runs
mkdir -p "$drive_c"
cp -p "${files[0]}" "$drive_c/"
win --html 'out\drives.html' "C:\\vantrel-report-runs\\$name"
rm -rf "$drive_c"
grep -qF "href=\"file:///C:/vantrel-report-runs/$name\"" out/drives.html ||
    fail "a capture on another drive: $(grep -o 'href="[^"]*"' out/drives.html)"

# Refusals, with nothing written: an output that is an input, an output folder that is not there.
input=${files[0]}
cp -p "$input" before.txt
win --csv "${input//\//\\}" "${files[@]}"
[ "$rc" = 1 ] || fail "an output that is an input: exit status $rc"
grep -qF 'is one of the files read' win.err || fail "an output that is an input: $(cat win.err)"
cmp -s before.txt "$input" || fail "an output that is an input was changed"
[ ! -s win.out ] || fail "an output that is an input: a table was written all the same"

win --csv 'missing\report.csv' "${files[@]}"
[ "$rc" = 1 ] || fail "an output folder that does not exist: exit status $rc"
grep -qE 'the folder .*missing does not exist; make it first' win.err ||
    fail "an output folder that does not exist: $(cat win.err)"
[ ! -e missing ] || fail "an output folder that does not exist was made"

# No gnuplot on PATH: the page says so, as does the message, and what to do.
WINEPATH= win --html 'out\nochart.html' "${files[@]}"
[ "$rc" = 1 ] || fail "without gnuplot: exit status $rc"
grep -qF 'gnuplot is not installed, or its folder is not on PATH' out/nochart.html ||
    fail "without gnuplot: the page has no note saying why"
grep -qF 'Install gnuplot for Windows and add its bin folder to PATH' win.err ||
    fail "without gnuplot: $(cat win.err)"

wineserver -w || true
[ "$status" = 0 ] && echo "PASS: vantrel-report.exe matches the Linux build over ${#files[@]} captures"
exit "$status"
