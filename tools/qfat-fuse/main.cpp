// qfat-fuse: boots a minimal phone, mounts an image as "qfat" and serves it
// through FUSE until fusermount3 -u. Every request runs with the caller's
// credentials through the phone's VFS call layer; node ids are the phone's
// inode numbers, each lookup holds one inode reference until it is
// forgotten; the host kernel keeps attributes briefly and positive entries
// longer, never negative entries (names are case-insensitive), and file
// I/O is direct, so the phone's own page cache is what runs. The phone's
// clock follows the host's monotonic clock between requests (and while
// idle), so timers and the periodic write-back run on their intervals;
// closing a file opened for writing writes its data and entry to the image.
#define FUSE_USE_VERSION 35
#include <fuse_lowlevel.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <poll.h>
#include <map>
#include <pthread.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

#include <sim/block.h>
#include <sim/boot.h>
#include <sim/mm.h>
#include <sim/printk.h>
#include <sim/time.h>
#include <sim/vfs.h>

#include <linux/fs.h>
#include <linux/kernel.h>

namespace {

constexpr const char mount_dir[] = "/mnt/qfat";

/* A name the host was handed for a node: its directory and spelling. */
struct spelling {
	fuse_ino_t parent;
	std::string name;
	bool operator==(const spelling &) const = default;
};

struct node {
	sim::fs_handle *h;
	struct inode *inode;
	u64 nlookup;
	/* Every spelling the host holds an entry for, or once held (names
	 * are case-insensitive, so "abc" and "ABC" are two host entries of
	 * one node): the ones to drop when the name goes or moves. */
	std::vector<spelling> names;
};

struct dir_handle {
	int fd;
	std::vector<sim::fs_dirent> ents;
};

/*
 * Seconds the host kernel keeps attributes, and positive entries: the
 * phone is the image's only writer while mounted. An entry is kept longer
 * (a lookup saved on every later use of a name) because the server drops
 * the host's other spellings of a name itself when the name is removed or
 * moved (see drop_spellings). Negative entries are never kept: "ABC" may
 * exist once "abc" is created.
 */
constexpr double cache_timeout = 1.0;
constexpr double entry_timeout = 10.0;

/* Nodes with more than one recorded spelling: while there are none, a
 * removal or move leaves no other host entry to drop. */
size_t aliased_nodes;

std::map<fuse_ino_t, node> nodes;
u64 root_kino;
std::set<int> writable_fds; /* flushed on close */
/* Open files and directories: a plain FUSE mount's releases travel in the
 * background and can still be queued when DESTROY comes, so destroy closes
 * what the host never released before it unmounts the volume. */
std::set<int> open_fds;
std::set<dir_handle *> open_dirs;
bool umount_failed;

/* The host's monotonic time and the phone's at the mount. */
u64 host_base_ns, phone_base_ns;

u64 host_mono_ns()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (u64)ts.tv_sec * 1000000000ULL + (u64)ts.tv_nsec;
}

void anchor_clock()
{
	host_base_ns = host_mono_ns();
	phone_base_ns = sim::now_ns();
}

/* Moves the phone's clock to where the host's is, running what fell due on
 * the way (write-back, timers), and sets its wall clock to the host's. */
void follow_host_clock()
{
	struct timespec ts;

	sim::run_until(phone_base_ns + (host_mono_ns() - host_base_ns));
	clock_gettime(CLOCK_REALTIME, &ts);
	sim::set_wall_clock(ts.tv_sec, ts.tv_nsec);
}

/* The phone's errno as the host's: kernel-internal codes have no host
 * number; ENOTSUPP is what the host calls EOPNOTSUPP. */
int host_errno(long err)
{
	int e = (int)-err;

	if (e == 524)
		return EOPNOTSUPP;
	if (e == 515)
		return ENOTTY;
	if (e <= 0 || e >= 512)
		return EIO;
	return e;
}

fuse_ino_t fuse_ino_of(u64 kino)
{
	return kino == root_kino ? FUSE_ROOT_ID : (fuse_ino_t)kino;
}

/* Each request: the caller's credentials, the host's clocks, and afterwards
 * the work the request made due. */
struct request_scope {
	explicit request_scope(fuse_req_t req) : cred(ids(req).uid, ids(req).gid, ids(req).umask, groups(req))
	{
		follow_host_clock();
	}
	~request_scope() { sim::run_pending(); }
	static const fuse_ctx &ids(fuse_req_t req) { return *fuse_req_ctx(req); }
	/* The caller's supplementary groups. libfuse reads them from
	 * /proc/PID/status, a cost per request larger than most requests: a
	 * caller's list is kept for 100 ms (host time) per pid, uid and gid. */
	static std::vector<gid_t> groups(fuse_req_t req)
	{
		struct cached {
			pid_t pid;
			uid_t uid;
			gid_t gid;
			u64 at_ns;
			std::vector<gid_t> g;
		};
		static cached last[8];
		static unsigned next;
		const fuse_ctx &c = ids(req);
		u64 now = host_mono_ns();
		for (const cached &e : last)
			if (e.pid == c.pid && e.uid == c.uid && e.gid == c.gid && now - e.at_ns < 100000000ULL)
				return e.g;
		std::vector<gid_t> g(64);
		int n = fuse_req_getgroups(req, (int)g.size(), g.data());
		g.resize(n > 0 && n <= (int)g.size() ? (size_t)n : 0);
		last[next++ % 8] = cached{ c.pid, c.uid, c.gid, now, g };
		return g;
	}
	sim::cred_scope cred;
};

