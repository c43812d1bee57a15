#!/bin/bash
# build-qt.sh's check of a downloaded source against its .dsc: it passes the files as listed and
# stops on a changed byte, a changed size, a missing file or a .dsc without checksums, naming the
# file.
set -euo pipefail
script=$(dirname "$0")/build-qt.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

make_source() {
    rm -rf "$work/src"
    mkdir "$work/src"
    printf 'upstream source\n' >"$work/src/demo_1.0.orig.tar.xz"
    printf 'packaging\n' >"$work/src/demo_1.0-1.debian.tar.xz"
    {
        echo "Format: 3.0 (quilt)"
        echo "Source: demo"
        echo "Checksums-Sha256:"
        for f in demo_1.0.orig.tar.xz demo_1.0-1.debian.tar.xz; do
            echo " $(sha256sum "$work/src/$f" | cut -d' ' -f1) $(stat -c %s "$work/src/$f") $f"
        done
        echo "Files:"
        echo " 00000000000000000000000000000000 1 demo_1.0.orig.tar.xz"
    } >"$work/src/demo_1.0-1.dsc"
}

# case | change to the source | text the refusal must hold
cases=(
    "intact||"
    "changed byte|printf 'upstream sourcE\n' >\"\$work/src/demo_1.0.orig.tar.xz\"|demo_1.0.orig.tar.xz does not match its SHA-256"
    "changed size|printf 'more\n' >>\"\$work/src/demo_1.0-1.debian.tar.xz\"|demo_1.0-1.debian.tar.xz is 15 bytes"
    "missing file|rm \"\$work/src/demo_1.0-1.debian.tar.xz\"|demo_1.0-1.debian.tar.xz, named in"
    "no checksums|sed -i '/^Checksums-Sha256:/,/^Files:/{/^ /d}' \"\$work/src/demo_1.0-1.dsc\"|lists no SHA-256 checksums"
)
for row in "${cases[@]}"; do
    IFS='|' read -r name change expected <<<"$row"
    make_source
    eval "$change"
    status=0
    "$script" --check "$work/src/demo_1.0-1.dsc" >"$work/out" 2>&1 || status=$?
    if [ -z "$expected" ]; then
        ((status == 0)) || fail "$name: refused: $(cat "$work/out")"
    else
        ((status != 0)) || fail "$name: accepted"
        grep -qF "$expected" "$work/out" || fail "$name: said \"$(cat "$work/out")\", not \"$expected\""
    fi
done
echo "PASS: ${#cases[@]} cases"
