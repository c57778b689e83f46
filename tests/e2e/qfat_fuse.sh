#!/usr/bin/env bash
# qfat-fuse end to end against tools no one here wrote: trees written by
# mcopy read back through the FUSE mount (contents, sizes, times with TZ
# set), trees written through the mount (cp -r, mkdir, mv, rm, truncate,
# ln -s) read back by mcopy/mdir, fsck.fat -n after every clean unmount,
# a server killed mid-run leaves no cross-linked or out-of-range clusters,
# and bad images, options or mount points fail with a message. Skips (77)
# only where a host tool is missing or /dev/fuse cannot be used; the same scenarios also run in-process
# (tests/fs/qfat_e2e), so they are tested either way.
set -u
. "$(dirname "$0")/lib/qfat_fuse_common.sh"
export TZ=UTC MTOOLS_SKIP_CHECK=1

need_tools fusermount3 mkfs.fat mcopy mdir mtype fsck.fat
[ -c /dev/fuse ] || skip "/dev/fuse is absent (a container without FUSE)"

# This script's start takes one option string.
start() { start_server "$1" ${2:+-o "$2"}; } # image, options
mkimg() { # path, FAT bits, sector size, MiB, [sectors per cluster]
	rm -f "$1"
	truncate -s "$4"M "$1"
	mkfs.fat -F "$2" -S "$3" ${5:+-s "$5"} "$1" >/dev/null
}

# Probe: can this machine mount through FUSE, and does qfat do file I/O?
mkimg "$tmp/probe.img" 16 512 16 1
if ! start "$tmp/probe.img" ""; then
	probe_failed
fi
if ! echo probe >"$mnt/probe.txt" 2>/dev/null || [ "$(cat "$mnt/probe.txt" 2>/dev/null)" != probe ]; then
	stop; echo "FAIL: a one-line file written through the mount does not read back"; exit 1
fi
stop; check "probe mount and clean unmount" $?

# The sample tree.
src=$tmp/src
mkdir -p "$src/docs/old" "$src/Media/2024 Trip" "$src/empty"
head -c 9000 /dev/urandom >"$src/README.TXT"
head -c 300000 /dev/urandom >"$src/big.bin"
head -c 777 /dev/urandom >"$src/docs/notes.txt"
head -c 4097 /dev/urandom >"$src/docs/old/a.bin"
head -c 123 /dev/urandom >"$src/Media/2024 Trip/Long File Name With Spaces.dat"
: >"$src/zero.len"
touch -d '2023-05-06 07:08:10' "$src/docs/notes.txt"

