#!/usr/bin/env bash
# The workload runner end to end: the comparison report of the game example,
# the same numbers on every run, the extension's trace events while a
# workload runs, every example running, and refused descriptions.
set -u
q8=${Q8_BIN:-build/test}/quarna8
src=${Q8_SRC:-.}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
check() { # name, condition result
	if [ "$2" -ne 0 ]; then echo "FAIL: $1"; fail=1; else echo "ok: $1"; fi
}

cd "$src" || exit 1

out=$("$q8" -c 'run examples/game.wl --seconds 10 --compare' 2>&1); rc=$?
echo "$out" | head -40
[ $rc -eq 0 ]; check "run --compare succeeds" $?
grep -q '10.000 s, TARN on vs TARN off' <<<"$out"; check "comparison header" $?
grep -Eq '^game_render +run ms +[0-9.]+ +[0-9.]+ +[0-9.]+' <<<"$out"; check "task run times in both columns" $?
grep -Eq '^ +done ms +[0-9.]+ +[0-9.]+ +[0-9.]+$' <<<"$out"; check "a completion time in both columns" $?
grep -Eq '^cpu7 +[0-9.]+ +[0-9.]+' <<<"$out"; check "per-CPU busy time" $?
grep -Eq '^policy0 +[0-9]+ kHz' <<<"$out"; check "frequency residency" $?
grep -Eq '^total +[0-9.]+ +[0-9.]+ +[0-9.]+$' <<<"$out"; check "total energy and its ratio" $?
grep -Eq '^wake-up +[0-9]+ +[0-9]+$' <<<"$out"; check "migrations by cause" $?

a=$("$q8" -c 'run examples/video_call.wl --seconds 2' 2>&1)
b=$("$q8" -c 'run examples/video_call.wl --seconds 2' 2>&1)
[ -n "$a" ] && [ "$a" = "$b" ]; check "the same file gives the same numbers" $?

out=$("$q8" -c 'echo 1 > /sys/kernel/tracing/events/tarn/enable; run examples/game.wl --seconds 1; cat /sys/kernel/tracing/trace' 2>&1)
grep -q 'tarn_select_task_rq: comm=' <<<"$out"; check "trace shows tarn_select_task_rq" $?
grep -q 'esg_req_freq: cpu=' <<<"$out"; check "trace shows esg_req_freq" $?

for f in examples/*.wl; do
	"$q8" -c "run $f --seconds 1" >/dev/null 2>&1; check "$f runs" $?
done

printf 'task a\n  run 5 parsecs\n' >"$tmp/bad.wl"
out=$("$q8" --no-modules -c "run $tmp/bad.wl" 2>&1); rc=$?
[ $rc -ne 0 ] && grep -q "line 2: run needs a duration" <<<"$out"; check "bad description refused with its line" $?
out=$("$q8" --no-modules -c "run $tmp/missing.wl" 2>&1); rc=$?
[ $rc -ne 0 ] && grep -q "No such file or directory" <<<"$out"; check "missing file refused" $?
"$q8" --no-modules -c "run examples/game.wl --seconds -1" >/dev/null 2>&1
[ $? -ne 0 ]; check "bad --seconds refused" $?

[ $fail -eq 0 ] && echo "run: all passed"
exit $fail
