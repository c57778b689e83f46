// SPDX-License-Identifier: GPL-2.0
/*
 * dma-buf trace: ION buffers charged to the processes that hold them. An
 * exporter is charged provisionally; processes that receive a buffer
 * declare it with the track ioctl, and a buffer's size is shared equally
 * among the processes charged with it. The misc device "dmabuf_trace"
 * answers size queries per category, debugfs "footprint" shows each
 * process's buffers and the OOM notifier prints them all.
 *
 * Lock order: trace_lock (mutex) is the only lock; it guards both lists,
 * every record and every count. The OOM report only tries it.
 */
#include <linux/anon_inodes.h>
#include <linux/debugfs.h>
#include <linux/dma-buf.h>
#include <linux/err.h>
#include <linux/ioctl.h>
#include <linux/file.h>
#include <linux/fs.h>
#include <linux/init.h>
#include <linux/jiffies.h>
#include <linux/kernel.h>
#include <linux/list.h>
#include <linux/miscdevice.h>
#include <linux/mutex.h>
#include <linux/oom.h>
#include <linux/printk.h>
#include <linux/ratelimit.h>
#include <linux/sched.h>
#include <linux/seq_file.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/uaccess.h>

namespace {

// Keeps a ledger of which processes hold which ION buffers: a record per process, a record per
// buffer, and a reference on two lists that joins a pair of them. dmabuf_trace_alloc lists a
// buffer and charges the caller, track and untrack move the charges as processes take and drop it,
// and dmabuf_trace_free removes what is left. A process record is made at the first charge and
// goes when the file in its descriptor table is released. The ioctl, debugfs and OOM readers walk
// the same lists and work out shares as they read.
struct dmabuf_trace_task {
	struct list_head node;      /* in head_task's list; trace_lock */
	struct list_head ref_list;  /* its references; trace_lock */
	struct task_struct *task;   /* the thread-group leader, referenced; NULL for head_task */
	struct file *file;          /* installed in the process's descriptor table */
	struct dentry *debug_task;
};

struct dmabuf_trace_buffer {
	struct list_head node;     /* in buffer_list; trace_lock */
	struct list_head ref_list; /* references to it; trace_lock */
	struct dma_buf *dmabuf;    /* immutable */
	// Equals the length of ref_list, since only add_ref_locked and del_ref_locked change it. It
	// counts processes, not track calls: three tracks by one process add 1 here and 3 to its
	// reference's refcount.
	int shared_count;          /* trace_lock */
};

struct dmabuf_trace_ref {
	struct list_head task_node;   /* trace_lock */
	struct list_head buffer_node; /* trace_lock */
	struct dmabuf_trace_task *task;
	struct dmabuf_trace_buffer *buffer;
	int refcount; /* trace_lock; 0: the exporter's provisional charge */
};

struct dmabuf_trace_memory {
	u32 version;
	u32 pid;
	u32 count;
	u32 type;
	u64 flags;   /* user pointer to count category codes */
	u64 sizes;   /* user pointer to count sizes */
	u64 reserved;
};
static_assert(sizeof(dmabuf_trace_memory) == 40 && offsetof(dmabuf_trace_memory, flags) == 16 &&
	      offsetof(dmabuf_trace_memory, sizes) == 24);

struct compat_dmabuf_trace_memory {
	u32 version;
	u32 pid;
	u32 count;
	u32 type;
	u32 flags;
	u32 sizes;
	u64 reserved;
};
static_assert(sizeof(compat_dmabuf_trace_memory) == 32 && offsetof(compat_dmabuf_trace_memory, flags) == 16 &&
	      offsetof(compat_dmabuf_trace_memory, sizes) == 20);

#define DMABUF_TRACE_BASE 't'
#define DMABUF_TRACE_IOCTL_GET_MEMORY _IOWR(DMABUF_TRACE_BASE, 0, struct dmabuf_trace_memory)
#define DMABUF_TRACE_COMPAT_IOCTL_GET_MEMORY _IOWR(DMABUF_TRACE_BASE, 0, struct compat_dmabuf_trace_memory)
// The command number carries the struct size, so the two layouts get different commands: 0x28 is
// 40 bytes, 0x20 is 32 and 0x74 is 't'. Resizing either struct would change the user ABI.
static_assert(DMABUF_TRACE_IOCTL_GET_MEMORY == 0xC0287400u && DMABUF_TRACE_COMPAT_IOCTL_GET_MEMORY == 0xC0207400u);

constexpr u32 DMABUF_TRACE_MAX_COUNT = 64;

DEFINE_MUTEX(trace_lock);
LIST_HEAD(buffer_list);
// Both the head of the process list and the kernel's own record. Walks from head_task.node skip
// it, so the OOM report prints it separately.
struct dmabuf_trace_task head_task;
struct dentry *debug_root;

bool is_traced(struct dma_buf *dmabuf)
{
	return dmabuf && dmabuf->exp_name && !strncmp(dmabuf->exp_name, "ion", 3);
}

/* Kernel threads and init are charged to the kernel's record. */
bool charged_to_kernel(struct task_struct *p)
{
	// An exiting process has no mm either, and the PF_KTHREAD test keeps it from passing for a
	// kernel thread. A kernel thread that has adopted a user mm is treated as a process. Going
	// through group_leader covers all of init's threads.
	return (!p->mm && (p->flags & PF_KTHREAD)) || p->group_leader->pid == 1;
}

int dmabuf_trace_debug_show(struct seq_file *s, void *unused);

int dmabuf_trace_debug_open(struct inode *inode, struct file *file)
{
	return single_open(file, dmabuf_trace_debug_show, inode->i_private);
}

const struct file_operations dmabuf_trace_debug_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = dmabuf_trace_debug_open,
	.release = single_release,
};