for fmt in "12 512 2" "12 4096 12 1" "16 512 64" "16 4096 128 1" "32 512 300" "32 4096 300 1"; do
	set -- $fmt
	name="FAT$1/$2"
	img=$tmp/vol.img
	mkimg "$img" "$@"
	(cd "$src" && mcopy -s -m -i "$img" ./* ::) || { check "$name: mcopy" 1; continue; }
	start "$img" "tz=UTC"; check "$name: mounts" $?
	diff -r "$src" "$mnt" >"$tmp/diff" 2>&1; check "$name: mcopy tree reads back identically" $?
	[ "$(stat -c %s "$mnt/big.bin")" = 300000 ]; check "$name: file size" $?
	[ "$(stat -c %Y "$mnt/docs/notes.txt")" = "$(stat -c %Y "$src/docs/notes.txt")" ]; check "$name: mtime" $?
	ls -l "$mnt/Media" | grep -q "2024 Trip"; check "$name: ls -l shows the long name" $?
	! ln -s x "$mnt/l" 2>"$tmp/err" && grep -q "Operation not supported" "$tmp/err"
	check "$name: symlink without symlink=1 is EOPNOTSUPP (the phone's ENOTSUPP)" $?
	if command -v python3 >/dev/null; then
	python3 - "$mnt" "$img" <<'PY'

import fcntl, os, struct, subprocess, sys
out = subprocess.run(["minfo", "-i", sys.argv[2], "::"], capture_output=True, text=True).stdout
want = [l.split()[-1] for l in out.splitlines() if "serial number:" in l]
fd = os.open(sys.argv[1], os.O_RDONLY)
buf = bytearray(4)
fcntl.ioctl(fd, 0x80047212, buf)
sys.exit(0 if want and int(want[0], 16) == struct.unpack("<I", buf)[0] else 1)
PY
	check "$name: the serial ioctl gives the volume serial" $?
	fi
	stop; check "$name: clean unmount" $?
	fsck.fat -n "$img" >"$tmp/fsck" 2>&1; check "$name: fsck.fat -n after reading" $?

	# Written through the mount.
	mkimg "$img" "$@"
	start "$img" "symlink=1,tz=UTC"; check "$name: mounts for writing" $?
	cp -r "$src/." "$mnt/"; check "$name: cp -r" $?
	mkdir "$mnt/newdir"; check "$name: mkdir" $?
	mv "$mnt/docs/old" "$mnt/newdir/old"; check "$name: mv of a directory" $?
	rm "$mnt/README.TXT"; check "$name: rm" $?
	truncate -s 5000 "$mnt/big.bin"; check "$name: truncate down" $?
	truncate -s 70000 "$mnt/zero.len"; check "$name: truncate up" $?
	ln -s docs/notes.txt "$mnt/link"; check "$name: ln -s" $?
	[ "$(readlink "$mnt/link")" = docs/notes.txt ]; check "$name: readlink" $?
	stop; check "$name: clean unmount after writing" $?
	fsck.fat -n "$img" >"$tmp/fsck" 2>&1; check "$name: fsck.fat -n after writing" $?
	out=$tmp/out
	rm -rf "$out"; mkdir -p "$out"
	mcopy -s -n -i "$img" '::*' "$out"; check "$name: mcopy reads the tree" $?
	cmp -s "$out/docs/notes.txt" "$src/docs/notes.txt"; check "$name: file content" $?
	cmp -s "$out/newdir/old/a.bin" "$src/docs/old/a.bin"; check "$name: moved file content" $?
	[ ! -e "$out/README.TXT" ]; check "$name: removed file is gone" $?
	cmp -s "$out/big.bin" <(head -c 5000 "$src/big.bin"); check "$name: truncated file" $?
	cmp -s "$out/zero.len" <(head -c 70000 /dev/zero); check "$name: extended file reads zeroes" $?
	[ "$(cat "$out/link")" = docs/notes.txt ]; check "$name: the link's target is its content" $?
	mdir -i "$img" ::/Media | grep -q "2024 Trip"; check "$name: mdir lists the long name" $?
done

# Killed mid-run: the image may be dirty but never cross-linked.
img=$tmp/kill.img
mkimg "$img" 16 512 32 1
start "$img" ""; check "mount before the kill" $?
(for i in $(seq 200); do head -c 20000 /dev/urandom >"$mnt/f$i.bin" || break; done) 2>/dev/null &
writer=$!
sleep 1
kill -9 "$pid"; wait "$pid" 2>/dev/null; pid=
kill "$writer" 2>/dev/null; wait "$writer" 2>/dev/null
fusermount3 -u -z "$mnt" 2>/dev/null
fsck.fat -n "$img" >"$tmp/fsck" 2>&1
! grep -Eiq "cross-linked|beyond|out of range|invalid cluster" "$tmp/fsck"; check "killed server: no cross-links or bad clusters" $?

# Ended by a signal while idle (whichever thread takes it): the server
# still unmounts the volume, exits 0 within a bounded wait, and what was
# closed is on a clean image.
img=$tmp/term.img
mkimg "$img" 16 512 16 1
start "$img" ""; check "mount before the signal" $?
echo closed >"$mnt/term.txt"
sleep 0.5
kill -TERM "$pid"
for i in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
! kill -0 "$pid" 2>/dev/null; check "SIGTERM: the server exits" $?
wait "$pid"; check "SIGTERM: status 0" $?
pid=
fusermount3 -u -z "$mnt" 2>/dev/null
fsck.fat -n "$img" >"$tmp/fsck" 2>&1; check "SIGTERM: fsck.fat -n is clean" $?
[ "$(mtype -i "$img" ::/term.txt)" = closed ]; check "SIGTERM: the closed file is on the image" $?

# A damaged long name holding '/' is left out of the listing, with a line
# on standard error, and the rest of the directory lists.
if command -v python3 >/dev/null; then
	img=$tmp/slash.img
	mkimg "$img" 16 512 16 1
	echo good >"$tmp/good.txt"; echo bad >"$tmp/bad name.txt"
	mcopy -i "$img" "$tmp/good.txt" "$tmp/bad name.txt" ::
	python3 - "$img" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
at = data.find("bad n".encode("utf-16-le"))  # the first five units of the slot
assert at > 0
data[at + 6:at + 8] = "/".encode("utf-16-le")
open(sys.argv[1], "wb").write(data)
PY
	start "$img" ""; check "mount with a '/' in a long name" $?
	ls "$mnt" >"$tmp/ls" 2>&1; check "a directory with a '/' name still lists" $?
	grep -qx good.txt "$tmp/ls"; check "the other names are listed" $?
	stop
	grep -q "skipping the entry" "$tmp/server.err"; check "the skipped name is logged" $?
fi

# Refusals with a message and a non-zero status.
"$qf" "$tmp/nosuch.img" "$mnt" 2>"$tmp/err"; rc=$?
[ $rc -ne 0 ] && grep -q nosuch "$tmp/err"; check "missing image is refused" $?
head -c 1048576 /dev/zero >"$tmp/zero.img"
"$qf" "$tmp/zero.img" "$mnt" 2>"$tmp/err"; rc=$?
[ $rc -ne 0 ] && grep -q "cannot mount" "$tmp/err"; check "an image without a volume is refused" $?
mkimg "$img" 16 512 16 1
"$qf" -o time_offset=2000 "$img" "$mnt" 2>"$tmp/err"; rc=$?
[ $rc -ne 0 ] && grep -q "cannot mount" "$tmp/err"; check "bad options are refused" $?
"$qf" "$img" "$tmp/nodir" 2>"$tmp/err"; rc=$?
[ $rc -ne 0 ] && [ -s "$tmp/err" ]; check "a missing mount point is refused" $?
"$qf" 2>/dev/null; [ $? -eq 2 ]; check "usage error" $?

exit $fail
