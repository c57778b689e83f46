#!/usr/bin/env bash
# qfat-fuse keeps what it accepted: files copied in and closed are on the
# image byte for byte after `sync` and a kill -9 of the server (FAT by
# mcopy, exFAT by a second mount), a file still open reaches the image
# through the periodic write-back, fsck is clean afterwards; and a server
# whose phone has 128 MiB of RAM takes a 256 MiB file (clean pages
# reclaimed, dirty pages throttled) with its peak memory within the phone's
# RAM and a fixed allowance. Skips (77) only where a host tool is missing
# or /dev/fuse cannot be used.
set -u
. "$(dirname "$0")/lib/qfat_fuse_common.sh"
export TZ=UTC MTOOLS_SKIP_CHECK=1

need_tools fusermount3 mkfs.fat mcopy fsck.fat mkfs.exfat fsck.exfat

kill_server() {
	kill -9 "$pid"; wait "$pid" 2>/dev/null; pid=
	fusermount3 -u -z "$mnt" 2>/dev/null
}

probe_fuse
stop

src=$tmp/src
mkdir -p "$src"
head -c 3000000 /dev/urandom >"$src/big.bin"
head -c 200001 /dev/urandom >"$src/mid.bin"
printf x >"$src/one.txt"

# Copied, synced, server killed: every file whole on the image.
for fmt in fat32 exfat; do
	img=$tmp/$fmt.img
	rm -f "$img"; truncate -s 64M "$img"
	if [ $fmt = fat32 ]; then mkfs.fat -F 32 "$img" >/dev/null; else mkfs.exfat "$img" >/dev/null; fi
	start "$img"; check "$fmt: mount" $?
	mkdir "$mnt/dir"
	cp "$src/big.bin" "$mnt/dir/"; cp "$src/mid.bin" "$mnt/"; cp "$src/one.txt" "$mnt/"
	sync
	kill_server
	if [ $fmt = fat32 ]; then
		fsck.fat -n "$img" >"$tmp/fsck" 2>&1; check "$fmt: fsck.fat -n clean after the kill" $?
		out=$tmp/out.$fmt; mkdir -p "$out"
		mcopy -n -i "$img" ::/dir/big.bin ::/mid.bin ::/one.txt "$out/" 2>/dev/null
	else
		fsck.exfat -n "$img" >"$tmp/fsck" 2>&1; check "$fmt: fsck.exfat -n clean after the kill" $?
		out=$mnt
		start "$img" -o ro; check "$fmt: remount" $?
	fi
	for f in big.bin mid.bin one.txt; do
		got=$out/$f; [ $f = big.bin ] && got=$out/dir/$f
		[ $fmt = fat32 ] && got=$out/$f
		cmp -s "$got" "$src/$f"; check "$fmt: $f byte-exact after the kill" $?
	done
	[ $fmt = exfat ] && stop
done

# A file kept open: the periodic write-back puts it on the image (its
# pages expire after 30 s, the flusher runs every 5 s).
img=$tmp/open.img
rm -f "$img"; truncate -s 32M "$img"; mkfs.fat -F 16 "$img" >/dev/null
start "$img"; check "open file: mount" $?
exec 3>"$mnt/open.bin"
cat "$src/mid.bin" >&3
sleep 40
kill_server
exec 3>&-
fsck.fat -n "$img" >"$tmp/fsck" 2>&1; check "open file: fsck.fat -n clean" $?
mcopy -n -i "$img" ::/open.bin "$tmp/open.bin" 2>/dev/null
cmp -s "$tmp/open.bin" "$src/mid.bin"; check "open file: written back while open" $?

