#!/usr/bin/env bash
# The quarna8 shell end to end: boot log, node reads and writes, error form
# and exit status, host files, virtual time, and resuming after a warm reset.
set -u
q8=${Q8_BIN:-build/test}/quarna8
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
check() { # name, condition result
	if [ "$2" -ne 0 ]; then echo "FAIL: $1"; fail=1; else echo "ok: $1"; fi
}

out=$("$q8" --no-modules -c 'dmesg' 2>&1)
grep -q 'Kernel command line:' <<<"$out"; check "boot log shows the command line" $?
grep -q 'initcall level late sync' <<<"$out"; check "boot log shows the initcall levels" $?

out=$("$q8" --no-modules --cmdline 'q8test=1' -c 'dmesg' 2>&1)
grep -q 'Kernel command line: q8test=1' <<<"$out"; check "--cmdline replaces bootargs" $?

out=$("$q8" --no-modules -c 'cat /sys/kernel/nonexistent' 2>&1); rc=$?
grep -qx 'cat: /sys/kernel/nonexistent: No such file or directory' <<<"$out"; check "error in shell form" $?
[ $rc -ne 0 ]; check "failed command gives non-zero status" $?

"$q8" --no-modules -c 'ls /sys; ls -l /proc' >/dev/null 2>&1; check "ls succeeds" $?

echo hello >"$tmp/in.txt"
out=$("$q8" --no-modules -c "cat host:$tmp/in.txt; echo -n written > host:$tmp/out.txt" 2>&1)
grep -qx hello <<<"$out"; check "host file read" $?
[ "$(cat "$tmp/out.txt")" = written ]; check "host file written by echo" $?

printf 'sleep 250ms\nsleep 1s\ndmesg\n' >"$tmp/script.q8"
"$q8" --no-modules "$tmp/script.q8" >/dev/null 2>&1; check "script file runs" $?
"$q8" --no-modules -c 'sleep 3parsecs' >/dev/null 2>&1
[ $? -ne 0 ]; check "bad duration refused" $?

out=$(printf 'echo one\nexit 3\necho two\n' | "$q8" --no-modules 2>&1); rc=$?
grep -qx one <<<"$out" && ! grep -q two <<<"$out"; check "stdin commands stop at exit" $?
[ $rc -eq 3 ]; check "exit status passed through" $?

out=$("$q8" --no-modules -c 'echo before; reboot; echo after' 2>&1)
[ "$(grep -c before <<<"$out")" -eq 1 ] && grep -q after <<<"$out"; check "script resumes after reboot" $?

"$q8" --no-modules -c 'panic from the test' >/dev/null 2>&1; rc=$?
[ $rc -eq 42 ]; check "panic halts with the panic status" $?

[ $fail -eq 0 ] && echo "shell: all passed"
exit $fail
