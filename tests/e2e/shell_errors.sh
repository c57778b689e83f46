#!/usr/bin/env bash
# What a newcomer types wrong gets the error that names the fault and a
# non-zero status: one row per mistake (arguments, expected status, text).
# Then the tour (scripts/demo) prints the same bytes twice.
set -u
bin=${Q8_BIN:-build/test}
q8=$bin/quarna8
src=${Q8_SRC:-$(cd "$(dirname "$0")/../.." && pwd)}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
echo 'not a tree' >"$tmp/notdtb"
echo 'ls /' >"$tmp/script.q8"
printf '\xd0\x0d\xfe\xed\x00\x10\x00\x00' >"$tmp/shortdtb"

# status|expected text|arguments (a shell word list)
rows=(
	"2|--dtb $tmp/notdtb: not a flattened device tree|--dtb $tmp/notdtb -c ls"
	"2|--dtb $tmp/shortdtb: the tree says 1048576 bytes, the file has 8|--dtb $tmp/shortdtb -c ls"
	"2|--dtb $tmp/none: No such file or directory|--dtb $tmp/none -c ls"
	"2|both -c and the script file $tmp/script.q8 given|-c ls $tmp/script.q8"
	"1|ls: invalid option -- 'z'|--no-modules -c 'ls -z /'"
	"1|mkdir: invalid option -- 'q'|--no-modules -c 'mkdir -q /x'"
	"1|mount: host:$tmp/nonexist.img: No such file or directory|--no-modules -c 'mount -t qfat host:$tmp/nonexist.img /m'"
	"1|dd: host:$tmp/none: No such file or directory|--no-modules -c 'dd if=host:$tmp/none of=host:$tmp/out'"
	"1|dd: /dev/block/zram9: No such file or directory|--no-modules -c 'dd if=/dev/block/zram9 of=host:$tmp/out'"
	"1|quarna8: frobnicate: command not found|--no-modules -c frobnicate"
	"0|sleep DURATION: let virtual time pass|--no-modules -c help"
)
for row in "${rows[@]}"; do
	IFS='|' read -r want text args <<<"$row"
	out=$(eval "\"\$q8\" $args" 2>&1); rc=$?
	if [ "$rc" -ne "$want" ] || ! grep -qF -- "$text" <<<"$out"; then
		echo "FAIL: quarna8 $args: status $rc (want $want), output:"; echo "$out" | head -5; fail=1
	else
		echo "ok: quarna8 $args"
	fi
done

# help lists exactly the commands the shell dispatches on.
out=$("$q8" --no-modules -c 'help' 2>&1)
for c in cat echo ls tree dmesg sleep mount umount cp dd run bootinfo; do
	grep -q "^  $c\b" <<<"$out" || { echo "FAIL: help does not list $c"; fail=1; }
done

if command -v mkfs.fat >/dev/null && command -v fsck.fat >/dev/null; then
	"$src/scripts/demo" "$bin" >"$tmp/tour1" 2>&1; rc1=$?
	"$src/scripts/demo" "$bin" >"$tmp/tour2" 2>&1; rc2=$?
	if [ $rc1 -ne 0 ] || [ $rc2 -ne 0 ] || ! cmp -s "$tmp/tour1" "$tmp/tour2"; then
		echo "FAIL: the tour differs between two runs or failed ($rc1 $rc2)"; diff "$tmp/tour1" "$tmp/tour2" | head; fail=1
	else
		echo "ok: the tour prints the same bytes twice ($(wc -l <"$tmp/tour1") lines)"
	fi
	grep -q "fsck.fat: card.img is clean" "$tmp/tour1" || { echo "FAIL: the tour's card is not clean"; fail=1; }
	grep -q "Kernel panic - not syncing: demo crash" "$tmp/tour1" || { echo "FAIL: the tour's crash record is missing"; fail=1; }
fi
exit $fail
