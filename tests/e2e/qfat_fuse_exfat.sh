#!/usr/bin/env bash
# qfat-fuse on exFAT against tools no one here wrote: images made by
# mkfs.exfat (cluster sizes 4 KiB to 1 MiB, and 4096-byte sectors made on a
# loop device) mount; trees written through exfat-fuse read back
# identically through qfat-fuse, and trees written through qfat-fuse
# (cp -r, mkdir, mv, rm, truncate) read back identically through
# exfat-fuse; fsck.exfat -n and our own checker (exfat-check) pass after
# every clean unmount. Skips (77) where /dev/fuse or loop devices cannot be
# used.
set -u
. "$(dirname "$0")/lib/qfat_fuse_common.sh"
xc=$bin/exfat-check
loop=
cleanup_extra() {
	mountpoint -q "$mnt" 2>/dev/null && umount -l "$mnt" 2>/dev/null
	[ -n "$loop" ] && losetup -d "$loop" 2>/dev/null
}

need_tools fusermount3 mkfs.exfat fsck.exfat mount.exfat-fuse losetup
[ -x "$xc" ] || { echo "FAIL: $xc is not built"; exit 1; }
[ -c /dev/fuse ] || skip "/dev/fuse is absent (a container without FUSE)"
truncate -s 8M "$tmp/probe.img"
loop=$(losetup -f --show "$tmp/probe.img" 2>/dev/null) || { loop=; skip "loop devices cannot be used here"; }
losetup -d "$loop"; loop=

# This script's start takes one option string.
start() { start_server "$1" ${2:+-o "$2"}; } # image, options
# exfat-fuse over a loop device of the image; it runs as a daemon, so the
# unmount waits until it has let go of the loop device.
xstart() { # image, [sector size]
	loop=$(losetup -f --show ${2:+-b "$2"} "$1") || return 1
	timeout 60 mount.exfat-fuse "$loop" "$mnt" >"$tmp/xfuse.err" 2>&1
}
xstop() {
	fusermount3 -u "$mnt" || return 1
	for _ in $(seq 200); do
		fuser -s "$loop" 2>/dev/null || break
		sleep 0.05
	done
	losetup -d "$loop"
	local rc=$?
	loop=
	return $rc
}
judge() { # name, image
	fsck.exfat -n "$2" >"$tmp/fsck" 2>&1; check "$1: fsck.exfat -n" $?
	"$xc" "$2" >"$tmp/xc" 2>&1; check "$1: exfat-check" $?
	[ $fail -eq 0 ] || { cat "$tmp/fsck" "$tmp/xc"; }
}
mkimg() { # path, MiB, cluster size, [sector size]
	rm -f "$1"
	truncate -s "$2"M "$1"
	if [ -n "${4:-}" ]; then
		local l
		l=$(losetup -f --show -b "$4" "$1") || return 1
		mkfs.exfat -c "$3" "$l" >/dev/null
		local rc=$?
		losetup -d "$l"
		return $rc
	fi
	mkfs.exfat -c "$3" "$1" >/dev/null
}

# Probe: does qfat-fuse mount an exFAT image and do file I/O?
mkimg "$tmp/probe.img" 16 4K
if ! start "$tmp/probe.img" ""; then
	probe_failed
fi
if ! echo probe >"$mnt/probe.txt" 2>/dev/null || [ "$(cat "$mnt/probe.txt" 2>/dev/null)" != probe ]; then
	stop; echo "FAIL: a one-line file written through the mount does not read back"; exit 1
fi
stop; check "probe mount and clean unmount" $?
judge "probe" "$tmp/probe.img"

# The sample tree, and what it becomes after the edits made through the mount.
src=$tmp/src
mkdir -p "$src/docs/old" "$src/Media/2024 Trip" "$src/empty"
head -c 9000 /dev/urandom >"$src/README.TXT"
head -c 3000000 /dev/urandom >"$src/big.bin"
head -c 777 /dev/urandom >"$src/docs/notes.txt"
head -c 4097 /dev/urandom >"$src/docs/old/a.bin"
head -c 123 /dev/urandom >"$src/Media/2024 Trip/Long File Name With Spaces.dat"
head -c 65536 /dev/urandom >"$src/Media/Ünïcödé ñame.bin"
: >"$src/zero.len"
want=$tmp/want
cp -r "$src" "$want"
edit() { # dir: the edits, applied the same way to the mount and to $want
	mkdir "$1/newdir" && mv "$1/docs/old" "$1/newdir/old" && rm "$1/README.TXT" &&
		truncate -s 5000 "$1/big.bin" && truncate -s 70000 "$1/zero.len" &&
		for i in $(seq 40); do echo "small $i" >"$1/newdir/small file $i.txt" || return 1; done
}
edit "$want" || { echo "FAIL: editing the expected tree"; exit 1; }

