#!/usr/bin/env bash
# The quarna8 shell's volume commands end to end: mount a mkfs.fat image,
# work on it with the file commands, unmount, and let mtools and fsck.fat
# judge the image; errors come in the shell's form.
set -u
q8=${Q8_BIN:-build/test}/quarna8
export TZ=UTC MTOOLS_SKIP_CHECK=1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
check() { # name, condition result
	if [ "$2" -ne 0 ]; then echo "FAIL: $1"; fail=1; else echo "ok: $1"; fi
}
for t in mkfs.fat mcopy mdir mtype fsck.fat; do
	command -v $t >/dev/null || { echo "SKIP: $t is not installed"; exit 77; }
done

img=$tmp/card.img
truncate -s 64M "$img"
mkfs.fat -F 32 -S 512 -s 1 "$img" >/dev/null
printf 'from the host\n' >"$tmp/in.txt"
mcopy -i "$img" "$tmp/in.txt" ::HOST.TXT

out=$("$q8" --no-modules -c "mount -t qfat -o symlink=1,tz=UTC host:$img /sdcard; cat /sdcard/HOST.TXT" 2>&1)
grep -qx 'from the host' <<<"$out"; check "cat reads a file written by mcopy" $?

"$q8" --no-modules >"$tmp/out" 2>&1 <<EOS
mount -t qfat -o symlink=1,tz=UTC host:$img /sdcard
mkdir -p /sdcard/a/b
cp host:$tmp/in.txt /sdcard/a/b/copy.txt
echo written by echo > /sdcard/a/echo.txt
mv /sdcard/a/echo.txt /sdcard/a/b
ln -s b/copy.txt /sdcard/a/link
truncate -s 100000 /sdcard/a/big.bin
truncate -s 10 /sdcard/a/big.bin
cp /sdcard/HOST.TXT host:$tmp/back.txt
ls -l /sdcard/a
stat /sdcard/a/b/copy.txt
df /sdcard
mount
sync
rm /sdcard/HOST.TXT
mkdir /sdcard/gone
rmdir /sdcard/gone
umount /sdcard
EOS
check "the command script succeeds" $?
grep -q 'link -> b/copy.txt' "$tmp/out"; check "ls -l shows the link target" $?
grep -Eq '^-rwx.* 10 .* big.bin$' "$tmp/out"; check "ls -l shows the truncated size" $?
grep -q 'Size: 14' "$tmp/out"; check "stat shows the size" $?
grep -Eq 'qfat +[0-9]+ +[0-9]+ +[0-9]+ +[0-9]+% /sdcard' "$tmp/out"; check "df shows the volume" $?
grep -q '/sdcard qfat rw,fs=vfat:32' "$tmp/out"; check "mount lists the volume with its options" $?
cmp -s "$tmp/back.txt" "$tmp/in.txt"; check "cp from the phone to the host" $?

fsck.fat -n "$img" >"$tmp/fsck" 2>&1; check "fsck.fat -n after umount" $?
[ "$(mtype -i "$img" ::/a/b/copy.txt)" = "from the host" ]; check "mtools reads the copy" $?
[ "$(mtype -i "$img" ::/a/b/echo.txt)" = "written by echo" ]; check "mtools reads the moved file" $?
! mdir -i "$img" ::/HOST.TXT >/dev/null 2>&1; check "the removed file is gone" $?
! mdir -i "$img" ::/gone >/dev/null 2>&1; check "the removed directory is gone" $?

out=$("$q8" --no-modules -c "mount -t qfat host:$img /sdcard; rmdir /sdcard/a; rm /sdcard/nosuch; umount /nowhere" 2>&1); rc=$?
grep -qx 'rmdir: /sdcard/a: Directory not empty' <<<"$out"; check "rmdir of a full directory" $?
grep -qx 'rm: /sdcard/nosuch: No such file or directory' <<<"$out"; check "rm of a missing file" $?
grep -qx 'umount: /nowhere: Invalid argument' <<<"$out"; check "umount of nothing" $?
[ $rc -ne 0 ]; check "failures give a non-zero status" $?
out=$("$q8" --no-modules -c "mount -t qfat -o time_offset=5000 host:$img /sdcard" 2>&1)
grep -qx 'mount: /sdcard: Invalid argument' <<<"$out"; check "bad mount options" $?
exit $fail