int dmabuf_trace_task_release(struct inode *inode, struct file *file);

const struct file_operations dmabuf_trace_task_fops = {
	.release = dmabuf_trace_task_release,
};

// Compares task pointers, not pids. A listed record holds a task reference, so the address can't
// be reused for another process meanwhile.
struct dmabuf_trace_task *find_task_locked(struct task_struct *leader)
{
	struct dmabuf_trace_task *t;

	list_for_each_entry(t, &head_task.node, node)
		if (t->task == leader)
			return t;
	return NULL;
}

struct dmabuf_trace_buffer *find_buffer_locked(struct dma_buf *dmabuf)
{
	struct dmabuf_trace_buffer *b;

	list_for_each_entry(b, &buffer_list, node)
		if (b->dmabuf == dmabuf)
			return b;
	return NULL;
}

// There is at most one reference per pair: track looks here before adding, and alloc adds to a
// brand-new buffer record.
struct dmabuf_trace_ref *find_ref_locked(struct dmabuf_trace_task *task, struct dmabuf_trace_buffer *buffer)
{
	struct dmabuf_trace_ref *r;

	list_for_each_entry(r, &buffer->ref_list, buffer_node)
		if (r->task == task)
			return r;
	return NULL;
}

/* A new reference at the tail of both lists. */
struct dmabuf_trace_ref *add_ref_locked(struct dmabuf_trace_task *task, struct dmabuf_trace_buffer *buffer,
					int refcount)
{
	auto *r = (struct dmabuf_trace_ref *)kzalloc(sizeof(struct dmabuf_trace_ref), GFP_KERNEL);

	if (!r)
		return NULL;
	r->task = task;
	r->buffer = buffer;
	r->refcount = refcount;
	list_add_tail(&r->task_node, &task->ref_list);
	// Appending matters: the provisional reference is the first one added, and track looks for it
	// only at the head of this list.
	list_add_tail(&r->buffer_node, &buffer->ref_list);
	buffer->shared_count++;
	return r;
}

void del_ref_locked(struct dmabuf_trace_ref *r)
{
	list_del(&r->task_node);
	list_del(&r->buffer_node);
	r->buffer->shared_count--;
	kfree(r);
}

/* The caller's process record, created at its first charge. */
struct dmabuf_trace_task *dmabuf_trace_get_task_locked(void)
{
	struct task_struct *leader = current->group_leader;
	struct dmabuf_trace_task *t;
	char name[16];
	int fd, err;

