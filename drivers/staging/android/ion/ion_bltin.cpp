// SPDX-License-Identifier: GPL-2.0
/*
 * The built-in heap log: each built-in heap's list of live buffers
 * ("buffers" in its debugfs directory) and one ring of the latest 2048 timed
 * events of every built-in heap ("event" at the debugfs root). Recorders
 * share the ring through the atomic slot counter only: a slot may be
 * overwritten by a later event while it is being filled.
 */
#include <linux/kernel.h>
#include <linux/string.h>
#include <linux/debugfs.h>
#include <linux/seq_file.h>
#include <linux/timekeeping.h>
#include <linux/printk.h>
#include "ion.h"

namespace {

// Events are written by ion_bltin_event_record, which takes no lock, and read back by
// bltin_event_show, which walks the ring once from its oldest slot. The per-heap buffer lists are
// separate from the ring: ion_bltin_heap_init has to set up a heap's list and mutex before
// ion_add_bltin_buffer or ion_remove_bltin_buffer may touch them, and bltin_buffers_show walks the
// list under that same mutex.
struct bltin_event bltin_events[ION_BLTIN_EVENT_LOG_MAX];
/* The kernel's printf ignores '#' for decimal conversions; kept as the log has always printed it. */
const char *buffer_line_fmt = "[%#8d] %#12zu  ";
// Starts at -1 so that the first increment returns 0 and the first event lands in slot 0.
atomic_t bltin_eventid = ATOMIC_INIT(-1);

// Indexed by the event's type, so the order of the strings has to follow the values of the enum.
const char *const bltin_event_name[ION_BLTIN_EVENT_NR] = {
	"alloc",
	"free",
	"mmap",
	"vmap",
	"map_dma_buf",
	"unmap_dma_buf",
	"begin_cpu_access",
	"end_cpu_access",
	"begin_cpu_partial",
	"end_cpu_partial",
};

const char *heap_type_name(const struct ion_heap *heap)
{
	switch ((int)heap->type) {
	case ION_HEAP_TYPE_SYSTEM:
		return "system";
	case ION_HEAP_TYPE_CUSTOM:
		return "hpa";
	default:
		return "undefined";
	}
}

int bltin_buffers_show(struct seq_file *s, void *unused)
{
	auto *bltin_heap = (struct bltin_heap *)s->private_;
	struct ion_heap *heap = &bltin_heap->heap;
	size_t total = 0;
	int i = 0;
	seq_printf(s, "ION heap '%s' of type %s and id %u\n", heap->name, heap_type_name(heap), heap->id);
	seq_printf(s, "[%8s] %12s %5s\n", "index", "size", "flags");
	// Held for the whole walk, so no buffer can be unlinked while its size and flags are being
	// read.
	mutex_lock(&bltin_heap->buffer_lock);
	struct ion_buffer *buffer;
	list_for_each_entry(buffer, &bltin_heap->list, list) {
		seq_printf(s, buffer_line_fmt, i++, buffer->size);
		seq_puts(s, ion_buffer_cached(buffer) ? "cached" : "noncached");
		if (ion_buffer_protected(buffer))
			seq_puts(s, "|protected");
		seq_puts(s, "\n");
		total += buffer->size;
	}
	mutex_unlock(&bltin_heap->buffer_lock);
	seq_printf(s, "Total: %zu Kbytes\n", total / 1024);
	return 0;
}

int bltin_buffers_open(struct inode *inode, struct file *file)
{
	return single_open(file, bltin_buffers_show, inode->i_private);
}

const struct file_operations bltin_buffers_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = bltin_buffers_open,
	.release = single_release,
};

