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

"$bin" --reserved "$res" -c 'panic test' > "$dir/boot1.txt" 2> "$dir/boot1.err"
rc=$?
[ "$rc" -eq 42 ] || fail "panic exits with $rc, not the panic halt status 42"
# A quiet console still shows the panic on the terminal, ending with its marker.
grep -q 'Kernel panic - not syncing: test' "$dir/boot1.err" || fail "no panic line on standard error"
tail -1 "$dir/boot1.err" | grep -q 'end Kernel panic - not syncing: test' ||
	fail "standard error does not end with the panic's end marker"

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
# A reboot leaves the rebooting task at node + 0x6e0 for the dump taken before
# the next boot (dov_debug reports it); that boot clears the markers of the
# running boot, so a panic after the reboot names no reboot in progress. The
# device-shutdown marker at 0x6f0 was cleared when shutdown ended.
word64() { od -A n -t x8 -j "$1" -N 8 "$2" | tr -d ' '; }
rres="$dir/reboot.bin"
"$bin" --reserved "$rres" -c 'reboot; dmesg; panic after-reboot' > "$dir/reboot.txt" 2>&1
rc=$?
[ "$rc" -eq 42 ] || fail "reboot then panic exits with $rc: $(tail -5 "$dir/reboot.txt")"
grep -q 'dov_debug: last boot was in kernel_restart' "$dir/reboot.txt" || fail "the dump saw no reboot marker"
for m in 0x6d8 0x6e0 0x6e8 0x6f0; do
	[ "$(word64 $((m)) "$rres")" = "0000000000000000" ] || fail "marker at node + $m set after the reboot"
done
[ "$(word64 $((0x6e0)) "$res")" = "0000000000000000" ] || fail "a panic left a reboot marker"

# Crash data that cannot persist stops the phone at start.
"$bin" --reserved "$dir/no/such/dir/r.bin" -c 'cat /proc/version' > "$dir/nores.txt" 2>&1
rc=$?
[ "$rc" -eq 1 ] || fail "an unopenable --reserved path exits with $rc, not 1"
grep -q 'quarna8: --reserved .*/no/such/dir/r.bin: No such file or directory' "$dir/nores.txt" ||
	fail "no message for the unopenable --reserved path: $(cat "$dir/nores.txt")"
echo "crash cycle ok (mask $mask)"
