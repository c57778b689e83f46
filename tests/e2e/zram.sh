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

# Writeback to a host file attached with losetup, and read-back: 2 MiB of
# text and binary pages go out to the file and come back byte-exact.
{ seq 1 300000 | head -c 1048576; head -c 1048576 "$q8"; } >"$tmp/wb.bin"
# The backing file lives on tmpfs where there is one: writeback needs the
# file system's free space above twice its reserved blocks, which a large
# root file system with a big reserve does not give.
bdir=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$tmp" "$bdir"' EXIT
truncate -s 64M "$bdir/backing.img"
out=$("$q8" --no-modules -c "losetup host:$bdir/backing.img; echo /dev/block/loop0 > /sys/block/zram0/backing_dev;
	echo 32M > /sys/block/zram0/disksize; echo 100000 > /sys/block/zram0/writeback_limit;
	dd if=host:$tmp/wb.bin of=/dev/block/zram0; echo all > /sys/block/zram0/idle;
	echo idle > /sys/block/zram0/writeback; sleep 1s; cat /sys/block/zram0/bd_stat;
	dd if=/dev/block/zram0 of=host:$tmp/wb_out.bin count=512; sleep 1s; cat /sys/block/zram0/bd_stat;
	cat /sys/block/zram0/io_stat" 2>&1)
rc=$?
[ $rc -eq 0 ]; check "losetup, writeback and read-back commands succeed" $?
grep -qx '/dev/block/loop0' <<<"$out"; check "losetup prints the device it attached" $?
stats=$(grep -E '^( *[0-9]+){17}$' <<<"$out")
set -- $(head -1 <<<"$stats")
[ "${5:-0}" -gt 0 ] && [ "${4:-0}" -gt 0 ]; check "bd_stat counts the objects and blocks written back" $?
set -- $(sed -n 2p <<<"$stats")
[ "${1:-0}" -gt 0 ] && [ "${3:-0}" -gt 0 ]; check "bd_stat counts the reads back" $?
cmp -s "$tmp/wb.bin" "$tmp/wb_out.bin"; check "written-back data reads back byte-exact" $?
grep -qx '       0        0        0        0' <<<"$out"; check "io_stat has no errors after read-back" $?

out=$("$q8" --no-modules -c 'echo 4 > /sys/kernel/mm/vmscan/mem_boost_mode' 2>&1)
[ $? -ne 0 ]; check "boost mode 4 refused" $?
exit $fail