	if (charged_to_kernel(current))
		return &head_task;
	t = find_task_locked(leader);
	if (t)
		return t;
	t = (struct dmabuf_trace_task *)kzalloc(sizeof(struct dmabuf_trace_task), GFP_KERNEL);
	if (!t) {
		err = -ENOMEM;
		goto err;
	}
	INIT_LIST_HEAD(&t->ref_list);
	get_task_struct(leader);
	t->task = leader;
	snprintf(name, sizeof(name), "%d", leader->pid);
	t->debug_task = debugfs_create_file(name, 0444, debug_root, t, &dmabuf_trace_debug_fops);
	if (IS_ERR(t->debug_task)) {
		err = (int)PTR_ERR(t->debug_task);
		goto err_debugfs;
	}
	// The file serves as an exit hook: when the process's descriptor table is closed,
	// dmabuf_trace_task_release runs. The descriptor is reserved first because fd_install cannot
	// fail, so every failing step is over before the process can see the file.
	fd = get_unused_fd_flags(O_CLOEXEC);
	if (fd < 0) {
		err = fd;
		goto err_fd;
	}
	t->file = anon_inode_getfile(name, &dmabuf_trace_task_fops, t, O_RDWR);
	if (IS_ERR(t->file)) {
		err = (int)PTR_ERR(t->file);
		goto err_file;
	}
	// From here another thread can close the descriptor, but its release waits for trace_lock,
	// which is held until the record is listed.
	fd_install((unsigned int)fd, t->file);
	list_add_tail(&t->node, &head_task.node);
	return t;

err_file:
	put_unused_fd((unsigned int)fd);
err_fd:
	debugfs_remove(t->debug_task);
err_debugfs:
	put_task_struct(leader);
	kfree(t);
err:
	pr_err("%s: Failed to get task(err %d)\n", "dmabuf_trace_get_task", err);
	return (struct dmabuf_trace_task *)ERR_PTR(err);
}

// Runs when the last reference to the file is dropped. Each buffer loses this process's charge, so
// the other holders' shares grow: 12 MB among three is 4 MB each, then 6 MB each for the two left.
int dmabuf_trace_task_release(struct inode *inode, struct file *file)
{
	auto *t = (struct dmabuf_trace_task *)file->private_data;
	struct task_struct *task = t->task;
	struct dmabuf_trace_ref *r, *tmp;

	// A close before exit is only logged. The teardown goes on regardless, and a later charge
	// creates a new record.
	if (!(task->flags & PF_EXITING)) {
		pr_err("%s: Invalid to close '%d' on process '%s'(%x, %lx)\n", "dmabuf_trace_task_release", task->pid,
		       task->comm, task->flags, task->state);
		dump_stack();
	}
	mutex_lock(&trace_lock);
	list_for_each_entry_safe(r, tmp, &t->ref_list, task_node)
		del_ref_locked(r);
	list_del(&t->node);
	debugfs_remove(t->debug_task);
	mutex_unlock(&trace_lock);
	/* The task reference goes only once the record is unlinked. */
	put_task_struct(task);
	kfree(t);
	return 0;
}

/* ---- the size query ---- */

/* The category code and type of a buffer, from its flags: 0 when the
 * query fails. */
void buffer_category(struct dma_buf *dmabuf, u32 *code, u32 *type)
{
	// With 17 in bits 32 to 36 and bits 16 and 6 set, the code is 0x94 | 0x200 = 0x294 and the
	// type 2. With all of them clear, the code is 0x54 | 0x100 = 0x154 and the type 0.
	unsigned long flags = 0;

	*code = 0;
	*type = 0;
	if (dma_buf_get_flags(dmabuf, &flags))
		return;
	*code = ((flags >> 32) & 0x1f) == 17 ? 0x94 : 0x54;
	*code |= (flags & (1UL << 16)) ? 0x200 : 0x100;
	*type = (flags & (1UL << 6)) ? 2 : 0;
}

// Reads the request in the layout cmd selects, then the codes it points to. The count is checked
// in between because it sets how much is written to codes.
int dmabuf_trace_get_user_data(unsigned int cmd, void __user *arg, u32 *pid, u32 *count, u32 *type, u32 *codes)
{
	u64 in;

	if (cmd == DMABUF_TRACE_IOCTL_GET_MEMORY) {
		struct dmabuf_trace_memory m;
		if (copy_from_user(&m, arg, sizeof(m)))
			goto fault;
		*pid = m.pid;
		*count = m.count;
		*type = m.type;
		in = m.flags;
	} else {
		struct compat_dmabuf_trace_memory m;
		if (copy_from_user(&m, arg, sizeof(m)))
			goto fault;
		*pid = m.pid;
		*count = m.count;
		*type = m.type;
		in = m.flags;
	}
	if (*count < 1 || *count > DMABUF_TRACE_MAX_COUNT) {
		pr_err("%s: invalid buffer count %u\n", "dmabuf_trace_get_user_data", *count);
		return -EINVAL;
	}
	if (copy_from_user(codes, (const void __user *)(uintptr_t)in, sizeof(u32) * *count)) {
		pr_err("%s: failed to read %u dma_bufs from user\n", "dmabuf_trace_get_user_data", *count);
		return -EFAULT;
	}
	return 0;
fault:
	pr_err("%s: failed to read data from user\n", "dmabuf_trace_get_user_data");
	return -EFAULT;
}

