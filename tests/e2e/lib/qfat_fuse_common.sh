# Shared by the qfat-fuse end-to-end scripts (sourced, not run): a scratch
# directory with a mount point, cleanup at exit, result lines, and the
# server started in the foreground in the background.
bin=${Q8_BIN:-build/test}
qf=$bin/qfat-fuse
tmp=$(mktemp -d)
mnt=$tmp/mnt
mkdir -p "$mnt"
pid=
cleanup() {
	mountpoint -q "$mnt" 2>/dev/null && fusermount3 -u -z "$mnt" 2>/dev/null
	[ -n "$pid" ] && kill -9 "$pid" 2>/dev/null
	declare -F cleanup_extra >/dev/null && cleanup_extra
	rm -rf "$tmp"
}
trap cleanup EXIT
fail=0
check() { # name, condition result
	if [ "$2" -ne 0 ]; then echo "FAIL: $1"; fail=1; else echo "ok: $1"; fi
}
skip() { echo "SKIP: $*"; exit 77; }
need_tools() { # skips unless every named host tool is installed
	local t
	for t in "$@"; do
		command -v "$t" >/dev/null || skip "$t is not installed"
	done
}

# Waits (bounded, 60 s: a sanitizer build booting on a loaded host is slow)
# until the mount is up; 1, with the server's messages, when it never came up.
start_server() { # image, [qfat-fuse arguments...]
	local img=$1
	shift
	"$qf" -f "$@" "$img" "$mnt" 2>"$tmp/server.err" &
	pid=$!
	for _ in $(seq 1200); do
		mountpoint -q "$mnt" && return 0
		kill -0 "$pid" 2>/dev/null || break
		sleep 0.05
	done
	sed 's/^/server: /' "$tmp/server.err"
	return 1
}
start() { start_server "$@"; }
# Unmounts and waits for the server's own unmount (destroy) to finish.
stop() {
	if ! fusermount3 -u "$mnt"; then
		echo "stop: fusermount3 -u failed"
		return 1
	fi
	wait "$pid"
	local rc=$?
	pid=
	[ $rc -eq 0 ] || { echo "stop: the server exited with $rc"; sed 's/^/server: /' "$tmp/server.err" | tail -40; }
	# Every reference the server took to an inode is dropped by its unmount.
	if [ $rc -eq 0 ] && grep -q "Busy inodes after unmount" "$tmp/server.err"; then
		echo "stop: the server's unmount found inodes still in use"
		rc=1
	fi
	return $rc
}
# After a probe's start failed: skips where /dev/fuse cannot be used here,
# fails otherwise.
probe_failed() {
	grep -qE "qfat-fuse: (/dev/fuse: |.*cannot mount \(is /dev/fuse usable\?\)|cannot start a FUSE session)" "$tmp/server.err" &&
		skip "/dev/fuse is present but cannot be used here"
	echo "FAIL: qfat-fuse did not come up"; exit 1
}
# Skips when this machine cannot mount through FUSE at all; fails when
# qfat-fuse itself does not come up on a fresh FAT16 image.
probe_fuse() {
	[ -c /dev/fuse ] || skip "/dev/fuse is absent (a container without FUSE)"
	truncate -s 16M "$tmp/probe.img"; mkfs.fat -F 16 "$tmp/probe.img" >/dev/null
	start "$tmp/probe.img" || probe_failed
}
