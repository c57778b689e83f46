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

# The snapshot hooks install the log-buffer hook at boot, so the panic line
# (class "F", bit 5) was captured in that boot.
[ $((0x$mask & 0x20)) -ne 0 ] || fail "class F not captured (mask $mask)"
grep -q '^@ Ramdump' "$dir/boot2.txt" || fail "summary does not start with @ Ramdump"
grep -Eq '^\[ *[0-9]+\.[0-9]{6}\][ I]\[[0-9]:[ a-z0-9/_-]{15}: *[0-9]+\]\[ *[TC][0-9]+\] Kernel panic - not syncing: test' \
	"$dir/boot2.txt" || fail "the class F panic line is missing from the summary"
grep -q 'debug-snapshot-built .*dbg_snapshot_built_probe successful' "$dir/boot1.txt" "$dir/boot2.txt" 2>/dev/null ||
	grep -q 'dbg_snapshot_built_probe successful' "$dir/boot2.txt" || fail "snapshot hooks did not bind"
# A reboot leaves the rebooting task at node + 0x6e0 for the dump of the next
# boot; the device-shutdown marker at 0x6f0 was cleared when shutdown ended.
word64() { od -A n -t x8 -j "$1" -N 8 "$2" | tr -d ' '; }
rres="$dir/reboot.bin"
"$bin" --reserved "$rres" -c 'reboot; cat /proc/auto_comment' > "$dir/reboot.txt" 2>&1 \
	|| fail "reboot cycle failed: $(tail -5 "$dir/reboot.txt")"
[ "$(word64 $((0x6e0)) "$rres")" != "0000000000000000" ] || fail "no reboot marker at node + 0x6e0"
[ "$(word64 $((0x6f0)) "$rres")" = "0000000000000000" ] || fail "device-shutdown marker left set"
[ "$(word64 $((0x6e0)) "$res")" = "0000000000000000" ] || fail "a panic left a reboot marker"
echo "crash cycle ok (mask $mask)"
