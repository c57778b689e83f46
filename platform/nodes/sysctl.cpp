// sysctl (fs/proc/proc_sysctl.c, kernel/sysctl.c): tables registered under
// /proc/sys and the integer, unsigned, unsigned long and string handlers,
// reading and writing the user buffer as 5.4's handlers do.
#include <cctype>

#include "kernfs.h"

#include <linux/printk.h>
#include <linux/export.h>
#include <linux/slab.h>
#include <linux/sysctl.h>
#include <linux/uaccess.h>

using namespace nodes;

// Serves tunable variables as files below /proc/sys. Registration walks a path, makes or reuses
// the directories and adds a file node per table row, with the row itself in priv. A read or write
// fetches that row from the inode and calls its proc_handler; the numeric handlers parse or print
// text and move each value through a conversion callback. The header returned by registration
// holds the node references that unregistering gives back, and sysctl_lock covers both together
// with the directory use counts. Tables must outlive their registration, since the nodes point
// into them.
const int sysctl_vals[] = {0, 1, INT_MAX};

// What one registration has to undo. A directory appears once for each time the registration
// passed through it, so the list and the use counts stay in step.
struct ctl_table_header {
	std::vector<kernfs_node *> files; /* referenced */
	std::vector<kernfs_node *> dirs;  /* referenced, each counted in dir_users */
};

