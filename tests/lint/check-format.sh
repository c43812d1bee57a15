#!/usr/bin/env bash
# Fails when a C++ source or header differs from what the checked-in .clang-format makes of it,
# and names each such file. Hand-laid tables are fenced with "clang-format off/on".
#   check-format.sh CLANG_FORMAT SOURCE_DIR
set -euo pipefail
clang_format=${1:-}
if [ -z "$clang_format" ] || [ "$clang_format" = "VANTREL_CLANG_FORMAT-NOTFOUND" ]; then
    echo "check-format: clang-format not found (./run test installs it)" >&2
    exit 1
fi
cd "$2"
mapfile -t files < <(find src tools tests bench fuzz -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
if out=$("$clang_format" --style=file --dry-run --Werror "${files[@]}" 2>&1); then
    echo "check-format: ${#files[@]} files as .clang-format lays them out"
    exit 0
fi
echo "check-format: not as .clang-format lays them out:" >&2
printf '%s\n' "$out" | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error:.*/  \1/p' | sort -u >&2
echo "check-format: run clang-format -i on them (fence hand-laid tables with clang-format off/on)" >&2
exit 1