// Reads the struct again only for the result pointer. The length comes from the count checked
// earlier, so a count changed in user memory meanwhile has no effect.
int dmabuf_trace_put_user_data(unsigned int cmd, void __user *arg, u32 count, const u32 *sizes)
{
	u64 out;

	if (cmd == DMABUF_TRACE_IOCTL_GET_MEMORY) {
		struct dmabuf_trace_memory m;
		if (copy_from_user(&m, arg, sizeof(m)))
			goto fault;
		out = m.sizes;
	} else {
		struct compat_dmabuf_trace_memory m;
		if (copy_from_user(&m, arg, sizeof(m)))
			goto fault;
		out = m.sizes;
	}
	if (copy_to_user((void __user *)(uintptr_t)out, sizes, sizeof(u32) * count)) {
		pr_err("%s: failed to read %u dma_bufs from user\n", "dmabuf_trace_put_user_data", count);
		return -EFAULT;
	}
	return 0;
fault:
	pr_err("%s: failed to read data from user\n", "dmabuf_trace_put_user_data");
	return -EFAULT;
}

long dmabuf_trace_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	// sizes starts at zero, so an unknown pid or a code without buffers yields 0, not an error or
	// stale stack contents.
	u32 codes[DMABUF_TRACE_MAX_COUNT], sizes[DMABUF_TRACE_MAX_COUNT] = {};
	u32 pid, count, type;
	struct dmabuf_trace_task *t, *found = NULL;
	struct dmabuf_trace_ref *r;
	int ret;

	if (cmd != DMABUF_TRACE_IOCTL_GET_MEMORY && cmd != DMABUF_TRACE_COMPAT_IOCTL_GET_MEMORY)
		return -ENOTTY;
	ret = dmabuf_trace_get_user_data(cmd, (void __user *)arg, &pid, &count, &type, codes);
	if (ret)
		return ret;
	mutex_lock(&trace_lock);
	// The kernel's record is the list head and isn't visited, so pid 0 matches nothing.
	list_for_each_entry(t, &head_task.node, node) {
		if (t->task && t->task->pid == (pid_t)pid) {
			found = t;
			break;
		}
	}
	if (found) {
		list_for_each_entry(r, &found->ref_list, task_node) {
			struct dmabuf_trace_buffer *b = r->buffer;
			u32 code, btype;
			buffer_category(b->dmabuf, &code, &btype);
			if (btype != type || !b->shared_count)
				continue;
			// There is no break at a match: a code listed twice gets the full sum in both places.
			// Shares round down, so 4096 bytes among three count as 1365.
			for (u32 i = 0; i < count; i++)
				if (codes[i] == code)
					sizes[i] += (u32)(b->dmabuf->size / (size_t)b->shared_count);
		}
	}
	// The totals are on the stack by now, so the user copy, which can fault and sleep, runs
	// without the lock.
	mutex_unlock(&trace_lock);
	return dmabuf_trace_put_user_data(cmd, (void __user *)arg, count, sizes);
}

const struct file_operations dmabuf_trace_fops = {
	.owner = THIS_MODULE,
	.unlocked_ioctl = dmabuf_trace_ioctl,
	.compat_ioctl = dmabuf_trace_ioctl,
};

struct miscdevice dmabuf_trace_dev = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "dmabuf_trace",
	.fops = &dmabuf_trace_fops,
};