namespace {

// Directories are shared between tables: one is removed with its last user.
std::mutex sysctl_lock;
// Counts uses per directory over all live headers. /proc/sys itself is not counted, so dropping
// headers never removes it.
std::map<kernfs_node *, int> &dir_users() /* sysctl_lock */
{
	static auto *m = new std::map<kernfs_node *, int>;
	return *m;
}

kernfs_node *sys_root_dir()
{
	static kernfs_node *kn = [] {
		kernfs_node *d = kn_new("sys", kind::dir, nodes::fs::sysctl, S_IFDIR | 0555);
		if (kn_add(proc_root(), d))
			panic("node tree: cannot create /proc/sys");
		return d;
	}();
	return kn;
}

// Forces /proc/sys into being during static initialization, even if no table is ever registered.
[[maybe_unused]] const int sys_root_made = (sys_root_dir(), 0);

ssize_t proc_sys_call_handler(struct file *filp, void __user *buf, size_t count, loff_t *ppos, int write)
{
	auto *table = (struct ctl_table *)nodes::kn_of(file_inode(filp))->priv;
	if (!table->proc_handler)
		return -EINVAL;
	// The handler gets the byte count by pointer and changes it to what it consumed or produced;
	// that becomes the return value unless it reports an error.
	size_t res = count;
	int error = table->proc_handler(table, write, buf, &res, ppos);
	return error ? error : (ssize_t)res;
}

ssize_t proc_sys_read(struct file *filp, char __user *buf, size_t count, loff_t *ppos)
{
	return proc_sys_call_handler(filp, buf, count, ppos, 0);
}

ssize_t proc_sys_write(struct file *filp, const char __user *buf, size_t count, loff_t *ppos)
{
	return proc_sys_call_handler(filp, (void __user *)buf, count, ppos, 1);
}

const struct file_operations proc_sys_file_operations = {
	.llseek = default_llseek,
	.read = proc_sys_read,
	.write = proc_sys_write,
};

// The directory @name below @parent, made when absent; counted for @head.
kernfs_node *get_dir(kernfs_node *parent, const char *name, struct ctl_table_header *head)
{
	kernfs_node *d = kn_find(parent, name);
	if (!d) {
		d = kn_new(name, kind::dir, nodes::fs::sysctl, S_IFDIR | 0555);
		if (kn_add(parent, d))
			kn_put(d);
		// Looked up again whether or not the add worked: this takes the reference the header will
		// own, and it also finds a directory that someone else added in between.
		d = kn_find(parent, name);
		if (!d)
			return nullptr;
	}
	// A file already holds this name, so nothing can be placed below it.
	if (d->kind != kind::dir) {
		kn_put(d);
		return nullptr;
	}
	head->dirs.push_back(d);
	dir_users()[d]++;
	return d;
}

void drop_header(struct ctl_table_header *head)
{
	for (kernfs_node *f : head->files) {
		kn_remove(f);
		kn_put(f);
	}
	// Backwards, because parents were recorded before their children: for net/ipv4, ipv4 goes
	// first and net after it.
	for (auto it = head->dirs.rbegin(); it != head->dirs.rend(); ++it) {
		kernfs_node *d = *it;
		// Another table may still use the directory; only the last user takes it out of the tree.
		// The header's reference is dropped in either case.
		if (--dir_users()[d] == 0) {
			dir_users().erase(d);
			kn_remove(d);
		}
		kn_put(d);
	}
	delete head;
}

int add_table(kernfs_node *dir, struct ctl_table *table, struct ctl_table_header *head)
{
	for (struct ctl_table *t = table; t->procname; t++) {
		if (t->child) {
			kernfs_node *sub = get_dir(dir, t->procname, head);
			if (!sub)
				return -ENOMEM;
			// Rows added before a failure stay recorded in head, so the caller can undo them with
			// drop_header().
			int err = add_table(sub, t->child, head);
			if (err)
				return err;
			continue;
		}
		kernfs_node *kn = kn_new(t->procname, kind::file, nodes::fs::sysctl, S_IFREG | (t->mode & 07777));
		kn->fops = &proc_sys_file_operations;
		// The row is stored by address, not copied, so later changes to its fields are seen by the
		// handlers.
		kn->priv = t;
		int err = kn_add(dir, kn);
		if (err) {
			// Skipping the "/proc/sys" prefix prints a directory such as /proc/sys/net as "/net".
			pr_err("sysctl duplicate entry: %s/%s\n", kn_path(dir).c_str() + strlen("/proc/sys"),
			       t->procname);
			kn_put(kn);
			return err;
		}
		// A second reference for the header, beside the one the tree holds, keeps the node valid
		// until drop_header() has removed it.
		head->files.push_back(kn_get(kn));
	}
	return 0;
}

struct ctl_table_header *register_at(const char *path, struct ctl_table *table)
{
	// Held over the whole registration, so finding or making directories and counting them is one
	// step for other tables.
	std::lock_guard<std::mutex> g(sysctl_lock);
	auto *head = new ctl_table_header();
	kernfs_node *dir = sys_root_dir();
	std::string p(path ? path : "");
	size_t i = 0;
	while (i < p.size()) {
		size_t j = p.find('/', i);
		if (j == std::string::npos)
			j = p.size();
		// Empty parts are skipped: "/net//ipv4/" leads to the same directory as "net/ipv4". A null
		// or empty path stays at /proc/sys.
		if (j > i) {
			dir = get_dir(dir, p.substr(i, j - i).c_str(), head);
			if (!dir) {
				drop_header(head);
				return NULL;
			}
		}
		i = j + 1;
	}
	if (add_table(dir, table, head)) {
		drop_header(head);
		return NULL;
	}
	return head;
}

const char proc_wspace_sep[] = {' ', '\t', '\n'};
// Room for a sign, the 20 digits of the largest 64-bit value and the terminator.
constexpr size_t TMPBUFLEN = 22;

size_t proc_skip_spaces(char **buf)
{
	char *tmp = *buf;
	while (isspace((unsigned char)*tmp))
		tmp++;
	size_t n = tmp - *buf;
	*buf = tmp;
	return n;
}

// strtoul with base detection that reports overflow.
int strtoul_lenient(const char *cp, char **endp, unsigned long *res)
{
	unsigned base = 10;
	if (cp[0] == '0') {
		// The prefix counts only with a hex digit after it. "0x1f" gives 31 and "017" gives 15,
		// while "0xg" is read as octal 0 and stops at the x.
		if ((cp[1] == 'x' || cp[1] == 'X') && isxdigit((unsigned char)cp[2])) {
			base = 16;
			cp += 2;
		} else {
			base = 8;
		}
	}
	unsigned long v = 0;
	for (;; cp++) {
		unsigned d;
		if (*cp >= '0' && *cp <= '9')
			d = *cp - '0';
		else if (*cp >= 'a' && *cp <= 'f')
			d = *cp - 'a' + 10;
		else if (*cp >= 'A' && *cp <= 'F')
			d = *cp - 'A' + 10;
		else
			break;
		if (d >= base)
			break;
		// Tests before multiplying whether v * base + d would pass ULONG_MAX, as the product
		// itself would wrap unnoticed.
		if (v > (ULONG_MAX - d) / base)
			return -ERANGE;
		v = v * base + d;
	}
	*endp = (char *)cp;
	*res = v;
	return 0;
}

// One integer of a write: an optional '-', digits in any base, then a
// separator or the end. Too long a number is refused outright.
int proc_get_long(char **buf, size_t *size, unsigned long *val, bool *neg)
{
	if (!*size)
		return -EINVAL;
	char tmp[TMPBUFLEN];
	// Parsing works on a terminated copy of at most 21 bytes, so the digit loop stops even when
	// the number runs to the end of the input.
	size_t len = min(*size, TMPBUFLEN - 1);
	memcpy(tmp, *buf, len);
	tmp[len] = 0;
	char *p = tmp;
	if (*p == '-' && *size > 1) {
		*neg = true;
		p++;
	} else {
		*neg = false;
	}
	if (!isdigit((unsigned char)*p))
		return -EINVAL;
	if (strtoul_lenient(p, &p, val))
		return -EINVAL;
	len = p - tmp;
	// The number filled the whole copy, so more digits may follow that were cut off; a shortened
	// value must not be accepted.
	if (len == TMPBUFLEN - 1)
		return -EINVAL;
	// Input that goes on after the number must go on with a separator: "12 3" yields 12, "12x" is
	// refused. At the end of the input none is needed.
	if (len < *size && !memchr(proc_wspace_sep, *p, sizeof(proc_wspace_sep)))
		return -EINVAL;
	*buf += len;
	*size -= len;
	return 0;
}

int proc_put_long(char __user **buf, size_t *size, unsigned long val, bool neg)
{
	char tmp[TMPBUFLEN];
	snprintf(tmp, sizeof(tmp), "%s%lu", neg ? "-" : "", val);
	// Cuts the text to the room left, so a short user buffer gets only the leading characters.
	size_t len = min(strlen(tmp), *size);
	if (copy_to_user(*buf, tmp, len))
		return -EFAULT;
	*size -= len;
	*buf += len;
	return 0;
}

int proc_put_char(char __user **buf, size_t *size, char c)
{
	// A full buffer is not an error; the character is just left out.
	if (*size) {
		if (put_user(c, *buf))
			return -EFAULT;
		(*size)--;
		(*buf)++;
	}
	return 0;
}

// A write at a non-zero offset is ignored (sysctl_writes_strict = 1).
bool first_pos_non_zero_ignore(loff_t *ppos)
{
	return *ppos != 0;
}

using int_conv = int (*)(bool *negp, unsigned long *lvalp, int *valp, int write, void *data);

int dointvec_conv(bool *negp, unsigned long *lvalp, int *valp, int write, void *data)
{
	if (write) {
		if (*negp) {
			// One more than INT_MAX is allowed for negatives: -2147483648 fits an int, -2147483649
			// does not.
			if (*lvalp > (unsigned long)INT_MAX + 1)
				return -EINVAL;
			*valp = -(long)*lvalp;
		} else {
			if (*lvalp > (unsigned long)INT_MAX)
				return -EINVAL;
			*valp = *lvalp;
		}
	} else {
		// The value is negated as unsigned long, so INT_MIN yields 2147483648 without signed
		// overflow.
		int val = *valp;
		if (val < 0) {
			*negp = true;
			*lvalp = -(unsigned long)val;
		} else {
			*negp = false;
			*lvalp = (unsigned long)val;
		}
	}
	return 0;
}

struct int_minmax {
	const int *min;
	const int *max;
};

int dointvec_minmax_conv(bool *negp, unsigned long *lvalp, int *valp, int write, void *data)
{
	auto *param = (int_minmax *)data;
	if (!write)
		return dointvec_conv(negp, lvalp, valp, write, data);
	// Converted into a local first, so a value outside the limits leaves the variable unchanged. A
	// null limit is not checked.
	int tmp;
	int ret = dointvec_conv(negp, lvalp, &tmp, write, data);
	if (ret)
		return ret;
	if ((param->min && *param->min > tmp) || (param->max && *param->max < tmp))
		return -EINVAL;
	*valp = tmp;
	return 0;
}

/*
 * The walk shared by the int and unsigned long vectors: on write, values
 * apart by white space, one per element while both last; on read, the
 * elements apart by tabs and a newline after. conv moves one element to
 * (lval, neg) or back, as write says; nonzero refuses it with -EINVAL.
 */
template <typename T, typename Conv>
int do_proc_vec(struct ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos,
		Conv conv)
{
	auto *i = (T *)table->data;
	// Reads at a non-zero offset return 0 bytes. The first read produces the whole text and moves
	// the offset, so the next one sees end of file.
	if (!i || !table->maxlen || !*lenp || (*ppos && !write)) {
		*lenp = 0;
		return 0;
	}
	size_t vleft = table->maxlen / sizeof(*i);
	size_t left = *lenp;
	char *kbuf = NULL, *p = NULL;
	char __user *ubuf = (char __user *)buffer;
	int err = 0;
	bool first = true;

	if (write) {
		// Leaves *lenp as it is, so the write reports all its bytes as taken while nothing is
		// stored.
		if (first_pos_non_zero_ignore(ppos))
			goto out;
		left = min(left, (size_t)PAGE_SIZE - 1);
		p = kbuf = (char *)memdup_user_nul(buffer, left);
		if (IS_ERR(kbuf))
			return -EINVAL;
	}
	// first turns false only after a full pass, so a break on the first element leaves it true for
	// the checks below. On a write, elements stored before a refused one keep their new values.
	for (; left && vleft--; i++, first = false) {
		unsigned long lval;
		bool neg;
		if (write) {
			left -= proc_skip_spaces(&p);
			if (!left)
				break;
			err = proc_get_long(&p, &left, &lval, &neg);
			if (err)
				break;
			if (conv(&neg, &lval, i, 1)) {
				err = -EINVAL;
				break;
			}
		} else {
			if (conv(&neg, &lval, i, 0)) {
				err = -EINVAL;
				break;
			}
			// The tab goes before each element but the first, so {1, -2, 3} reads as "1", tab,
			// "-2", tab, "3" and a newline: seven bytes.
			if (!first)
				err = proc_put_char(&ubuf, &left, '\t');
			if (!err)
				err = proc_put_long(&ubuf, &left, lval, neg);
			if (err)
				break;
		}
	}
	if (!write && !first && left && !err)
		err = proc_put_char(&ubuf, &left, '\n');
	// Trailing white space counts as consumed. Writing "1 2" to a single int stores 1 and returns
	// 2, leaving only the second number over.
	if (write && !err && left)
		left -= proc_skip_spaces(&p);
	if (write) {
		kfree(kbuf);
		// Not one value was stored, as with blank input, and that is an error even if nothing was
		// refused.
		if (first)
			return err ? err : -EINVAL;
	}
	*lenp -= left;
out:
	*ppos += *lenp;
	return err;
}

int do_dointvec(struct ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos,
		int_conv conv, void *data)
{
	return do_proc_vec<int>(table, write, buffer, lenp, ppos,
				[&](bool *negp, unsigned long *lvalp, int *valp, int wr) {
					// Binds data to the callback, giving the shared walk the four-argument form it
					// calls.
					return conv(negp, lvalp, valp, wr, data);
				});
}

using uint_conv = int (*)(unsigned long *lvalp, unsigned int *valp, int write, void *data);

int douintvec_conv(unsigned long *lvalp, unsigned int *valp, int write, void *data)
{
	if (write) {
		if (*lvalp > UINT_MAX)
			return -EINVAL;
		*valp = *lvalp;
	} else {
		*lvalp = *valp;
	}
	return 0;
}

struct uint_minmax {
	const unsigned int *min;
	const unsigned int *max;
};

int douintvec_minmax_conv(unsigned long *lvalp, unsigned int *valp, int write, void *data)
{
	auto *param = (uint_minmax *)data;
	if (write) {
		if (*lvalp > UINT_MAX)
			return -EINVAL;
		unsigned int tmp = *lvalp;
		// The -ERANGE does not reach the user: do_douintvec() turns a refusal on write into
		// -EINVAL.
		if ((param->min && *param->min > tmp) || (param->max && *param->max < tmp))
			return -ERANGE;
		*valp = tmp;
		return 0;
	}
	return douintvec_conv(lvalp, valp, write, data);
}

// One unsigned value: arrays are not supported, as in the kernel.
int do_douintvec(struct ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos,
		 uint_conv conv, void *data)
{
	auto *i = (unsigned int *)table->data;
	if (!i || !table->maxlen || !*lenp || (*ppos && !write)) {
		*lenp = 0;
		return 0;
	}
	// maxlen must hold exactly one element; a table describing an array is refused for reads and
	// writes alike.
	if (table->maxlen / sizeof(*i) != 1) {
		*lenp = 0;
		return -EINVAL;
	}
	size_t left = *lenp;
	if (write) {
		if (first_pos_non_zero_ignore(ppos)) {
			*ppos += *lenp;
			return 0;
		}
		left = min(left, (size_t)PAGE_SIZE - 1);
		char *kbuf = (char *)memdup_user_nul(buffer, left);
		if (IS_ERR(kbuf))
			return -EINVAL;
		char *p = kbuf;
		unsigned long lval;
		bool neg;
		int err = 0;
		left -= proc_skip_spaces(&p);
		if (!left)
			err = -EINVAL;
		// neg is looked at only after a successful parse, which has set it. Even "-0" is refused.
		if (!err && (proc_get_long(&p, &left, &lval, &neg) || neg))
			err = -EINVAL;
		if (!err && conv(&lval, i, 1, data))
			err = -EINVAL;
		kfree(kbuf);
		return err;
	}
	unsigned long lval;
	char __user *ubuf = (char __user *)buffer;
	conv(&lval, i, 0, data);
	int err = proc_put_long(&ubuf, &left, lval, false);
	if (!err)
		err = proc_put_char(&ubuf, &left, '\n');
	*lenp -= left;
	*ppos += *lenp;
	return err;
}

} // namespace