sim::fs_handle *handle_of(fuse_ino_t ino)
{
	auto it = nodes.find(ino);
	return it == nodes.end() ? nullptr : it->second.h;
}

void fill_stat(const sim::file_stat &s, struct stat *st)
{
	memset(st, 0, sizeof(*st));
	st->st_ino = fuse_ino_of(s.ino);
	st->st_mode = s.mode;
	st->st_nlink = s.nlink;
	st->st_uid = __kuid_val(s.uid);
	st->st_gid = __kgid_val(s.gid);
	st->st_size = s.size;
	st->st_blocks = (blkcnt_t)s.blocks;
	st->st_blksize = (blksize_t)s.blksize;
	st->st_atim.tv_sec = s.atime.tv_sec;
	st->st_atim.tv_nsec = s.atime.tv_nsec;
	st->st_mtim.tv_sec = s.mtime.tv_sec;
	st->st_mtim.tv_nsec = s.mtime.tv_nsec;
	st->st_ctim.tv_sec = s.ctime.tv_sec;
	st->st_ctim.tv_nsec = s.ctime.tv_nsec;
}

/* Records that the host now holds an entry of parent/name for the node. */
void note_spelling(node &nd, fuse_ino_t parent, const char *name)
{
	spelling sp{ parent, name };

	for (const spelling &o : nd.names)
		if (o == sp)
			return;
	nd.names.push_back(std::move(sp));
	if (nd.names.size() == 2)
		aliased_nodes++;
}

void erase_node(std::map<fuse_ino_t, node>::iterator it)
{
	if (it->second.names.size() >= 2)
		aliased_nodes--;
	nodes.erase(it);
}

/* Hands out a node for a fresh handle: a known inode gains a lookup (and
 * keeps its first handle), a new one becomes a node. */
int reply_entry(fuse_req_t req, sim::fs_handle *h, fuse_ino_t parent, const char *name)
{
	struct fuse_entry_param e;
	sim::file_stat s;
	int err = sim::fs_stat_at(h, &s);

	if (err) {
		sim::fs_put(h);
		return fuse_reply_err(req, host_errno(err));
	}
	fuse_ino_t ino = fuse_ino_of(s.ino);
	auto it = nodes.find(ino);
	struct inode *inode = sim::fs_inode_of(h);
	if (it == nodes.end()) {
		nodes[ino] = {h, inode, 0, {}};
		it = nodes.find(ino);
	} else {
		sim::fs_put(h);
	}
	ihold(it->second.inode); /* one reference per lookup count */
	it->second.nlookup++;
	note_spelling(it->second, parent, name);
	memset(&e, 0, sizeof(e));
	e.ino = ino;
	e.generation = s.generation;
	fill_stat(s, &e.attr);
	e.attr_timeout = cache_timeout;
	e.entry_timeout = entry_timeout;
	return fuse_reply_entry(req, &e);
}

/*
 * Drops host entries from a thread of its own: the host takes the
 * directory's lock to drop an entry, and a caller may hold that lock while
 * it waits for this server's reply to its next request.
 */
struct inval_queue {
	std::mutex m;
	std::condition_variable cv;
	std::vector<spelling> q; /* under m */
	bool stop = false;       /* under m */
	bool busy = false;       /* under m: a batch is being sent */
	struct fuse_session *se = nullptr;
	std::thread th;

	void push(std::vector<spelling> &&v)
	{
		{
			std::lock_guard<std::mutex> g(m);
			for (spelling &sp : v)
				q.push_back(std::move(sp));
		}
		cv.notify_one();
	}
	void run()
	{
		std::unique_lock<std::mutex> g(m);
		for (;;) {
			cv.wait(g, [this] { return stop || !q.empty(); });
			if (stop)
				return;
			std::vector<spelling> batch;
			batch.swap(q);
			busy = true;
			g.unlock();
			/* An entry the host no longer has is no error. */
			for (const spelling &sp : batch)
				fuse_lowlevel_notify_inval_entry(se, sp.parent, sp.name.c_str(), sp.name.size());
			g.lock();
			busy = false;
		}
	}
	/* Takes no new batch from here on; true once none is being sent.
	 * A send can wait for a directory lock held by a caller that waits
	 * for a reply in turn, so the server serves on until this is true. */
	bool quiesced()
	{
		std::lock_guard<std::mutex> g(m);
		stop = true;
		return !busy;
	}
	void start(struct fuse_session *s)
	{
		se = s;
		th = std::thread([this] { run(); });
	}
	void finish()
	{
		{
			std::lock_guard<std::mutex> g(m);
			stop = true;
		}
		cv.notify_all();
		th.join();
	}
};
inval_queue invals;

/* The node a name of dir stands for, 0 when none. */
fuse_ino_t node_named(sim::fs_handle *dir, const char *name)
{
	sim::fs_handle *h;
	sim::file_stat s;

	if (sim::fs_lookup_at(dir, name, &h))
		return 0;
	int err = sim::fs_stat_at(h, &s);
	sim::fs_put(h);
	return err ? 0 : fuse_ino_of(s.ino);
}

/* The node's names went or moved: the host's entries of all its spellings
 * but skip (the one the host itself just removed or moved) are dropped. */
void drop_spellings(fuse_ino_t ino, const spelling *skip)
{
	auto it = ino ? nodes.find(ino) : nodes.end();
	if (it == nodes.end())
		return;
	node &nd = it->second;
	std::vector<spelling> gone;
	for (spelling &sp : nd.names)
		if (!skip || !(sp == *skip))
			gone.push_back(std::move(sp));
	if (nd.names.size() >= 2)
		aliased_nodes--;
	nd.names.clear();
	if (!gone.empty())
		invals.push(std::move(gone));
}

