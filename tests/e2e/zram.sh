#!/usr/bin/env bash
# zram from the quarna8 shell: size the device, copy a host file in with dd
# and back out, and read the statistics in their column formats.
set -u
q8=${Q8_BIN:-build/test}/quarna8
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
check() { # name, condition result
	if [ "$2" -ne 0 ]; then echo "FAIL: $1"; fail=1; else echo "ok: $1"; fi
}

# 300 KiB of mixed content: text, a binary, zeros (75 pages when padded).
{ head -c 100000 "$q8"; seq 1 100000 | head -c 147200; head -c 60000 /dev/zero; } >"$tmp/in.bin"
out=$("$q8" --no-modules -c "cat /sys/block/zram0/comp_algorithm; echo 64M > /sys/block/zram0/disksize;
	dd if=host:$tmp/in.bin of=/dev/block/zram0; cat /sys/block/zram0/mm_stat;
	dd if=/dev/block/zram0 of=host:$tmp/out.bin count=75; cat /sys/block/zram0/io_stat;
	cat /sys/block/zram0/bd_stat; cat /sys/block/zram0/backing_dev" 2>&1)
rc=$?
[ $rc -eq 0 ]; check "commands succeed" $?
grep -qx 'lzo \[lzo-rle\] lz4 zstd ' <<<"$out"; check "default back end listed in brackets" $?
cmp -s -n 307200 "$tmp/in.bin" "$tmp/out.bin"; check "data read back equals data written" $?
mm=$(grep -E '^( *[0-9]+){8}$' <<<"$out" | head -1)
[ -n "$mm" ]; check "mm_stat has eight columns" $?
set -- $mm
[ "${1:-0}" -eq $((75 * 4096)) ]; check "mm_stat counts 75 stored pages" $?
[ "${2:-0}" -gt 0 ] && [ "${2:-0}" -lt "${1:-0}" ]; check "mm_stat compressed bytes below the original" $?
[ "${6:-0}" -ge 14 ]; check "mm_stat counts the zero pages as same-filled" $?
grep -qx '       0        0        0        0' <<<"$out"; check "io_stat has no errors" $?
grep -qE '^( +0){17}$' <<<"$out"; check "bd_stat has seventeen zero columns" $?
grep -qx 'none' <<<"$out"; check "no backing device" $?

out=$("$q8" --no-modules -c 'echo 4 > /sys/kernel/mm/vmscan/mem_boost_mode' 2>&1)
[ $? -ne 0 ]; check "boost mode 4 refused" $?
exit $fail