int proc_dointvec(struct ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos)
{
	return do_dointvec(table, write, buffer, lenp, ppos, dointvec_conv, NULL);
}
EXPORT_SYMBOL(proc_dointvec);

int proc_dointvec_minmax(struct ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos)
{
	// extra1 and extra2 point to the lower and upper limit, and either may be null. param lives on
	// this stack frame, which is enough because the callback runs only during the call.
	int_minmax param = {(const int *)table->extra1, (const int *)table->extra2};
	return do_dointvec(table, write, buffer, lenp, ppos, dointvec_minmax_conv, &param);
}
EXPORT_SYMBOL(proc_dointvec_minmax);

int proc_douintvec(struct ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos)
{
	return do_douintvec(table, write, buffer, lenp, ppos, douintvec_conv, NULL);
}
EXPORT_SYMBOL(proc_douintvec);

int proc_douintvec_minmax(struct ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos)
{
	uint_minmax param = {(const unsigned int *)table->extra1, (const unsigned int *)table->extra2};
	return do_douintvec(table, write, buffer, lenp, ppos, douintvec_minmax_conv, &param);
}
EXPORT_SYMBOL(proc_douintvec_minmax);

int proc_doulongvec_minmax(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
			   loff_t *ppos)
{
	const auto *min = (const unsigned long *)table->extra1;
	const auto *max = (const unsigned long *)table->extra2;
	return do_proc_vec<unsigned long>(table, write, buffer, lenp, ppos,
					  [&](bool *negp, unsigned long *lvalp, unsigned long *valp, int wr) {
						  if (!wr) {
							  *negp = false;
							  *lvalp = *valp;
							  return 0;
						  }
						  // The limits are inclusive and apply to each element of a vector on its
						  // own.
						  if (*negp || (min && *lvalp < *min) || (max && *lvalp > *max))
							  return -EINVAL;
						  *valp = *lvalp;
						  return 0;
					  });
}
EXPORT_SYMBOL(proc_doulongvec_minmax);