void forget_one(fuse_ino_t ino, u64 n)
{
	auto it = nodes.find(ino);
	if (it == nodes.end())
		return;
	node &nd = it->second;
	if (n > nd.nlookup)
		n = nd.nlookup;
	for (u64 i = 0; i < n; i++)
		iput(nd.inode);
	nd.nlookup -= n;
	if (nd.nlookup == 0 && ino != FUSE_ROOT_ID) {
		sim::fs_put(nd.h);
		erase_node(it);
	}
}

void q_init(void *, struct fuse_conn_info *conn)
{
	if (conn->capable & FUSE_CAP_IOCTL_DIR)
		conn->want |= FUSE_CAP_IOCTL_DIR;
	conn->want &= ~(unsigned)FUSE_CAP_DONT_MASK;
	/* Requests of up to 1 MiB: a write of the phone's VFS per MiB, not
	 * per 128 KiB (the kernel raises its request pages to match). */
	conn->max_write = 1U << 20;
}

void q_destroy(void *)
{
	follow_host_clock();
	for (dir_handle *d : open_dirs) {
		sim::fs_close(d->fd);
		delete d;
	}
	open_dirs.clear();
	for (int fd : open_fds)
		sim::fs_close(fd);
	open_fds.clear();
	writable_fds.clear();
	for (auto &e : nodes) {
		for (u64 i = 0; i < e.second.nlookup; i++)
			iput(e.second.inode);
		sim::fs_put(e.second.h);
	}
	nodes.clear();
	int err = sim::vfs_umount_image(mount_dir);
	if (err) {
		std::fprintf(stderr, "qfat-fuse: unmount failed: %s\n", strerror(host_errno(err)));
		umount_failed = true;
	}
	sim::run_pending();
}

void q_lookup(fuse_req_t req, fuse_ino_t parent, const char *name)
{
	request_scope rs(req);
	sim::fs_handle *dir = handle_of(parent), *h;
	if (!dir)
		return (void)fuse_reply_err(req, ESTALE);
	int err = sim::fs_lookup_at(dir, name, &h);
	if (err == -ENOENT) {
		struct fuse_entry_param e = {}; /* negative entry, not cached */
		return (void)fuse_reply_entry(req, &e);
	}
	if (err)
		return (void)fuse_reply_err(req, host_errno(err));
	reply_entry(req, h, parent, name);
}

void q_forget(fuse_req_t req, fuse_ino_t ino, uint64_t nlookup)
{
	{
		request_scope rs(req);
		forget_one(ino, nlookup);
	}
	fuse_reply_none(req);
}

void q_forget_multi(fuse_req_t req, size_t count, struct fuse_forget_data *forgets)
{
	{
		request_scope rs(req);
		for (size_t i = 0; i < count; i++)
			forget_one(forgets[i].ino, forgets[i].nlookup);
	}
	fuse_reply_none(req);
}

void q_getattr(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info *)
{
	request_scope rs(req);
	sim::fs_handle *h = handle_of(ino);
	sim::file_stat s;
	struct stat st;
	if (!h)
		return (void)fuse_reply_err(req, ESTALE);
	int err = sim::fs_stat_at(h, &s);
	if (err)
		return (void)fuse_reply_err(req, host_errno(err));
	fill_stat(s, &st);
	fuse_reply_attr(req, &st, cache_timeout);
}

void q_setattr(fuse_req_t req, fuse_ino_t ino, struct stat *attr, int to_set, struct fuse_file_info *fi)
{
	request_scope rs(req);
	sim::fs_handle *h = handle_of(ino);
	struct iattr a = {};
	int err = 0;
	if (!h)
		return (void)fuse_reply_err(req, ESTALE);
	if (to_set & FUSE_SET_ATTR_SIZE) {
		err = fi ? sim::fs_ftruncate((int)fi->fh, attr->st_size) : 0;
		if (!fi) {
			a.ia_valid = ATTR_SIZE | ATTR_MTIME | ATTR_CTIME;
			a.ia_size = attr->st_size;
			err = sim::fs_setattr_at(h, a);
		}
		if (err)
			return (void)fuse_reply_err(req, host_errno(err));
		a = {};
	}
	if (to_set & FUSE_SET_ATTR_MODE) {
		a.ia_valid |= ATTR_MODE;
		a.ia_mode = (umode_t)attr->st_mode;
	}
	if (to_set & FUSE_SET_ATTR_UID) {
		a.ia_valid |= ATTR_UID;
		a.ia_uid = KUIDT_INIT(attr->st_uid);
	}
	if (to_set & FUSE_SET_ATTR_GID) {
		a.ia_valid |= ATTR_GID;
		a.ia_gid = KGIDT_INIT(attr->st_gid);
	}
	if (to_set & (FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_ATIME_NOW))
		a.ia_valid |= ATTR_ATIME;
	if (to_set & FUSE_SET_ATTR_ATIME) {
		a.ia_valid |= ATTR_ATIME_SET;
		a.ia_atime = {attr->st_atim.tv_sec, attr->st_atim.tv_nsec};
	}
	if (to_set & (FUSE_SET_ATTR_MTIME | FUSE_SET_ATTR_MTIME_NOW))
		a.ia_valid |= ATTR_MTIME;
	if (to_set & FUSE_SET_ATTR_MTIME) {
		a.ia_valid |= ATTR_MTIME_SET;
		a.ia_mtime = {attr->st_mtim.tv_sec, attr->st_mtim.tv_nsec};
	}
	if ((to_set & (FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_MTIME)) &&
	    !(to_set & (FUSE_SET_ATTR_ATIME_NOW | FUSE_SET_ATTR_MTIME_NOW)))
		a.ia_valid |= ATTR_TIMES_SET;
	if (a.ia_valid)
		err = sim::fs_setattr_at(h, a);
	if (err)
		return (void)fuse_reply_err(req, host_errno(err));
	sim::file_stat s;
	struct stat st;
	err = sim::fs_stat_at(h, &s);
	if (err)
		return (void)fuse_reply_err(req, host_errno(err));
	fill_stat(s, &st);
	fuse_reply_attr(req, &st, cache_timeout);
}

