#!/bin/bash
# A crash cycle from the shell: a boot panics with a reserved-memory file, the
# next boot with the same file reads the summary of that crash.
set -u
bin="$Q8_BIN/quarna8"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
res="$dir/r.bin"
fail() { echo "FAIL: $*"; exit 1; }

# The shared debug node is the first reserved region: file offset 0.
word() { od -A n -t x4 -j "$1" -N 4 "$res" | tr -d ' '; }

"$bin" --reserved "$res" -c 'panic test' > "$dir/boot1.txt" 2>&1
rc=$?
[ "$rc" -eq 42 ] || fail "panic exits with $rc, not the panic halt status 42"

# The auto-comment area of the crashed boot, at node + 0x818.
[ "$(word $((0x818)))" = "cafecafe" ] || fail "no start magic at node + 0x818"
[ "$(word $((0x818 + 0xa0e4)))" = "00c0ffee" ] || fail "no end magic at node + 0xa8fc"
mask=$(word $((0x818 + 4)))

"$bin" --reserved "$res" -c 'cat /proc/auto_comment; dmesg' > "$dir/boot2.txt" 2>&1 \
	|| fail "second boot failed: $(tail -5 "$dir/boot2.txt")"

if [ "$mask" != "00000000" ]; then
	# Class "F" was captured (bit 5): the panic line is in the summary.
	grep -q '^@ Ramdump' "$dir/boot2.txt" || fail "summary does not start with @ Ramdump"
	grep -q 'Kernel panic - not syncing: test' "$dir/boot2.txt" || fail "panic line missing from the summary"
else
	# No log-buffer hook was installed in that boot, so nothing was captured.
	grep -q 'auto_comment_proc_read : no data in auto_comment' "$dir/boot2.txt" \
		|| fail "empty capture should read as no data"
fi
echo "crash cycle ok (mask $mask)"
