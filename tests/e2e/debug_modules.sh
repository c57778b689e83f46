#!/bin/bash
# The debug-base consumers and the softdog report across resets: the reset
# summary and debug history the outside module keeps (buffers 0 and 5) read
# back through /proc after a reboot and in another process, and a softdog
# that expires leaves its "[SOFTDOG]" line for the next boot's auto comment.
set -u
bin="$Q8_BIN/quarna8"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
res="$dir/r.bin"

# First boot lays the node out; then the "boot chain" writes both buffers.
"$bin" --reserved "$res" -c 'ls /proc' > /dev/null 2>&1 || fail "first boot failed"
printf 'SUMMARY of the last reset\n' | dd of="$res" bs=1 seek=$((0x20000)) conv=notrunc status=none
printf '\x00\x00\x00\x00HIST\x01\x00\x00\x00history line\n' | dd of="$res" bs=1 seek=$((0x40000)) conv=notrunc status=none

"$bin" --reserved "$res" -c 'cat /proc/reset_summary; reboot; cat /proc/debug_history; dmesg' \
	> "$dir/b2.txt" 2>&1 || fail "boot with buffers failed: $(tail -5 "$dir/b2.txt")"
grep -aq '^SUMMARY of the last reset' "$dir/b2.txt" || fail "reset summary not read back"
grep -aq 'history line' "$dir/b2.txt" || fail "debug history not read back after the reboot"
grep -q 'dovdbg_hist_late_init: magic: 54534948' "$dir/b2.txt" || fail "history header not logged"
# And in a separate process.
"$bin" --reserved "$res" -c 'cat /proc/debug_history' 2>&1 | grep -aq 'history line' ||
	fail "debug history not read by another process"

# A softdog that is opened and never fed again panics; the next boot reads its line.
sres="$dir/soft.bin"
printf 'task system_server\n    sleep 100ms\n    run 1ms\n    loop\n' > "$dir/server.wl"
"$bin" --reserved "$sres" -c "rmmod softdog; insmod softdog soft_margin=5 soft_panic=1; echo 1 > /dev/watchdog; run host:$dir/server.wl --seconds 10 --from-boot" \
	> "$dir/soft1.txt" 2>&1
rc=$?
[ "$rc" -eq 42 ] || fail "softdog expiry exits with $rc: $(tail -5 "$dir/soft1.txt")"
"$bin" --reserved "$sres" -c 'cat /proc/auto_comment' > "$dir/soft2.txt" 2>&1 || fail "boot after softdog failed"
grep -Eq '\[SOFTDOG\] system_server:[0-9]+ [RS]\([01]\) exec:[0-9]+ns' "$dir/soft2.txt" ||
	fail "no [SOFTDOG] line in the auto comment: $(cat "$dir/soft2.txt")"
grep -q 'Kernel panic - not syncing: Software Watchdog Timer expired' "$dir/soft2.txt" ||
	fail "softdog panic line missing from the auto comment"
echo "debug modules ok"