void q_readlink(fuse_req_t req, fuse_ino_t ino)
{
	request_scope rs(req);
	sim::fs_handle *h = handle_of(ino);
	std::string t;
	if (!h)
		return (void)fuse_reply_err(req, ESTALE);
	int err = sim::fs_readlink_at(h, &t);
	if (err)
		return (void)fuse_reply_err(req, host_errno(err));
	fuse_reply_readlink(req, t.c_str());
}

void q_mknod(fuse_req_t req, fuse_ino_t parent, const char *name, mode_t mode, dev_t)
{
	request_scope rs(req);
	sim::fs_handle *dir = handle_of(parent), *h;
	if (!dir)
		return (void)fuse_reply_err(req, ESTALE);
	if (!S_ISREG(mode))
		return (void)fuse_reply_err(req, EPERM);
	int fd = sim::fs_open_at(dir, name, O_CREAT | O_EXCL | O_RDONLY, mode & 07777, &h);
	if (fd < 0)
		return (void)fuse_reply_err(req, host_errno(fd));
	sim::fs_close(fd);
	reply_entry(req, h, parent, name);
}

void q_mkdir(fuse_req_t req, fuse_ino_t parent, const char *name, mode_t mode)
{
	request_scope rs(req);
	sim::fs_handle *dir = handle_of(parent), *h;
	if (!dir)
		return (void)fuse_reply_err(req, ESTALE);
	int err = sim::fs_mkdir_at(dir, name, mode, &h);
	if (err)
		return (void)fuse_reply_err(req, host_errno(err));
	reply_entry(req, h, parent, name);
}

void q_unlink(fuse_req_t req, fuse_ino_t parent, const char *name)
{
	request_scope rs(req);
	sim::fs_handle *dir = handle_of(parent);
	/* With no node of two spellings, the host's own entry is the only one. */
	fuse_ino_t victim = dir && aliased_nodes ? node_named(dir, name) : 0;
	int err = dir ? sim::fs_unlink_at(dir, name) : -ESTALE;
	spelling gone{ parent, name };
	if (!err)
		drop_spellings(victim, &gone);
	fuse_reply_err(req, err ? host_errno(err) : 0);
}

void q_rmdir(fuse_req_t req, fuse_ino_t parent, const char *name)
{
	request_scope rs(req);
	sim::fs_handle *dir = handle_of(parent);
	fuse_ino_t victim = dir && aliased_nodes ? node_named(dir, name) : 0;
	int err = dir ? sim::fs_rmdir_at(dir, name) : -ESTALE;
	spelling gone{ parent, name };
	if (!err)
		drop_spellings(victim, &gone);
	fuse_reply_err(req, err ? host_errno(err) : 0);
}

void q_symlink(fuse_req_t req, const char *link, fuse_ino_t parent, const char *name)
{
	request_scope rs(req);
	sim::fs_handle *dir = handle_of(parent), *h;
	if (!dir)
		return (void)fuse_reply_err(req, ESTALE);
	int err = sim::fs_symlink_at(dir, name, link, &h);
	if (err)
		return (void)fuse_reply_err(req, host_errno(err));
	reply_entry(req, h, parent, name);
}

void q_rename(fuse_req_t req, fuse_ino_t parent, const char *name, fuse_ino_t newparent, const char *newname,
	      unsigned int flags)
{
	request_scope rs(req);
	sim::fs_handle *od = handle_of(parent), *nd = handle_of(newparent);
	fuse_ino_t moved = od && nd ? node_named(od, name) : 0;
	fuse_ino_t replaced = od && nd ? node_named(nd, newname) : 0;
	int err = od && nd ? sim::fs_rename_at(od, name, nd, newname, flags) : -ESTALE;
	if (!err) {
		/* The host moves its entry of the name given to the new name
		 * (over the replaced one); every other spelling of either node
		 * now names nothing, or the other node of an exchange. */
		spelling now{ newparent, newname };
		if (replaced != moved)
			drop_spellings(replaced, (flags & RENAME_EXCHANGE) ? nullptr : &now);
		drop_spellings(moved, &now);
		auto it = nodes.find(moved);
		if (it != nodes.end())
			note_spelling(it->second, newparent, newname);
	}
	fuse_reply_err(req, err ? host_errno(err) : 0);
}

void q_link(fuse_req_t req, fuse_ino_t ino, fuse_ino_t newparent, const char *newname)
{
	request_scope rs(req);
	sim::fs_handle *src = handle_of(ino), *dir = handle_of(newparent), *h;
	if (!src || !dir)
		return (void)fuse_reply_err(req, ESTALE);
	int err = sim::fs_link_at(src, dir, newname, &h);
	if (err)
		return (void)fuse_reply_err(req, host_errno(err));
	reply_entry(req, h, newparent, newname);
}

int open_flags(int flags)
{
	return flags & ~(O_CREAT | O_EXCL | O_NOCTTY);
}

