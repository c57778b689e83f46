#!/bin/bash
# Extra crash information across a reset: a data abort and a BUG raised from
# the shell leave their keyed facts in the reserved file, and the next boot's
# dump (dov_debug) reads them back; a file corrupted between boots is read
# without a crash and its bad items are ignored.
set -u
bin="$Q8_BIN/quarna8"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# boot RESERVED SCRIPT: one boot that must end in a panic.
crash() {
	"$bin" --reserved "$1" -c "$2" > "$dir/crash.txt" 2>&1
	local rc=$?
	[ "$rc" -eq 42 ] || fail "'$2' exits with $rc, not the panic status 42"
}
last_boot() { "$bin" --reserved "$1" -c 'dmesg' 2>&1 | sed -n 's/.*dov_debug: last boot //p'; }

# A kernel-mode NULL dereference.
res="$dir/fault.bin"
crash "$res" 'abort 0x10 0x96000006'
facts=$(last_boot "$res")
echo "$facts" | grep -qx 'FTYPE: KERN' || fail "fault type: $facts"
echo "$facts" | grep -qx 'FAULT: 0x10' || fail "fault address: $facts"
echo "$facts" | grep -qx 'ESR: DABT (current EL) (0x96000006)' || fail "syndrome: $facts"
echo "$facts" | grep -q '^PC: cmd_abort+0x' || fail "faulting PC: $facts"
echo "$facts" | grep -q '^REGS: pc:[0-9a-f]*/sp:[0-9a-f]*/pstate:5/x0:' || fail "registers: $facts"
echo "$facts" | grep -qx 'ODR: STACK,REGS,ESR,LR,PC,FAULT,' || fail "key order: $facts"
# The next boot laid the area out afresh: a third boot sees nothing left.
[ -z "$(last_boot "$res")" ] || fail "facts outlived the boot after the crash"

# A BUG: its site and the BRK syndrome.
res="$dir/bug.bin"
crash "$res" 'bug'
facts=$(last_boot "$res")
echo "$facts" | grep -qx 'FTYPE: BUG' || fail "BUG type: $facts"
echo "$facts" | grep -q '^BUG: .*cmd_crash.cpp:[0-9]*$' || fail "BUG site: $facts"
echo "$facts" | grep -qx 'ESR: BRK (AArch64) (0xf2000800)' || fail "BUG syndrome: $facts"
echo "$facts" | grep -q '^ODR: STACK,REGS,ESR,LR,PC,FAULT,BUG,$' || fail "BUG key order: $facts"

# A device whose suspend callback never returns: the DPM watchdog names it.
res="$dir/dpm.bin"
"$bin" --dts "$Q8_SRC/dts/test/quarna8-slow-suspend.dts" --reserved "$res" -c 'echo mem > /sys/power/state' \
	> "$dir/dpm.txt" 2>&1
rc=$?
[ "$rc" -eq 42 ] || fail "suspend timeout exits with $rc: $(tail -5 "$dir/dpm.txt")"
facts=$(last_boot "$res")
echo "$facts" | grep -qx 'DPM: slow-suspend' || fail "suspend timeout device: $facts"
echo "$facts" | grep -q '^ODR: DPM,$' || fail "suspend timeout key order: $facts"

# Corruption between boots: pseudo-random bytes over the items, then slot
# descriptors whose items run past the region or start outside it.
res="$dir/bad.bin"
crash "$res" 'abort 0x10 0x96000006'
items=$((0xaa00)) desc=$((0xa910))
seed=7 bytes=""
for ((i = 0; i < 2048; i++)); do
	seed=$(((seed * 1103515245 + 12345) & 0x7fffffff))
	bytes+=$(printf '\\x%02x' $(((seed >> 16) & 0xff)))
done
printf "$bytes" | dd of="$res" bs=1 seek=$((items + 320)) conv=notrunc status=none
printf '\xff\xff\xff\x7f' | dd of="$res" bs=1 seek=$((desc + 24 * 2 + 8)) conv=notrunc status=none
printf '\x00\xff\xff\xff' | dd of="$res" bs=1 seek=$((desc + 24 * 0)) conv=notrunc status=none
"$bin" --reserved "$res" -c 'dmesg; cat /proc/auto_comment' > "$dir/bad.txt" 2>&1 ||
	fail "boot after corruption failed: $(tail -5 "$dir/bad.txt")"
# Nothing of the broken slots is reported; what is reported is text.
grep 'dov_debug: last boot' "$dir/bad.txt" | grep -Eq 'last boot (FTYPE|REGS|STACK|ODR):' &&
	fail "items of corrupted slots reported: $(grep 'last boot' "$dir/bad.txt")"
# The boot after it works normally again.
crash "$res" 'abort 0x20 0x96000006'
last_boot "$res" | grep -qx 'FAULT: 0x20' || fail "facts after a corrupted boot: $(last_boot "$res")"
echo "extra info ok"
