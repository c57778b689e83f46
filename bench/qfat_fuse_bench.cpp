// qfat end to end against its peers and its limit, each as a ratio in the
// same run:
// - through FUSE: sequential write and read of 256 MiB, and create, stat
//   and unlink of 10,000 4 KiB files, by qfat-fuse against fusefat -o rw+
//   on the same kind of image in /dev/shm;
// - the same three through FUSE on exFAT images (mkfs.exfat), qfat-fuse
//   against exfat-fuse;
// - in-process: the same 256 MiB written and read through the phone's VFS
//   call layer against copying the bytes of an image file (the limit), and
//   against mcopy writing the same file into an image.
// A write through FUSE is timed up to when its server, unmounted, lets go
// of the image (fuser), for every server alike; the exit that follows (the
// host freeing a server's memory) is not timed.
// A FUSE pair is left out, with a message, where /dev/fuse cannot be
// used or its peer is missing; everything is left out while qfat has no
// file I/O in this build. Each case runs three times, the repetitions of
// all cases interleaved at random, and its median stands for it (a shared
// host's load moves single runs by half); fusefat's small-file case, about
// two and a half minutes, runs once.
#include "bench_util.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <linux/fs.h>
#include <sim/boot.h>
#include <sim/vfs.h>

namespace {

constexpr size_t big = 256u << 20;
constexpr size_t chunk = 1u << 20;
constexpr int small_files = 10000;
const std::string shm = "/dev/shm/qfat-bench";

int sh(const std::string &cmd)
{
	int st = system((cmd + " >/dev/null 2>&1").c_str());
	return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string tool_dir()
{
	char buf[PATH_MAX];
	ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
	std::string p(buf, n > 0 ? (size_t)n : 0);
	p = p.substr(0, p.rfind('/'));
	return p.substr(0, p.rfind('/')); /* bench/ sits in the build directory */
}

bool mkimg(const std::string &img, unsigned mb)
{
	return sh("rm -f " + img + " && truncate -s " + std::to_string(mb) + "M " + img + " && mkfs.fat -F 32 " + img) ==
	       0;
}

bool mkimg_exfat(const std::string &img, unsigned mb)
{
	return sh("rm -f " + img + " && truncate -s " + std::to_string(mb) + "M " + img + " && mkfs.exfat " + img) == 0;
}

/* Kinds: "qfat-fuse" and "fusefat" on FAT32, "qfat-fuse-exfat" and
 * "exfat-fuse" on exFAT. */
bool is_exfat(const std::string &kind)
{
	return kind.find("exfat") != std::string::npos;
}

/* A loop device over img ("" when none could be had): exfat-fuse serves
 * block devices only. */
std::string loop_attach(const std::string &img)
{
	FILE *p = popen(("losetup -f --show " + img + " 2>/dev/null").c_str(), "r");
	if (!p)
		return "";
	char buf[256] = {};
	bool ok = fgets(buf, sizeof(buf), p) != nullptr;
	pclose(p);
	std::string dev = ok ? buf : "";
	while (!dev.empty() && (dev.back() == '\n' || dev.back() == ' '))
		dev.pop_back();
	return dev;
}

/* Starts the kind's server on img at dir (a child); its pid. */
pid_t serve(const std::string &kind, const std::string &img, const std::string &dir)
{
	pid_t pid = fork();
	if (pid == 0) {
		int nul = open("/dev/null", O_RDWR);
		dup2(nul, 1);
		dup2(nul, 2);
		if (kind.rfind("qfat-fuse", 0) == 0)
			execl((tool_dir() + "/qfat-fuse").c_str(), "qfat-fuse", "-f", img.c_str(), dir.c_str(),
			      (char *)nullptr);
		else if (kind == "exfat-fuse") /* daemonizes: down() waits for the image to be let go */
			execlp("mount.exfat-fuse", "mount.exfat-fuse", img.c_str(), dir.c_str(), (char *)nullptr);
		else
			execlp("fusefat", "fusefat", "-f", "-o", "rw+", img.c_str(), dir.c_str(), (char *)nullptr);
		_exit(127);
	}
	return pid;
}

/* A FUSE server of one kind on its own image, mounted at dir. */
struct fuse_mount {
	std::string kind, img, dir;
	pid_t pid = -1;
	std::string loop; /* exfat-fuse's device over img */

	bool up(bool fresh = true)
	{
		if (fresh && !(is_exfat(kind) ? mkimg_exfat(img, 600) : mkimg(img, 600)))
			return false;
		sh("mkdir -p " + dir);
		if (kind == "exfat-fuse" && (loop = loop_attach(img)).empty())
			return false;
		pid = serve(kind, loop.empty() ? img : loop, dir);
		for (int i = 0; i < 400; i++) {
			if (sh("mountpoint -q " + dir) == 0)
				return true;
			usleep(25000);
		}
		return false;
	}
	/* Unmounts; returns once the server has let go of its image (or
	 * device), the moment its last bytes are there for the next user:
	 * the same for every kind. What a server does after that (the host
	 * tearing down its memory as it exits) is left to reap(). */
	void unmount()
	{
		sh("fusermount3 -u " + dir);
		std::string held = loop.empty() ? img : loop;
		for (int i = 0; i < 2000 && sh("fuser -s " + held) == 0; i++)
			usleep(5000);
	}
	void reap()
	{
		if (pid > 0)
			waitpid(pid, nullptr, 0);
		pid = -1;
		if (!loop.empty())
			sh("losetup -d " + loop);
		loop.clear();
	}
	void down()
	{
		unmount();
		reap();
	}
};

void write_big(const std::string &path, benchmark::State &state)
{
	std::vector<char> buf(chunk, 'q');
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (fd < 0)
		return state.SkipWithError(("open " + path + ": " + strerror(errno)).c_str());
	for (size_t done = 0; done < big; done += chunk)
		if (write(fd, buf.data(), chunk) != (ssize_t)chunk)
			return state.SkipWithError("short write"), void(close(fd));
	fsync(fd);
	close(fd);
}

void read_big(const std::string &path, benchmark::State &state)
{
	std::vector<char> buf(chunk);
	int fd = open(path.c_str(), O_RDONLY);
	if (fd < 0)
		return state.SkipWithError(("open " + path + ": " + strerror(errno)).c_str());
	size_t total = 0;
	ssize_t n;
	while ((n = read(fd, buf.data(), chunk)) > 0)
		total += (size_t)n;
	close(fd);
	if (total != big)
		state.SkipWithError("short read");
}

void small_cycle(const std::string &dir, benchmark::State &state)
{
	std::vector<char> buf(4096, 's');
	for (int d = 0; d < 100; d++)
		mkdir((dir + "/d" + std::to_string(d)).c_str(), 0755);
	auto name = [&](int i) { return dir + "/d" + std::to_string(i % 100) + "/f" + std::to_string(i); };
	for (int i = 0; i < small_files; i++) {
		int fd = open(name(i).c_str(), O_WRONLY | O_CREAT, 0644);
		if (fd < 0 || write(fd, buf.data(), buf.size()) != 4096)
			return state.SkipWithError("create failed");
		close(fd);
	}
	struct stat st;
	for (int i = 0; i < small_files; i++)
		if (stat(name(i).c_str(), &st))
			return state.SkipWithError("stat failed");
	for (int i = 0; i < small_files; i++)
		if (unlink(name(i).c_str()))
			return state.SkipWithError("unlink failed");
}

void BM_fuse_seq_write(benchmark::State &state, const char *kind)
{
	fuse_mount m{kind, shm + "-" + kind + ".img", shm + "-" + kind + ".mnt"};
	for (auto _ : state) {
		/* As for the other cases, the server's start is not timed; its
		 * unmount is, up to when it lets go of the image, since that is
		 * when its last bytes are in the image. */
		state.PauseTiming();
		if (!m.up())
			return state.SkipWithError("the FUSE server did not come up");
		state.ResumeTiming();
		write_big(m.dir + "/big.bin", state);
		m.unmount();
		state.PauseTiming();
		m.reap();
		state.ResumeTiming();
	}
	state.SetBytesProcessed((int64_t)(big * state.iterations()));
}

void BM_fuse_seq_read(benchmark::State &state, const char *kind)
{
	fuse_mount m{kind, shm + "-" + kind + ".img", shm + "-" + kind + ".mnt"};
	if (!m.up())
		return state.SkipWithError("the FUSE server did not come up");
	write_big(m.dir + "/big.bin", state);
	m.down();
	for (auto _ : state) {
		state.PauseTiming();
		/* Remount (without a fresh image) so nothing is cached. */
		if (!m.up(false))
			return state.SkipWithError("the FUSE server did not come back");
		state.ResumeTiming();
		read_big(m.dir + "/big.bin", state);
		state.PauseTiming();
		m.down();
		state.ResumeTiming();
	}
	state.SetBytesProcessed((int64_t)(big * state.iterations()));
}

void BM_fuse_small_files(benchmark::State &state, const char *kind)
{
	fuse_mount m{kind, shm + "-" + kind + ".img", shm + "-" + kind + ".mnt"};
	for (auto _ : state) {
		state.PauseTiming();
		if (!m.up())
			return state.SkipWithError("the FUSE server did not come up");
		state.ResumeTiming();
		small_cycle(m.dir, state);
		state.PauseTiming();
		m.down();
		state.ResumeTiming();
	}
}

/* One write, fsync and read back of big through the phone's VFS; false on a short write. */
bool inproc_write_read(std::vector<char> &buf)
{
	int fd = sim::fs_open("/b/big.bin", O_RDWR | O_CREAT, 0644);
	for (size_t done = 0; done < big; done += chunk)
		if (sim::fs_write(fd, buf.data(), chunk) != (long)chunk)
			return false;
	sim::fs_fsync(fd);
	sim::fs_lseek(fd, 0, SEEK_SET);
	while (sim::fs_read(fd, buf.data(), chunk) > 0) {
	}
	sim::fs_close(fd);
	return true;
}

/*
 * In-process: the phone's VFS calls on a mounted image. The phone's RAM is
 * host memory that the host maps on first touch; a phone's is resident, so
 * one untimed pass first touches what the page cache will use.
 */
void BM_inproc_qfat_write_read(benchmark::State &state)
{
	std::string img = shm + "-inproc.img";
	std::vector<char> buf(chunk, 'i');
	bool warm = false;
	for (auto _ : state) {
		state.PauseTiming();
		for (int pass = warm ? 1 : 0; pass < 2; pass++) {
			mkimg(img, 600);
			if (sim::vfs_mount_image("qfat", img, "/b", 0, ""))
				return state.SkipWithError("mount failed");
			if (pass == 1)
				state.ResumeTiming();
			if (!inproc_write_read(buf))
				return state.SkipWithError("short write");
			sim::vfs_umount_image("/b");
			if (pass == 0)
				warm = true;
		}
	}
	state.SetBytesProcessed((int64_t)(2 * big * state.iterations()));
}

/* Linearity: writing n bytes (and fsync) through the phone's VFS, for n of
 * 256 MiB and 1 GiB; the ratio of the two shows any cost that grows with
 * the file or the cache. Each size has an untimed first pass, so both
 * measure pages the host has already mapped (see above): the phone's RAM,
 * and the image's storage, since the timed pass formats the same file
 * again rather than a new sparse one. */
void BM_inproc_qfat_write(benchmark::State &state, int mb)
{
	size_t n = (size_t)mb << 20;
	std::string img = shm + "-lin.img";
	std::vector<char> buf(chunk, 'l');
	for (auto _ : state) {
		state.PauseTiming();
		for (int pass = 0; pass < 2; pass++) {
			if (pass == 0)
				mkimg(img, (unsigned)(n >> 20) + 200);
			else if (sh("mkfs.fat -F 32 " + img))
				return state.SkipWithError("mkfs.fat failed");
			if (sim::vfs_mount_image("qfat", img, "/l", 0, ""))
				return state.SkipWithError("mount failed");
			if (pass == 1)
				state.ResumeTiming();
			int fd = sim::fs_open("/l/big.bin", O_RDWR | O_CREAT, 0644);
			for (size_t done = 0; done < n; done += chunk)
				if (sim::fs_write(fd, buf.data(), chunk) != (long)chunk)
					return state.SkipWithError("short write");
			sim::fs_fsync(fd);
			sim::fs_close(fd);
			if (pass == 1)
				state.PauseTiming();
			sim::vfs_umount_image("/l");
		}
		unlink(img.c_str());
		state.ResumeTiming();
	}
	state.SetBytesProcessed((int64_t)(n * state.iterations()));
}

/* The limit: the same bytes written into and read back from an image file. */
void BM_raw_image_copy(benchmark::State &state)
{
	std::string img = shm + "-raw.img";
	std::vector<char> buf(chunk, 'r');
	for (auto _ : state) {
		state.PauseTiming();
		mkimg(img, 600);
		state.ResumeTiming();
		int fd = open(img.c_str(), O_RDWR);
		for (size_t done = 0; done < big; done += chunk)
			if (pwrite(fd, buf.data(), chunk, (off_t)(done + (64u << 20))) != (ssize_t)chunk)
				return state.SkipWithError("short write");
		fsync(fd);
		for (size_t done = 0; done < big; done += chunk)
			if (pread(fd, buf.data(), chunk, (off_t)(done + (64u << 20))) != (ssize_t)chunk)
				return state.SkipWithError("short read");
		close(fd);
	}
	state.SetBytesProcessed((int64_t)(2 * big * state.iterations()));
}

/* mcopy writing the same file into an image and reading it back out. */
void BM_mcopy_write_read(benchmark::State &state)
{
	std::string img = shm + "-mcopy.img", src = shm + "-mcopy.src", out = shm + "-mcopy.out";
	sh("truncate -s " + std::to_string(big) + " " + src);
	for (auto _ : state) {
		state.PauseTiming();
		mkimg(img, 600);
		state.ResumeTiming();
		if (sh("mcopy -i " + img + " " + src + " ::BIG.BIN") || sh("mcopy -n -i " + img + " ::BIG.BIN " + out))
			return state.SkipWithError("mcopy failed");
	}
	state.SetBytesProcessed((int64_t)(2 * big * state.iterations()));
	sh("rm -f " + src + " " + out);
}

/* Why qfat cannot be measured here, or "". */
std::string qfat_unusable()
{
	if (!get_fs_type("qfat"))
		return "no qfat file-system type";
	std::string img = shm + "-probe.img";
	if (!mkimg(img, 64) || sim::vfs_mount_image("qfat", img, "/p", 0, ""))
		return "a fresh image does not mount";
	int fd = sim::fs_open("/p/x", O_RDWR | O_CREAT, 0644);
	char c = 'x';
	bool ok = fd >= 0 && sim::fs_pwrite(fd, &c, 1, 0) == 1 && sim::fs_pread(fd, &c, 1, 0) == 1;
	if (fd >= 0)
		sim::fs_close(fd);
	sim::vfs_umount_image("/p");
	unlink(img.c_str());
	return ok ? "" : "qfat has no file I/O in this build";
}

std::string fuse_unusable(const char *peer)
{
	int fd = open("/dev/fuse", O_RDWR);
	if (fd < 0)
		return std::string("/dev/fuse: ") + strerror(errno);
	close(fd);
	if (sh(std::string("command -v ") + peer) || sh("command -v fusermount3") || sh("command -v fuser"))
		return std::string(peer) + ", fuser or fusermount3 is not installed";
	if (std::string(peer) == "mount.exfat-fuse" && sh("test -w /dev/loop-control"))
		return "no loop devices for exfat-fuse";
	if (access((tool_dir() + "/qfat-fuse").c_str(), X_OK))
		return "qfat-fuse is not built";
	return "";
}

constexpr int repetitions = 3;

/* The reported name of a registered case: its median's, or its single run's. */
std::string run_name(const std::string &name, bool repeated)
{
	return name + "/iterations:1" + (repeated ? "/repeats:" + std::to_string(repetitions) : "") + "/real_time";
}

/* One case, repeated unless it is fusefat's small-file run. */
template <typename... Args> void register_case(const std::string &name, bool repeated, Args &&...args)
{
	auto *b = benchmark::RegisterBenchmark(name.c_str(), std::forward<Args>(args)...)
			  ->Iterations(1)
			  ->Unit(benchmark::kMillisecond)
			  ->UseRealTime();
	if (repeated)
		b->Repetitions(repetitions)->ReportAggregatesOnly();
}

} // namespace

int main(int argc, char **argv)
{
	sim::boot_config cfg;
	cfg.load_modules = false;
	if (sim::boot(cfg))
		return 1;
	bench::initialize_interleaved(argc, argv);
	std::string why = qfat_unusable();
	if (!why.empty()) {
		std::printf("qfat end-to-end benchmarks skipped: %s\n", why.c_str());
		return 0;
	}
	std::string fuse_why = fuse_unusable("fusefat"), exfat_why = fuse_unusable("mount.exfat-fuse");
	std::vector<const char *> kinds;
	if (fuse_why.empty())
		kinds.insert(kinds.end(), {"qfat-fuse", "fusefat"});
	else
		std::printf("FAT FUSE benchmarks skipped: %s\n", fuse_why.c_str());
	if (exfat_why.empty())
		kinds.insert(kinds.end(), {"qfat-fuse-exfat", "exfat-fuse"});
	else
		std::printf("exFAT FUSE benchmarks skipped: %s\n", exfat_why.c_str());
	for (const char *kind : kinds) {
		std::string k = kind;
		register_case("fuse_seq_write/" + k, true, BM_fuse_seq_write, kind);
		register_case("fuse_seq_read/" + k, true, BM_fuse_seq_read, kind);
		register_case("fuse_small_files/" + k, k != "fusefat", BM_fuse_small_files, kind);
	}
	benchmark::RegisterBenchmark("inproc_qfat_write_read", BM_inproc_qfat_write_read)
		->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(repetitions)->ReportAggregatesOnly();
	for (int mb : {256, 1024})
		register_case("inproc_qfat_write/" + std::to_string(mb), true, BM_inproc_qfat_write, mb);
	benchmark::RegisterBenchmark("raw_image_copy", BM_raw_image_copy)
		->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(repetitions)->ReportAggregatesOnly();
	benchmark::RegisterBenchmark("mcopy_write_read", BM_mcopy_write_read)
		->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(repetitions)->ReportAggregatesOnly();
	bench::ratio_reporter rep;
	benchmark::RunSpecifiedBenchmarks(&rep);
	auto ratio = [&](const char *what, const std::string &a, const std::string &b, const char *goal = "") {
		bench::print_ratio(rep, what, a.c_str(), b.c_str(), goal);
	};
	const std::string twice = "/iterations:2/repeats:" + std::to_string(repetitions) + "/real_time";
	ratio("seq write 256 MiB: qfat-fuse / fusefat", run_name("fuse_seq_write/qfat-fuse", true),
	      run_name("fuse_seq_write/fusefat", true), "<= 0.2x");
	ratio("seq read 256 MiB: qfat-fuse / fusefat", run_name("fuse_seq_read/qfat-fuse", true),
	      run_name("fuse_seq_read/fusefat", true));
	ratio("10,000 x 4 KiB create/stat/unlink: qfat-fuse / fusefat", run_name("fuse_small_files/qfat-fuse", true),
	      run_name("fuse_small_files/fusefat", false));
	ratio("exFAT seq write 256 MiB: qfat-fuse / exfat-fuse", run_name("fuse_seq_write/qfat-fuse-exfat", true),
	      run_name("fuse_seq_write/exfat-fuse", true), "<= 0.5x");
	ratio("exFAT seq read 256 MiB: qfat-fuse / exfat-fuse", run_name("fuse_seq_read/qfat-fuse-exfat", true),
	      run_name("fuse_seq_read/exfat-fuse", true), "<= 1.0x");
	ratio("exFAT 10,000 x 4 KiB create/stat/unlink: qfat-fuse / exfat-fuse",
	      run_name("fuse_small_files/qfat-fuse-exfat", true), run_name("fuse_small_files/exfat-fuse", true),
	      "<= 0.67x");
	ratio("in-process qfat / raw image copy (the limit)", "inproc_qfat_write_read" + twice, "raw_image_copy" + twice);
	ratio("in-process qfat / mcopy", "inproc_qfat_write_read" + twice, "mcopy_write_read" + twice, "<= 1.5x");
	ratio("in-process write 1 GiB / 256 MiB (linear: 4)", run_name("inproc_qfat_write/1024", true),
	      run_name("inproc_qfat_write/256", true), "<= 4.5x");
	sh("rm -rf " + shm + "-*");
	return 0;
}