void q_open(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info *fi)
{
	request_scope rs(req);
	sim::fs_handle *h = handle_of(ino);
	if (!h)
		return (void)fuse_reply_err(req, ESTALE);
	int fd = sim::fs_open_handle(h, open_flags(fi->flags));
	if (fd < 0)
		return (void)fuse_reply_err(req, host_errno(fd));
	fi->fh = (uint64_t)fd;
	open_fds.insert(fd);
	fi->direct_io = 1;
	if ((fi->flags & O_ACCMODE) != O_RDONLY)
		writable_fds.insert(fd);
	fuse_reply_open(req, fi);
}

void q_create(fuse_req_t req, fuse_ino_t parent, const char *name, mode_t mode, struct fuse_file_info *fi)
{
	request_scope rs(req);
	sim::fs_handle *dir = handle_of(parent), *h;
	if (!dir)
		return (void)fuse_reply_err(req, ESTALE);
	int fd = sim::fs_open_at(dir, name, fi->flags | O_CREAT, mode & 07777, &h);
	if (fd < 0)
		return (void)fuse_reply_err(req, host_errno(fd));
	fi->fh = (uint64_t)fd;
	open_fds.insert(fd);
	fi->direct_io = 1;
	if ((fi->flags & O_ACCMODE) != O_RDONLY)
		writable_fds.insert(fd);
	struct fuse_entry_param e = {};
	sim::file_stat s;
	int err = sim::fs_stat_at(h, &s);
	if (err) {
		sim::fs_put(h);
		sim::fs_close(fd);
		return (void)fuse_reply_err(req, host_errno(err));
	}
	fuse_ino_t ino = fuse_ino_of(s.ino);
	auto it = nodes.find(ino);
	if (it == nodes.end())
		it = nodes.emplace(ino, node{h, sim::fs_inode_of(h), 0, {}}).first;
	else
		sim::fs_put(h);
	ihold(it->second.inode);
	it->second.nlookup++;
	note_spelling(it->second, parent, name);
	e.ino = ino;
	e.generation = s.generation;
	fill_stat(s, &e.attr);
	e.attr_timeout = cache_timeout;
	e.entry_timeout = entry_timeout;
	fuse_reply_create(req, &e, fi);
}

void q_read(fuse_req_t req, fuse_ino_t, size_t size, off_t off, struct fuse_file_info *fi)
{
	request_scope rs(req);
	/* The reply goes out straight from the phone's page cache; a file
	 * that cannot lend its pages (O_DIRECT) is copied through a buffer,
	 * one for every read: a fresh one per request would cost as much as
	 * the copy itself. */
	sim::fs_spliced sp;
	long n = sim::fs_splice_read((int)fi->fh, size, off, &sp);
	if (n >= 0) {
		std::vector<struct iovec> iov(sp.segs.size());
		for (size_t i = 0; i < iov.size(); i++)
			iov[i] = { (void *)sp.segs[i].first, sp.segs[i].second };
		fuse_reply_iov(req, iov.data(), (int)iov.size());
		sim::fs_splice_release(&sp);
		return;
	}
	if (n != -EINVAL)
		return (void)fuse_reply_err(req, host_errno(n));
	static std::unique_ptr<char[]> buf;
	static size_t have;
	if (have < size) {
		buf.reset(new char[size]);
		have = size;
	}
	n = sim::fs_pread((int)fi->fh, buf.get(), size, off);
	if (n < 0)
		return (void)fuse_reply_err(req, host_errno(n));
	fuse_reply_buf(req, buf.get(), (size_t)n);
}

void q_write(fuse_req_t req, fuse_ino_t, const char *buf, size_t size, off_t off, struct fuse_file_info *fi)
{
	request_scope rs(req);
	long n = sim::fs_pwrite((int)fi->fh, buf, size, off);
	if (n < 0)
		return (void)fuse_reply_err(req, host_errno(n));
	fuse_reply_write(req, (size_t)n);
}

/* Every close() on the host: a file written through this open has its data
 * and entry written to the image before close returns, and a write-back
 * error is close's. */
void q_flush(fuse_req_t req, fuse_ino_t, struct fuse_file_info *fi)
{
	request_scope rs(req);
	int err = writable_fds.count((int)fi->fh) ? sim::fs_fsync((int)fi->fh, false) : 0;
	fuse_reply_err(req, err ? host_errno(err) : 0);
}

void q_release(fuse_req_t req, fuse_ino_t, struct fuse_file_info *fi)
{
	request_scope rs(req);
	writable_fds.erase((int)fi->fh);
	open_fds.erase((int)fi->fh);
	int err = sim::fs_close((int)fi->fh);
	fuse_reply_err(req, err ? host_errno(err) : 0);
}

void q_fsync(fuse_req_t req, fuse_ino_t, int datasync, struct fuse_file_info *fi)
{
	request_scope rs(req);
	int err = sim::fs_fsync((int)fi->fh, datasync);
	fuse_reply_err(req, err ? host_errno(err) : 0);
}

void q_opendir(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info *fi)
{
	request_scope rs(req);
	sim::fs_handle *h = handle_of(ino);
	if (!h)
		return (void)fuse_reply_err(req, ESTALE);
	int fd = sim::fs_open_handle(h, O_RDONLY | O_DIRECTORY);
	if (fd < 0)
		return (void)fuse_reply_err(req, host_errno(fd));
	auto *d = new dir_handle{fd, {}};
	open_dirs.insert(d);
	fi->fh = (uint64_t)(uintptr_t)d;
	fuse_reply_open(req, fi);
}