img=$tmp/vol.img
for fmt in "64 4K" "64 32K" "128 128K" "256 1M" "64 4K 4096" "128 64K 4096"; do
	set -- $fmt
	name="exFAT ${2}${3:+/$3-byte sectors}"

	# exfat-fuse writes, qfat-fuse reads.
	mkimg "$img" "$@"; check "$name: mkfs.exfat" $?
	xstart "$img" "${3:-}"; check "$name: exfat-fuse mounts" $?
	cp -r "$src/." "$mnt/"; check "$name: cp -r through exfat-fuse" $?
	xstop; check "$name: exfat-fuse unmounts" $?
	judge "$name: after exfat-fuse wrote" "$img"
	start "$img" ""; check "$name: qfat-fuse mounts" $?
	diff -r "$src" "$mnt" >"$tmp/diff" 2>&1; check "$name: the exfat-fuse tree reads back identically" $?
	[ "$(stat -c %s "$mnt/big.bin")" = 3000000 ]; check "$name: file size" $?
	stop; check "$name: clean unmount after reading" $?
	judge "$name: after qfat-fuse read" "$img"

	# qfat-fuse writes (and edits), exfat-fuse reads.
	mkimg "$img" "$@"
	start "$img" ""; check "$name: qfat-fuse mounts for writing" $?
	cp -r "$src/." "$mnt/"; check "$name: cp -r through qfat-fuse" $?
	edit "$mnt"; check "$name: mkdir, mv, rm, truncate, creates" $?
	diff -r "$want" "$mnt" >"$tmp/diff" 2>&1; check "$name: the tree reads back through qfat-fuse" $?
	stop; check "$name: clean unmount after writing" $?
	judge "$name: after qfat-fuse wrote" "$img"
	xstart "$img" "${3:-}"; check "$name: exfat-fuse mounts qfat's volume" $?
	diff -r "$want" "$mnt" >"$tmp/diff" 2>&1; check "$name: the qfat-fuse tree reads back identically through exfat-fuse" $?
	[ $fail -eq 0 ] || cat "$tmp/diff"
	xstop; check "$name: exfat-fuse unmounts" $?
	judge "$name: after exfat-fuse read" "$img"
done

# Names are case-insensitive, so the host holds one entry per spelling it
# used for a file. The host keeps positive entries for seconds: once a name
# is removed or moved, its other spellings must stop naming the file well
# before that (the server drops them; polled, as that is asynchronous).
gone_soon() { # path
	for _ in $(seq 30); do
		[ -e "$1" ] || return 0
		sleep 0.1
	done
	return 1
}
img=$tmp/alias.img
rm -f "$img"; truncate -s 32M "$img"; mkfs.exfat "$img" >/dev/null
start "$img" ""; check "aliases: qfat-fuse mounts" $?
echo one >"$mnt/Mixed.txt"
[ "$(cat "$mnt/MIXED.TXT")" = one ] && [ -e "$mnt/mixed.txt" ]; check "aliases: other spellings name the file" $?
rm "$mnt/Mixed.txt"
gone_soon "$mnt/MIXED.TXT" && gone_soon "$mnt/mixed.txt"; check "aliases: an unlink takes every spelling" $?
echo two >"$mnt/From"; cat "$mnt/FROM" >/dev/null
mv "$mnt/from" "$mnt/To"
gone_soon "$mnt/FROM" && gone_soon "$mnt/From" && [ "$(cat "$mnt/TO")" = two ]
check "aliases: a rename takes the old spellings" $?
echo old >"$mnt/t1"; echo new >"$mnt/t2"; cat "$mnt/T1" >/dev/null
mv "$mnt/t2" "$mnt/t1"
for _ in $(seq 30); do [ "$(cat "$mnt/T1" 2>/dev/null)" = new ] && break; sleep 0.1; done
[ "$(cat "$mnt/T1")" = new ]; check "aliases: a spelling of a replaced file names the new one" $?
mkdir "$mnt/Dir"; [ -d "$mnt/DIR" ]; rmdir "$mnt/dir"
gone_soon "$mnt/DIR" && gone_soon "$mnt/Dir"; check "aliases: an rmdir takes every spelling" $?
stop; check "aliases: clean unmount" $?
judge "aliases" "$img"

exit $fail
