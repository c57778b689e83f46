// SPDX-License-Identifier: GPL-2.0
/*
 * The record hooks: a log-buffer hook (installed for the snapshot log) that
 * sees every stored record as formatted text, and the auto-comment hook that
 * sees the class-tagged ones. Both run under logbuf_lock from log_store();
 * installing the log-buffer hook first replays every record still in the ring.
 */
#include "printk_internal.h"

namespace {

/* Installed once during boot, read under logbuf_lock. */
printk_hook_logbuf_fn func_hook_logbuf;
printk_hook_auto_comm_fn func_hook_auto_comm;

/* The formatted record both hooks see (under logbuf_lock). */
char hook_text[1024];
size_t hook_size;

constexpr int HOOK_TYPE_LOG = 1;
constexpr int HOOK_TYPE_PSTORE = 8;
constexpr int HOOK_TYPE_INIT = 9;
constexpr int HOOK_TYPE_URGENT = 3;

void format_hook_text(const struct printk_log *msg)
{
	hook_size = msg_print_text(msg, false, true, hook_text, sizeof(hook_text));
}

} // namespace

/* log_store(): the log-buffer hook with its types, then the auto comment for a class. */
void log_store_hooks_locked(const struct printk_log *msg)
{
	printk_hook_logbuf_fn fn = func_hook_logbuf;

	if (!fn)
		return;
	format_hook_text(msg);
	fn(hook_text, hook_size, HOOK_TYPE_LOG);
	fn(hook_text, hook_size, HOOK_TYPE_PSTORE);
	if (msg->facility && msg->pid == 1)
		fn(hook_text, hook_size, HOOK_TYPE_INIT);
	if (msg->level <= 3)
		fn(hook_text, hook_size, HOOK_TYPE_URGENT);
	if (msg->class_flag && func_hook_auto_comm)
		func_hook_auto_comm(msg->class_idx, hook_text, hook_size);
}

void register_set_auto_comm_buf(printk_hook_auto_comm_fn fn)
{
	func_hook_auto_comm = fn;
}
EXPORT_SYMBOL(register_set_auto_comm_buf);

/*
 * Replays every record still in log_buf through fn (types 1, 8 and 3; the
 * init type is not replayed), then installs it, all under logbuf_lock so no
 * record is seen twice or missed.
 */
void register_hook_logbuf(printk_hook_logbuf_fn fn)
{
	unsigned long flags;

	if (!fn)
		return;
	logbuf_lock_irqsave(flags);
	struct printk_ring r = printk_ring_locked();
	u32 idx = r.first_idx;
	for (u64 seq = r.first_seq; seq < r.next_seq; seq++) {
		const struct printk_log *msg = log_from_idx_locked(idx);

		format_hook_text(msg);
		fn(hook_text, hook_size, HOOK_TYPE_LOG);
		fn(hook_text, hook_size, HOOK_TYPE_PSTORE);
		if (msg->level <= 3)
			fn(hook_text, hook_size, HOOK_TYPE_URGENT);
		idx = log_next_locked(idx);
	}
	func_hook_logbuf = fn;
	logbuf_unlock_irqrestore(flags);
}
EXPORT_SYMBOL(register_hook_logbuf);