// A refcount of 0 in the output marks a buffer charged to its exporter that nobody has tracked
// yet.
int dmabuf_trace_debug_show(struct seq_file *s, void *unused)
{
	auto *t = (struct dmabuf_trace_task *)s->private_;
	struct dmabuf_trace_ref *r;

	mutex_lock(&trace_lock);
	seq_puts(s, "\nDma-buf-trace Objects:\n");
	seq_printf(s, "%12s %12s %16s %12s %10s\n", "ino", "size", "flag", "share", "refcount");
	list_for_each_entry(r, &t->ref_list, task_node) {
		struct dma_buf *d = r->buffer->dmabuf;
		unsigned long flags = 0;
		if (dma_buf_get_flags(d, &flags))
			flags = 0;
		size_t share = r->buffer->shared_count ? d->size / (size_t)r->buffer->shared_count : 0;
		seq_printf(s, "%12lu %12zu %#16lx %12zu %10d\n", d->file ? file_inode(d->file)->i_ino : 0UL, d->size,
			   flags, share, r->refcount);
	}
	mutex_unlock(&trace_lock);
	return 0;
}

void print_task_locked(struct dmabuf_trace_task *t, int *printed)
{
	struct dmabuf_trace_ref *r;

	pr_err("%10s(%4d) :\n", t->task ? t->task->comm : "Kernel", t->task ? t->task->pid : 0);
	list_for_each_entry(r, &t->ref_list, task_node) {
		struct dma_buf *d = r->buffer->dmabuf;
		unsigned long flags = 0;
		if (dma_buf_get_flags(d, &flags))
			flags = 0;
		pr_cont("%8zu(%2lu,%2lu,%#8llx,%2d,%d)", d->size / 1024, (flags >> 37) & 0x1f, (flags >> 32) & 0x1f,
			(unsigned long long)(flags & 0xffffffffUL), r->buffer->shared_count, r->refcount);
		// The counter runs on across processes: if the kernel's record prints 4 buffers, the line
		// breaks after the next process's second.
		if (++*printed % 6 == 0)
			pr_cont("\n");
	}
	pr_err("\n");
}

int dmabuf_oom_notifier_fn(struct notifier_block *nb, unsigned long action, void *data)
{
	// Allows one report per 2500 jiffies, which is 10 seconds at HZ=250.
	static DEFINE_RATELIMIT_STATE(oom_rs, 2500, 1);
	struct dmabuf_trace_task *t;
	int printed = 0;

	if (!__ratelimit(&oom_rs))
		return 0;
	// Waiting could deadlock: an allocation made under trace_lock can itself run into OOM and call
	// this notifier in the task that holds the lock.
	if (!mutex_trylock(&trace_lock))
		return 0;
	pr_cont("Dmabuf trace between process and buffers");
	pr_err("(sizeKB(#heapprotid,#heaptype,#bufferflag,#shared_count,#refcount)\n");
	print_task_locked(&head_task, &printed);
	list_for_each_entry(t, &head_task.node, node)
		print_task_locked(t, &printed);
	mutex_unlock(&trace_lock);
	return 0;
}

struct notifier_block dmabuf_oom_notifier = {
	.notifier_call = dmabuf_oom_notifier_fn,
};

int __init dmabuf_trace_create(void)
{
	int ret = misc_register(&dmabuf_trace_dev);

	if (ret) {
		pr_err("failed to register dmabuf_trace dev\n");
		return ret;
	}
	INIT_LIST_HEAD(&head_task.node);
	INIT_LIST_HEAD(&head_task.ref_list);
	debug_root = debugfs_create_dir("footprint", dma_buf_debugfs_dir);
	head_task.debug_task = IS_ERR_OR_NULL(debug_root) ? NULL :
			       debugfs_create_file("0", 0444, debug_root, &head_task, &dmabuf_trace_debug_fops);
	// The debugfs entry is treated as essential: without it the device is deregistered and the OOM
	// notifier is not set up.
	if (IS_ERR_OR_NULL(head_task.debug_task)) {
		pr_err("dma_buf_trace: debugfs: failed to create for pid 0\n");
		debugfs_remove_recursive(debug_root);
		debug_root = NULL;
		misc_deregister(&dmabuf_trace_dev);
		return -ENOMEM;
	}
	register_oom_notifier(&dmabuf_oom_notifier);
	pr_info("Initialized dma-buf trace successfully.\n");
	return 0;
}
rootfs_initcall(dmabuf_trace_create);

} // namespace