int proc_dostring(struct ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos)
{
	auto *data = (char *)table->data;
	size_t maxlen = table->maxlen;
	if (!data || !maxlen || !*lenp) {
		*lenp = 0;
		return 0;
	}
	if (write) {
		size_t len = strnlen(data, maxlen);
		// Without a terminator within maxlen, strnlen() returns maxlen; the last byte is kept for
		// the terminator.
		if (len > maxlen - 1)
			len = maxlen - 1;
		if (*ppos > (loff_t)len)
			return 0;
		// Writes continue at the file offset, so a string can arrive in pieces: with "abc" stored
		// and offset 3, writing "de" makes "abcde". An offset past the current end stores nothing.
		len = *ppos;
		*ppos += *lenp;
		const char __user *p = (const char __user *)buffer;
		// Stops one byte short of maxlen, so the terminator after the loop fits. Characters beyond
		// that are dropped, yet the write still counts as complete.
		while ((size_t)(p - (const char *)buffer) < *lenp && len < maxlen - 1) {
			char c;
			if (get_user(c, p++))
				return -EFAULT;
			if (c == 0 || c == '\n')
				break;
			data[len++] = c;
		}
		data[len] = 0;
		return 0;
	}
	size_t len = strnlen(data, maxlen);
	// An offset equal to the length still passes, because the newline may be outstanding: "abc"
	// read into three bytes leaves it for the next read. At offset 4 the file has ended.
	if (*ppos > (loff_t)len) {
		*lenp = 0;
		return 0;
	}
	data += *ppos;
	len -= *ppos;
	len = ::min(len, *lenp);
	if (len && copy_to_user(buffer, data, len))
		return -EFAULT;
	// The newline is added only if the buffer has room after the text; it is not part of the
	// stored string.
	if (len < *lenp) {
		if (put_user('\n', (char __user *)buffer + len))
			return -EFAULT;
		len++;
	}
	*lenp = len;
	*ppos += len;
	return 0;
}
EXPORT_SYMBOL(proc_dostring);

struct ctl_table_header *register_sysctl(const char *path, struct ctl_table *table)
{
	return register_at(path, table);
}
EXPORT_SYMBOL(register_sysctl);

struct ctl_table_header *register_sysctl_table(struct ctl_table *table)
{
	return register_at("", table);
}
EXPORT_SYMBOL(register_sysctl_table);

void unregister_sysctl_table(struct ctl_table_header *header)
{
	if (!header)
		return;
	// Callers of unregistering and registering exclude each other here, which drop_header() needs
	// for the use counts. The header is freed and must not be used again.
	std::lock_guard<std::mutex> g(sysctl_lock);
	drop_header(header);
}
EXPORT_SYMBOL(unregister_sysctl_table);