/* A directory is read whole at offset 0; later offsets index that list. */
void q_readdir(fuse_req_t req, fuse_ino_t, size_t size, off_t off, struct fuse_file_info *fi)
{
	request_scope rs(req);
	auto *d = (dir_handle *)(uintptr_t)fi->fh;
	if (off == 0) {
		d->ents.clear();
		sim::fs_lseek(d->fd, 0, SEEK_SET);
		int err = sim::fs_readdir(d->fd, &d->ents);
		if (err)
			return (void)fuse_reply_err(req, host_errno(err));
		/* The host refuses a whole reply holding a name with '/': such
		 * a name (a damaged entry) is left out, the rest listed. */
		std::erase_if(d->ents, [](const sim::fs_dirent &e) {
			if (e.name.find('/') == std::string::npos)
				return false;
			std::fprintf(stderr, "qfat-fuse: skipping the entry \"%s\": a name with '/' cannot be listed\n",
				     e.name.c_str());
			return true;
		});
	}
	std::vector<char> buf(size);
	size_t used = 0;
	for (size_t i = (size_t)off; i < d->ents.size(); i++) {
		struct stat st = {};
		st.st_ino = fuse_ino_of(d->ents[i].ino);
		st.st_mode = d->ents[i].type << 12;
		size_t need = fuse_add_direntry(req, buf.data() + used, size - used, d->ents[i].name.c_str(), &st,
						(off_t)(i + 1));
		if (need > size - used)
			break;
		used += need;
	}
	fuse_reply_buf(req, buf.data(), used);
}

void q_releasedir(fuse_req_t req, fuse_ino_t, struct fuse_file_info *fi)
{
	request_scope rs(req);
	auto *d = (dir_handle *)(uintptr_t)fi->fh;
	open_dirs.erase(d);
	sim::fs_close(d->fd);
	delete d;
	fuse_reply_err(req, 0);
}

void q_fsyncdir(fuse_req_t req, fuse_ino_t, int datasync, struct fuse_file_info *fi)
{
	request_scope rs(req);
	auto *d = (dir_handle *)(uintptr_t)fi->fh;
	int err = sim::fs_fsync(d->fd, datasync);
	fuse_reply_err(req, err ? host_errno(err) : 0);
}

void q_statfs(fuse_req_t req, fuse_ino_t ino)
{
	request_scope rs(req);
	sim::fs_handle *h = handle_of(ino) ? handle_of(ino) : handle_of(FUSE_ROOT_ID);
	struct kstatfs k;
	struct statvfs sv = {};
	int err = sim::fs_statfs_at(h, &k);
	if (err)
		return (void)fuse_reply_err(req, host_errno(err));
	sv.f_bsize = (unsigned long)k.f_bsize;
	sv.f_frsize = (unsigned long)(k.f_frsize ? k.f_frsize : k.f_bsize);
	sv.f_blocks = k.f_blocks;
	sv.f_bfree = k.f_bfree;
	sv.f_bavail = k.f_bavail;
	sv.f_files = k.f_files;
	sv.f_ffree = k.f_ffree;
	sv.f_namemax = (unsigned long)k.f_namelen;
	fuse_reply_statfs(req, &sv);
}

/* The phone's ioctl result; a 4-byte out argument (the serial ioctl's
 * _IOR size) also gets the value, since a result above INT_MAX cannot
 * travel as FUSE's int result. */
void q_ioctl(fuse_req_t req, fuse_ino_t ino, unsigned int cmd, void *arg, struct fuse_file_info *fi, unsigned flags,
	     const void *, size_t, size_t out_bufsz)
{
	request_scope rs(req);
	if (flags & FUSE_IOCTL_COMPAT)
		return (void)fuse_reply_err(req, ENOSYS);
	int fd = (int)fi->fh;
	sim::fs_handle *h = handle_of(ino);
	bool dir = false;
	if (h) {
		sim::file_stat s;
		dir = !sim::fs_stat_at(h, &s) && S_ISDIR(s.mode);
	}
	if (dir)
		fd = ((dir_handle *)(uintptr_t)fi->fh)->fd;
	long r = sim::fs_ioctl(fd, cmd, (unsigned long)arg);
	if (r < 0)
		return (void)fuse_reply_err(req, host_errno(r));
	u32 v = (u32)r;
	fuse_reply_ioctl(req, r > INT_MAX ? 0 : (int)r, out_bufsz >= sizeof(v) ? &v : nullptr,
			 out_bufsz >= sizeof(v) ? sizeof(v) : 0);
}

const struct fuse_lowlevel_ops ops = [] {
	struct fuse_lowlevel_ops o = {};
	o.init = q_init;
	o.destroy = q_destroy;
	o.lookup = q_lookup;
	o.forget = q_forget;
	o.getattr = q_getattr;
	o.setattr = q_setattr;
	o.readlink = q_readlink;
	o.mknod = q_mknod;
	o.mkdir = q_mkdir;
	o.unlink = q_unlink;
	o.rmdir = q_rmdir;
	o.symlink = q_symlink;
	o.rename = q_rename;
	o.link = q_link;
	o.open = q_open;
	o.read = q_read;
	o.write = q_write;
	o.flush = q_flush;
	o.release = q_release;
	o.fsync = q_fsync;
	o.opendir = q_opendir;
	o.readdir = q_readdir;
	o.releasedir = q_releasedir;
	o.fsyncdir = q_fsyncdir;
	o.statfs = q_statfs;
	o.create = q_create;
	o.ioctl = q_ioctl;
	o.forget_multi = q_forget_multi;
	return o;
}();

void usage()
{
	std::fprintf(stderr, "usage: qfat-fuse [-f] [--mem SIZE] [-o OPTIONS] IMAGE MOUNTPOINT\n");
}