// Charges the calling process with refcount 0 until somebody tracks the buffer. The buffer record
// is listed first and stays listed if the charge fails, until dmabuf_trace_free removes it.
int dmabuf_trace_alloc(struct dma_buf *dmabuf)
{
	struct dmabuf_trace_buffer *b;
	struct dmabuf_trace_task *t;
	int ret = 0;

	if (!is_traced(dmabuf))
		return 0;
	b = (struct dmabuf_trace_buffer *)kzalloc(sizeof(struct dmabuf_trace_buffer), GFP_KERNEL);
	if (!b)
		return -ENOMEM;
	// No reference is taken on the dma_buf, so dmabuf_trace_free has to run before it goes away;
	// the readers dereference this pointer.
	b->dmabuf = dmabuf;
	INIT_LIST_HEAD(&b->ref_list);
	mutex_lock(&trace_lock);
	list_add_tail(&b->node, &buffer_list);
	t = dmabuf_trace_get_task_locked();
	if (IS_ERR(t))
		ret = (int)PTR_ERR(t);
	else if (!add_ref_locked(t, b, 0))
		ret = -ENOMEM;
	mutex_unlock(&trace_lock);
	return ret;
}

void dmabuf_trace_free(struct dma_buf *dmabuf)
{
	struct dmabuf_trace_buffer *b;
	struct dmabuf_trace_ref *r, *tmp;

	if (!is_traced(dmabuf))
		return;
	mutex_lock(&trace_lock);
	b = find_buffer_locked(dmabuf);
	if (b) {
		list_for_each_entry_safe(r, tmp, &b->ref_list, buffer_node)
			del_ref_locked(r);
		list_del(&b->node);
		kfree(b);
	}
	mutex_unlock(&trace_lock);
}

int dmabuf_trace_track_buffer(struct dma_buf *dmabuf)
{
	struct dmabuf_trace_task *t;
	struct dmabuf_trace_buffer *b;
	struct dmabuf_trace_ref *r;
	int ret = 0;

	if (!is_traced(dmabuf))
		return 0;
	mutex_lock(&trace_lock);
	t = dmabuf_trace_get_task_locked();
	if (IS_ERR(t)) {
		ret = (int)PTR_ERR(t);
		goto out;
	}
	b = find_buffer_locked(dmabuf);
	if (!b) {
		ret = -ENOENT;
		goto out;
	}
	r = find_ref_locked(t, b);
	if (r) {
		r->refcount++;
	} else if (!add_ref_locked(t, b, 1)) {
		ret = -ENOMEM;
		goto out;
	}
	/* The exporter's provisional charge goes at the first track. */
	r = list_first_entry(&b->ref_list, struct dmabuf_trace_ref, buffer_node);
	// Only the head can have refcount 0, as alloc put it there first. The check follows the
	// increment above, so an exporter that tracks its own buffer keeps its reference. If A exports
	// 12 MB and B tracks it, shared_count goes from 1 to 2 and back to 1, and B carries all 12 MB;
	// when C tracks it too, each carries 6 MB.
	if (!r->refcount)
		del_ref_locked(r);
out:
	mutex_unlock(&trace_lock);
	if (ret)
		pr_err("%s: Failed to trace dmabuf (err %d)\n", "dmabuf_trace_track_buffer", ret);
	return ret;
}

// Takes back one track call; the charge goes with the last. It creates no process record, so a
// caller without one gets -ESRCH.
int dmabuf_trace_untrack_buffer(struct dma_buf *dmabuf)
{
	struct dmabuf_trace_task *t;
	struct dmabuf_trace_buffer *b;
	struct dmabuf_trace_ref *r;
	int ret = 0;

	if (!is_traced(dmabuf))
		return 0;
	mutex_lock(&trace_lock);
	t = charged_to_kernel(current) ? &head_task : find_task_locked(current->group_leader);
	if (!t) {
		ret = -ESRCH;
		goto out;
	}
	b = find_buffer_locked(dmabuf);
	r = b ? find_ref_locked(t, b) : NULL;
	if (!r) {
		ret = -ENOENT;
		goto out;
	}
	// A count of 0 is the exporter's provisional charge, which no track call backs. It is kept,
	// and the call is refused before the count can reach -1.
	if (WARN_ON(!r->refcount)) {
		ret = -EINVAL;
		goto out;
	}
	if (!--r->refcount)
		del_ref_locked(r);
out:
	mutex_unlock(&trace_lock);
	if (ret)
		pr_err("%s: Failed to untrace dmabuf(err %d)", "dmabuf_trace_untrack_buffer", ret);
	return ret;
}
