#!/usr/bin/env bash
# qfat-fuse under eight writers at once: eight processes each write their
# own file while eight more write one shared file at different offsets
# (FAT32 and exFAT). Every byte reads back, the image holds them after
# unmount (FAT by mcopy, exFAT by a second mount) and fsck is clean. Skips
# (77) only where a host tool is missing or /dev/fuse cannot be used.
set -u
. "$(dirname "$0")/lib/qfat_fuse_common.sh"
export TZ=UTC MTOOLS_SKIP_CHECK=1

need_tools fusermount3 mkfs.fat mcopy fsck.fat mkfs.exfat fsck.exfat
probe_fuse
stop

src=$tmp/src
mkdir -p "$src"
for i in $(seq 0 7); do head -c $((3000000 + i * 77777)) /dev/urandom >"$src/own$i.bin"; done
head -c $((8 << 20)) /dev/urandom >"$src/shared.bin"

for fmt in fat32 exfat; do
	img=$tmp/$fmt.img
	rm -f "$img"; truncate -s 96M "$img"
	if [ $fmt = fat32 ]; then mkfs.fat -F 32 "$img" >/dev/null; else mkfs.exfat "$img" >/dev/null; fi
	start "$img"; check "$fmt: mount" $?
	: >"$mnt/shared.bin"
	pids=()
	for i in $(seq 0 7); do
		cp "$src/own$i.bin" "$mnt/own$i.bin" & pids+=($!)
		dd if="$src/shared.bin" of="$mnt/shared.bin" bs=1M skip=$i seek=$i count=1 conv=notrunc status=none &
		pids+=($!)
	done
	ok=0
	for p in "${pids[@]}"; do wait "$p" || ok=1; done
	check "$fmt: sixteen writers finish without an error" $ok
	ok=0
	for i in $(seq 0 7); do cmp -s "$mnt/own$i.bin" "$src/own$i.bin" || ok=1; done
	check "$fmt: every own file reads back" $ok
	cmp -s "$mnt/shared.bin" "$src/shared.bin"; check "$fmt: the shared file reads back" $?
	stop; check "$fmt: unmount" $?
	if [ $fmt = fat32 ]; then
		fsck.fat -n "$img" >"$tmp/fsck" 2>&1; check "$fmt: fsck.fat -n clean" $?
		out=$tmp/out; rm -rf "$out"; mkdir -p "$out"
		mcopy -n -i "$img" ::/shared.bin "$out/" 2>/dev/null
		for i in $(seq 0 7); do mcopy -n -i "$img" "::/own$i.bin" "$out/" 2>/dev/null; done
	else
		fsck.exfat -n "$img" >"$tmp/fsck" 2>&1; check "$fmt: fsck.exfat -n clean" $?
		start "$img" -o ro; check "$fmt: remount" $?
		out=$mnt
	fi
	ok=0
	for i in $(seq 0 7); do cmp -s "$out/own$i.bin" "$src/own$i.bin" || ok=1; done
	cmp -s "$out/shared.bin" "$src/shared.bin" || ok=1
	check "$fmt: the image holds every file byte for byte" $ok
	[ $fmt = exfat ] && stop
done

exit $fail