struct config {
	bool foreground = false;
	bool read_only = false;
	bool allow_other = false;
	u64 mem_size = 0; /* the phone's RAM; 0: the tree's */
	std::string options; /* qfat's own */
	std::string image, mountpoint;
};

/* "ro", "rw" and "allow_other" are the tool's; the rest is qfat's. */
void take_options(const std::string &text, config *c)
{
	size_t i = 0;
	while (i <= text.size()) {
		size_t j = text.find(',', i);
		std::string o = text.substr(i, j == std::string::npos ? std::string::npos : j - i);
		if (o == "ro")
			c->read_only = true;
		else if (o == "rw")
			c->read_only = false;
		else if (o == "allow_other")
			c->allow_other = true;
		else if (!o.empty())
			c->options += (c->options.empty() ? "" : ",") + o;
		if (j == std::string::npos)
			break;
		i = j + 1;
	}
}

/* A byte count with an optional K, M or G. */
bool parse_size(const char *s, u64 *out)
{
	char *end = nullptr;
	u64 v = memparse(s, &end);
	if (end == s || *end || !v)
		return false;
	*out = v;
	return true;
}

/* FAT stores local times: without "tz=UTC" or "time_offset=" the volume
 * takes the host's offset from UTC (at mount), as desktop drivers do. */
void default_time_offset(config *c)
{
	std::string o = "," + c->options;
	if (o.find(",tz=") != std::string::npos || o.find(",time_offset=") != std::string::npos)
		return;
	time_t now = time(nullptr);
	struct tm local;
	if (!localtime_r(&now, &local))
		return;
	c->options += (c->options.empty() ? "" : ",") + std::string("time_offset=") +
		      std::to_string(local.tm_gmtoff / 60);
}

bool parse_args(int argc, char **argv, config *c)
{
	std::vector<std::string> pos;
	for (int i = 1; i < argc; i++) {
		std::string a = argv[i];
		if (a == "-f")
			c->foreground = true;
		else if (a == "-o" && i + 1 < argc)
			take_options(argv[++i], c);
		else if (a == "--mem" && i + 1 < argc) {
			if (!parse_size(argv[++i], &c->mem_size))
				return false;
		}
		else if (a.rfind("-o", 0) == 0 && a.size() > 2)
			take_options(a.substr(2), c);
		else if (a == "-h" || a == "--help" || (a.size() > 1 && a[0] == '-'))
			return false;
		else
			pos.push_back(a);
	}
	if (pos.size() != 2)
		return false;
	c->image = pos[0];
	c->mountpoint = pos[1];
	default_time_offset(c);
	return true;
}

/* Boots, mounts and starts the FUSE session; a message and a non-zero
 * status on failure. */
int start(const config &c, struct fuse_session **out)
{
	sim::boot_config bc;
	bc.load_modules = false;
	bc.mem_size = c.mem_size;
	int err = sim::boot(bc);
	if (err) {
		std::fprintf(stderr, "qfat-fuse: cannot boot the phone: %s\n", strerror(host_errno(err)));
		return 1;
	}
	/* RAM is faulted in ahead of the page cache, in the background, as a
	 * phone's is resident: the host's first touch of each page would
	 * otherwise cost more than the copy of the data into it. */
	sim::ram_prefault();
	/* Likewise the image's host storage is set up ahead of write-back,
	 * off the request path, and large requests are copied by several
	 * host threads, as a host's block layer would spread them. */
	sim::block_host_helpers(true);
	/* From here on the phone's kernel messages (the file system's mount,
	 * error and read-only reports) go to standard error. */
	sim::set_console(true);
	struct timespec ts;
	clock_gettime(CLOCK_REALTIME, &ts);
	sim::set_wall_clock(ts.tv_sec, ts.tv_nsec); /* the root's times are the mount's */
	err = sim::vfs_mount_image("qfat", c.image, mount_dir, c.read_only ? SB_RDONLY : 0, c.options);
	if (err) {
		std::fprintf(stderr, "qfat-fuse: %s: cannot mount as qfat (-o %s): %s\n", c.image.c_str(),
			     c.options.c_str(), strerror(host_errno(err)));
		return 1;
	}
	sim::fs_handle *root;
	sim::file_stat s;
	err = sim::fs_walk(mount_dir, &root);
	if (!err)
		err = sim::fs_stat_at(root, &s);
	if (err) {
		std::fprintf(stderr, "qfat-fuse: %s: no root directory: %s\n", c.image.c_str(), strerror(host_errno(err)));
		return 1;
	}
	root_kino = s.ino;
	anchor_clock();
	/* The root's one lookup, implicit in FUSE, holds a reference like any other. */
	ihold(sim::fs_inode_of(root));
	nodes[FUSE_ROOT_ID] = {root, sim::fs_inode_of(root), 1, {}};

	std::vector<std::string> fargs = {"qfat-fuse", "-o", "fsname=" + c.image + ",subtype=qfat"};
	if (c.allow_other)
		fargs.back() += ",allow_other";
	if (c.read_only)
		fargs.back() += ",ro";
	std::vector<char *> av;
	for (auto &a : fargs)
		av.push_back(a.data());
	struct fuse_args args = FUSE_ARGS_INIT((int)av.size(), av.data());
	struct fuse_session *se = fuse_session_new(&args, &ops, sizeof(ops), nullptr);
	fuse_opt_free_args(&args);
	if (!se) {
		std::fprintf(stderr, "qfat-fuse: cannot start a FUSE session\n");
		return 1;
	}
	if (fuse_session_mount(se, c.mountpoint.c_str())) {
		std::fprintf(stderr, "qfat-fuse: %s: cannot mount (is /dev/fuse usable?)\n", c.mountpoint.c_str());
		fuse_session_destroy(se);
		return 1;
	}
	*out = se;
	return 0;
}

