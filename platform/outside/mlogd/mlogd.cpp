// SPDX-License-Identifier: GPL-2.0
/*
 * Stand-in of the outside memory logger: printf-style objects whose lines
 * are kept in order (at most 256 per object, oldest dropped) and shown in
 * /sys/kernel/debug/memlog/<name> as "<level> <text>".
 */
#include <linux/module.h>
#include <linux/debugfs.h>
#include <linux/kernel.h>
#include <linux/list.h>
#include <linux/mutex.h>
#include <linux/seq_file.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <media/lumo-is.h>

// Writers format straight into a fixed ring inside the object, and a debugfs read walks that ring
// oldest first; both hold the object's mutex, so a read never shows a half-written line.
// Allocation links the object into a global list under a separate mutex and hands it to the
// debugfs file as private data.
#define MEMLOG_LINES 256
#define MEMLOG_LINE_LEN 256

struct memlog_obj {
	struct list_head node;
	struct mutex lock;
	char name[32];
	// head is the slot the next write fills; once count reaches MEMLOG_LINES, that slot also holds
	// the oldest line.
	unsigned int head, count; /* lock */
	int level[MEMLOG_LINES];
	char line[MEMLOG_LINES][MEMLOG_LINE_LEN];
};

static DEFINE_MUTEX(memlog_list_lock);
static LIST_HEAD(memlog_objs);
static struct dentry *memlog_dir;

static int memlog_show(struct seq_file *m, void *v)
{
	struct memlog_obj *obj = (struct memlog_obj *)m->private_;
	unsigned int i;

	mutex_lock(&obj->lock);
	for (i = 0; i < obj->count; i++) {
		// With head 3 and count 3 the walk starts at slot 0; with head 5 and count 256 it starts
		// at slot 5.
		unsigned int idx = (obj->head + MEMLOG_LINES - obj->count + i) % MEMLOG_LINES;
		seq_printf(m, "%d %s", obj->level[idx], obj->line[idx]);
	}
	mutex_unlock(&obj->lock);
	return 0;
}
DEFINE_SHOW_ATTRIBUTE(memlog);

struct memlog_obj *memlog_alloc_printf(const char *name)
{
	struct memlog_obj *obj = (struct memlog_obj *)kzalloc(sizeof(*obj), GFP_KERNEL);

	if (!obj)
		return NULL;
	mutex_init(&obj->lock);
	strscpy(obj->name, name, sizeof(obj->name));
	mutex_lock(&memlog_list_lock);
	list_add_tail(&obj->node, &memlog_objs);
	mutex_unlock(&memlog_list_lock);
	debugfs_create_file(obj->name, 0444, memlog_dir, obj, &memlog_fops);
	return obj;
}
EXPORT_SYMBOL(memlog_alloc_printf);

int memlog_write_printf(struct memlog_obj *obj, int level, const char *fmt, ...)
{
	va_list args;
	int len;

	if (!obj)
		return -EINVAL;
	// Taking a mutex can sleep, so callers must not be in atomic context.
	mutex_lock(&obj->lock);
	va_start(args, fmt);
	// Longer text is cut to 255 characters plus the terminator, and len counts only what was
	// stored.
	len = vscnprintf(obj->line[obj->head], MEMLOG_LINE_LEN, fmt, args);
	va_end(args);
	obj->level[obj->head] = level;
	obj->head = (obj->head + 1) % MEMLOG_LINES;
	if (obj->count < MEMLOG_LINES)
		obj->count++;
	mutex_unlock(&obj->lock);
	return len;
}
EXPORT_SYMBOL(memlog_write_printf);

static int __init mlogd_init(void)
{
	memlog_dir = debugfs_create_dir("memlog", NULL);
	return 0;
}
module_init(mlogd_init);

MODULE_DESCRIPTION("memory logger (outside stand-in)");
MODULE_LICENSE("GPL");