int bltin_event_show(struct seq_file *s, void *unused)
{
	/* Unsigned: the counter wraps past INT_MAX and the slot stays its low bits. */
	int index = (int)(((unsigned int)atomic_read(&bltin_eventid) + 1) & (ION_BLTIN_EVENT_LOG_MAX - 1));
	// The slot after the newest event is the oldest once the ring has wrapped. With the counter at
	// 2049 the newest event sits in slot 1, and the walk starts and ends at slot 2.
	int last = index;
	seq_printf(s, "%13s %17s %18s %13s %10s %24s\n", "timestamp", "type", "heap", "size (kb)", "time (us)",
		   "remarks");
	do {
		struct bltin_event *ev = &bltin_events[index];
		long elapsed = (long)ktime_us_delta(ev->done, ev->begin);
		// Advanced before the skip below, because continue jumps straight to the loop condition;
		// otherwise a skipped slot would be tested again for ever, or end the walk at once.
		index = (index + 1) % ION_BLTIN_EVENT_LOG_MAX;
		// A slot never filled has both times zero, so its difference is zero too. Events that took
		// less than a microsecond are left out by the same test.
		if (elapsed == 0 || ev->type >= ION_BLTIN_EVENT_NR)
			continue;
		s64 usec = ktime_to_us(ev->begin);
		seq_printf(s, "%06ld.%06ld ", (long)(usec / 1000000), (long)(usec % 1000000));
		seq_printf(s, "%17s %18s %13zd %10ld", bltin_event_name[ev->type], ev->heap_name,
			   (ssize_t)(ev->size / 1024), elapsed);
		// The time is in microseconds, so the star marks events longer than 100000 us, a tenth of
		// a second.
		if (elapsed > 100 * USEC_PER_MSEC)
			seq_puts(s, " *");
		if (ev->type == ION_BLTIN_EVENT_ALLOC) {
			seq_puts(s, "  ");
			seq_puts(s, (ev->flags & ION_FLAG_CACHED) ? "cached" : "noncached");
			if (ev->flags & ION_QUARNA_FLAG_PROTECTED)
				seq_puts(s, "|protected");
		} else if (ev->type == ION_BLTIN_EVENT_FREE && ev->flags) {
			seq_puts(s, " shrinker");
		}
		seq_puts(s, "\n");
	} while (index != last);
	return 0;
}

int bltin_event_open(struct inode *inode, struct file *file)
{
	// Reserves 2048 * 160 = 327680 bytes up front; seq_file would otherwise outgrow its buffer and
	// run the whole show again with a larger one.
	return single_open_size(file, bltin_event_show, inode->i_private,
				(size_t)ION_BLTIN_EVENT_LOG_MAX * 160);
}

const struct file_operations bltin_event_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = bltin_event_open,
	.release = single_release,
};

} // namespace

void ion_bltin_event_debugfs_init(struct dentry *root)
{
	debugfs_create_file("event", 0444, root, NULL, &bltin_event_fops);
}

void ion_bltin_heap_init(struct bltin_heap *bltin_heap)
{
	INIT_LIST_HEAD(&bltin_heap->list);
	mutex_init(&bltin_heap->buffer_lock);
	struct dentry *file = debugfs_create_file("buffers", 0444, bltin_heap->heap.debugfs_dir, bltin_heap,
						  &bltin_buffers_fops);
	// A missing debugfs file is only logged: the list and mutex are already set up, so the heap's
	// buffers can still be tracked.
	if (IS_ERR_OR_NULL(file))
		pr_err("failed to create file for %s\n", bltin_heap->heap.name);
}

void ion_add_bltin_buffer(struct bltin_heap *bltin_heap, struct ion_buffer *buffer)
{
	mutex_lock(&bltin_heap->buffer_lock);
	list_add(&buffer->list, &bltin_heap->list);
	mutex_unlock(&bltin_heap->buffer_lock);
}

void ion_remove_bltin_buffer(struct bltin_heap *bltin_heap, struct ion_buffer *buffer)
{
	mutex_lock(&bltin_heap->buffer_lock);
	// The same list node links the buffer into its heap's free_list under deferred freeing, so the
	// buffer must leave this list before ion_buffer_destroy. Resetting the node makes a repeated
	// removal harmless.
	list_del_init(&buffer->list);
	mutex_unlock(&bltin_heap->buffer_lock);
}

void ion_bltin_event_record(enum bltin_event_type type, struct ion_buffer *buffer, ktime_t begin)
{
	// Masking needs a power-of-two ring size: event 2049 goes to slot 2049 & 2047 = 1. It also
	// yields a valid slot once the counter has wrapped to negative values.
	int slot = atomic_inc_return(&bltin_eventid) & (ION_BLTIN_EVENT_LOG_MAX - 1);
	struct bltin_event *ev = &bltin_events[slot];
	ev->type = type;
	ev->begin = begin;
	ev->done = ktime_get();
	ev->size = buffer->size;
	// A free event keeps just the shrinker mark here, which bltin_event_show prints as "shrinker";
	// other events keep the buffer's own flags.
	ev->flags = type == ION_BLTIN_EVENT_FREE ? (buffer->private_flags & ION_PRIV_FLAG_SHRINKER_FREE)
						 : buffer->flags;
	// The text is copied, not the pointer, so the entry does not depend on the heap's name staying
	// in memory.
	strscpy(ev->heap_name, buffer->heap->name, sizeof(ev->heap_name));
}