/*
 * The phone runs one request at a time: a request holds phone_lock while it
 * runs. While no request comes, a ticker thread takes it every 200 ms to
 * move the phone's clock with the host's (timers, periodic write-back).
 */
std::mutex phone_lock;

/*
 * After a reply the device is polled for this long before the server
 * sleeps: a caller working through many small requests (create, write,
 * close, stat) sends the next one within microseconds, and finding it
 * waiting saves the host a wake-up of this thread on every request (on a
 * virtual machine that costs as much as the request itself). Past it the
 * thread sleeps in poll(), so an idle mount costs nothing.
 */
constexpr u64 poll_before_sleep_ns = 50000;

struct ticker {
	std::mutex m;
	std::condition_variable cv;
	bool stop = false; /* under m */
	pthread_t main_thread;
	struct fuse_session *se;
	std::thread th;

	void run()
	{
		std::unique_lock<std::mutex> g(m);
		while (!stop) {
			cv.wait_for(g, std::chrono::milliseconds(200));
			if (stop)
				break;
			g.unlock();
			phone_lock.lock();
			follow_host_clock();
			phone_lock.unlock();
			/* A signal that ended the session may have gone to another
			 * thread: the main one still waits in its read. */
			if (fuse_session_exited(se))
				pthread_kill(main_thread, SIGUSR1);
			g.lock();
		}
	}
};

void wake_read(int)
{
}

/* fuse_session_loop with the ticker beside it. */
int session_loop(struct fuse_session *se)
{
	struct fuse_buf fbuf = {};
	int res = 0;
	struct sigaction sa = {};
	sa.sa_handler = wake_read; /* no SA_RESTART: the read returns EINTR */
	sigemptyset(&sa.sa_mask);
	sigaction(SIGUSR1, &sa, nullptr);

	ticker t;
	t.main_thread = pthread_self();
	t.se = se;
	t.th = std::thread([&t] { t.run(); });
	int dev = fuse_session_fd(se);
	fcntl(dev, F_SETFL, fcntl(dev, F_GETFL) | O_NONBLOCK);
	invals.start(se);
	u64 idle_since = 0; /* 0: a request came last */
	while (!fuse_session_exited(se) || !invals.quiesced()) {
		res = fuse_session_receive_buf(se, &fbuf);
		if (res == -EAGAIN) {
			u64 now = host_mono_ns();
			if (!idle_since)
				idle_since = now;
			if (now - idle_since < poll_before_sleep_ns)
				continue;
			struct pollfd pfd = { dev, POLLIN, 0 };
			/* A signal ends it too (no SA_RESTART); once the session has
			 * ended, only the entry drops still being sent keep it going. */
			poll(&pfd, 1, fuse_session_exited(se) ? 10 : -1);
			idle_since = 0;
			continue;
		}
		if (res == -EINTR)
			continue;
		if (res <= 0)
			break;
		idle_since = 0;
		phone_lock.lock();
		fuse_session_process_buf(se, &fbuf);
		phone_lock.unlock();
	}
	t.m.lock();
	t.stop = true;
	t.m.unlock();
	t.cv.notify_all();
	t.th.join();
	invals.finish();
	if (res == -EINTR || res == -EAGAIN)
		res = 0; /* a signal ended the session: a clean end */
	free(fbuf.mem);
	fuse_session_reset(se);
	return res < 0 ? 1 : 0;
}

/* Returns once the image is complete: destroy (the phone's unmount) runs
 * inside fuse_session_destroy. */
int serve(struct fuse_session *se)
{
	fuse_set_signal_handlers(se);
	int r = session_loop(se);
	fuse_session_unmount(se);
	fuse_remove_signal_handlers(se);
	fuse_session_destroy(se);
	return r || umount_failed ? 1 : 0;
}

} // namespace

int main(int argc, char **argv)
{
	config c;
	if (!parse_args(argc, argv, &c)) {
		usage();
		return 2;
	}
	int fd = open("/dev/fuse", O_RDWR);
	if (fd < 0) {
		std::fprintf(stderr, "qfat-fuse: /dev/fuse: %s\n", strerror(errno));
		return 1;
	}
	close(fd);
	if (access(c.image.c_str(), R_OK | (c.read_only ? 0 : W_OK))) {
		std::fprintf(stderr, "qfat-fuse: %s: %s\n", c.image.c_str(), strerror(errno));
		return 1;
	}
	struct fuse_session *se = nullptr;
	if (c.foreground) {
		if (start(c, &se))
			return 1;
		return serve(se);
	}
	/* Forks before booting (the phone's threads would not survive a
	 * fork); the parent exits with the child's start-up status. */
	int pfd[2];
	if (pipe(pfd)) {
		std::perror("qfat-fuse: pipe");
		return 1;
	}
	pid_t pid = fork();
	if (pid < 0) {
		std::perror("qfat-fuse: fork");
		return 1;
	}
	if (pid > 0) {
		char st = 1;
		close(pfd[1]);
		if (read(pfd[0], &st, 1) != 1)
			st = 1;
		return st;
	}
	close(pfd[0]);
	setsid();
	char st = (char)start(c, &se);
	if (write(pfd[1], &st, 1) != 1 || st)
		_exit(st ? st : 1);
	close(pfd[1]);
	if (chdir("/")) {
	}
	int nul = open("/dev/null", O_RDWR);
	if (nul >= 0) {
		dup2(nul, 0);
		dup2(nul, 1);
		dup2(nul, 2);
		close(nul);
	}
	_exit(serve(se));
}