# Twice the phone's RAM through one file.
img=$tmp/mem.img
rm -f "$img"; truncate -s 400M "$img"; mkfs.fat -F 32 "$img" >/dev/null
start "$img" --mem 128M; check "memory: mount with 128 MiB of RAM" $?
head -c 1048576 /dev/urandom >"$tmp/chunk"
for _ in $(seq 256); do cat "$tmp/chunk"; done >"$mnt/huge.bin" 2>"$tmp/cp.err"
check "memory: a 256 MiB file is written" $?
hwm=$(awk '/^VmHWM:/ {print $2}' /proc/$pid/status)
cmp -s <(tail -c 1048576 "$mnt/huge.bin") "$tmp/chunk"; check "memory: its last MiB reads back" $?
rm "$mnt/huge.bin"; check "memory: removed" $?
stop; check "memory: clean unmount" $?
# The RAM arena plus the server's own heap (and the sanitizers' when built with them).
echo "peak resident: ${hwm} KiB"
[ -n "$hwm" ] && [ "$hwm" -lt $(((128 + 384) * 1024)) ]; check "memory: peak resident within RAM + 384 MiB" $?
fsck.fat -n "$img" >"$tmp/fsck" 2>&1; check "memory: fsck.fat -n clean" $?

# An error switches the volume read-only: the host sees it (EROFS for new
# writes and creates, the message on the server's standard error), and a
# file written before it, still open then, is on the image whole.
img=$tmp/ro.img
rm -f "$img"; truncate -s 16M "$img"; mkfs.fat -F 16 "$img" >/dev/null
printf 'damaged' >"$tmp/bad.txt"
mcopy -i "$img" "$tmp/bad.txt" ::/BAD.TXT
le16() { od -An -tu2 -j "$2" -N2 "$1" | tr -d ' '; }
root=$(( ($(le16 "$img" 14) + $(od -An -tu1 -j 16 -N1 "$img" | tr -d ' ') * $(le16 "$img" 22)) * $(le16 "$img" 11) ))
printf '\xf0\xff' | dd of="$img" bs=1 seek=$((root + 26)) conv=notrunc status=none # start past the last cluster
start "$img"; check "read-only switch: mount" $?
exec 3>"$mnt/kept.bin"
cat "$src/mid.bin" >&3
cmp -s "$mnt/kept.bin" "$src/mid.bin"; check "read-only switch: written file reads back" $?
cat "$mnt/BAD.TXT" >/dev/null 2>&1; [ $? -ne 0 ]; check "read-only switch: the damaged file gives an error" $?
err=$(cp "$src/one.txt" "$mnt/new.txt" 2>&1); echo "$err" | grep -q "Read-only file system"
check "read-only switch: a create fails with EROFS" $?
err=$( (printf more >>"$mnt/kept.bin") 2>&1); echo "$err" | grep -q "Read-only file system"
check "read-only switch: a write fails with EROFS" $?
exec 3>&-
stop; check "read-only switch: unmount" $?
grep -q "Filesystem has been set read-only" "$tmp/server.err"; check "read-only switch: the message on standard error" $?
mcopy -n -i "$img" ::/kept.bin "$tmp/kept.bin" 2>/dev/null
cmp -s "$tmp/kept.bin" "$src/mid.bin"; check "read-only switch: the file written before it is on the image" $?
fsck.fat -n "$img" >"$tmp/fsck" 2>&1
! grep -qi "kept.bin" "$tmp/fsck"; check "read-only switch: fsck finds nothing wrong with it" $?

# FAT stores local time: without tz= or time_offset= the host's offset is
# taken (here UTC+5:30), so a file made now shows the host's local time.
img=$tmp/tz.img
rm -f "$img"; truncate -s 16M "$img"; mkfs.fat -F 16 "$img" >/dev/null
TZ=IST-5:30 start "$img"; check "time zone: mount" $?
printf x >"$mnt/t.txt"; made=$(date +%s)
stop; check "time zone: unmount" $?
stamp=$(mdir -i "$img" ::/T.TXT 2>/dev/null | awk 'toupper($1) == "T" && toupper($2) == "TXT" {print $4, $5}')
stored=$(date -u -d "$stamp" +%s 2>/dev/null || echo 0)
diff=$((stored - made - 19800)); diff=${diff#-}
[ "$diff" -le 120 ]; check "time zone: the stored time is the host's local time ($stamp)" $?

exit $fail
