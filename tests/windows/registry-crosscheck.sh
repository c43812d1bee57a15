#!/usr/bin/env bash
# Writes the settings of registry-cases.txt with Wine's own "reg add" into $WINEPREFIX, then reads
# them through the Windows reader under Wine and through the Linux reader from the prefix's
# user.reg; both must give the expected texts and errors.
# Usage: registry-crosscheck.sh LINUX_REG_DUMP WINDOWS_REG_DUMP_EXE CASES
set -euo pipefail
linux=${1:?usage: registry-crosscheck.sh LINUX_REG_DUMP WINDOWS_REG_DUMP_EXE CASES}
windows=${2:?usage: registry-crosscheck.sh LINUX_REG_DUMP WINDOWS_REG_DUMP_EXE CASES}
cases=${3:?usage: registry-crosscheck.sh LINUX_REG_DUMP WINDOWS_REG_DUMP_EXE CASES}
: "${WINEPREFIX:?WINEPREFIX must name the throwaway prefix}"

key='Software\Rd Instruments\WinRiver\Settings'
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'echo "registry-crosscheck: failed at line $LINENO: $BASH_COMMAND" >&2' ERR

wine reg delete "HKCU\\$key" /f >/dev/null 2>&1 || true
names=()
while IFS='|' read -r name type data readName expected; do
  case "$name" in '#'* | '') continue ;; esac
  if [ "$type" != - ]; then
    wine reg add "HKCU\\$key" /v "$name" /t "$type" /d "$data" /f >/dev/null
  fi
  names+=("$readName")
  printf '%s%s\n' "$readName" "$expected" >>"$work/expected"
done <"$cases"

wine "$windows" "\\$key" "${names[@]}" | tr -d '\r' >"$work/windows"
# The registry reaches user.reg when the Wine session ends.
wineserver -w
"$linux" "\\$key" "${names[@]}" >"$work/linux"

status=0
for reader in windows linux; do
  if ! diff -u --label expected --label "$reader" "$work/expected" "$work/$reader"; then
    echo "registry-crosscheck: the $reader reader differs from what Wine stored" >&2
    status=1
  fi
done
[ "$status" -ne 0 ] || echo "both readers agree on ${#names[@]} settings written by Wine"
exit "$status"
