// SPDX-License-Identifier: GPL-2.0
/*
 * The audit record path: audit_log() formats a record and queues it for
 * the kauditd thread, which hands it to the audit daemon or, with none
 * registered (always here: there is no netlink), holds it and prints it as
 * "audit: type=%d %s" the way 5.4's kauditd_hold_skb does. Each delivery
 * point first shows the record to the AVC log, except types 1320 (end of
 * a multi-record event) and 1325 (configuration change).
 *
 * Lock order: audit_queue_lock is a leaf (interrupts off).
 */
#include <linux/kernel.h>
#include <linux/audit.h>
#include <linux/dov_avc_log.h>
#include <linux/export.h>
#include <linux/freezer.h>
#include <linux/init.h>
#include <linux/kthread.h>
#include <linux/list.h>
#include <linux/printk.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/wait.h>

namespace {

constexpr size_t AUDIT_TEXT_MAX = 8970; /* MAX_AUDIT_MESSAGE_LENGTH */
constexpr int AUDIT_EOE = 1320;
constexpr int AUDIT_CONFIG_CHANGE_REC = 1325;
constexpr unsigned int AUDIT_HOLD_MAX = 64; /* audit_backlog_limit's default */

struct audit_record {
	struct list_head list;
	int type;
	char text[];
};

DEFINE_SPINLOCK(audit_queue_lock);
LIST_HEAD(audit_queue);      /* under audit_queue_lock: records for kauditd */
LIST_HEAD(audit_hold_queue); /* kauditd only: records waiting for a daemon */
unsigned int audit_hold_len; /* kauditd only */
DECLARE_WAIT_QUEUE_HEAD(kauditd_wait);
struct task_struct *kauditd_task;

void avc_log_record(const struct audit_record *rec)
{
	if (rec->type != AUDIT_EOE && rec->type != AUDIT_CONFIG_CHANGE_REC)
		dov_avc_log("%s\n", rec->text);
}

/* No daemon to take it: print it and keep it (bounded) for a daemon that never comes. */
void kauditd_hold_skb(struct audit_record *rec)
{
	avc_log_record(rec);
	pr_notice("audit: type=%d %s\n", rec->type, rec->text);
	if (audit_hold_len >= AUDIT_HOLD_MAX) {
		kfree(rec);
		return;
	}
	list_add_tail(&rec->list, &audit_hold_queue);
	audit_hold_len++;
}

struct audit_record *dequeue(void)
{
	unsigned long flags;
	struct audit_record *rec = NULL;

	spin_lock_irqsave(&audit_queue_lock, flags);
	if (!list_empty(&audit_queue)) {
		rec = list_first_entry(&audit_queue, struct audit_record, list);
		list_del(&rec->list);
	}
	spin_unlock_irqrestore(&audit_queue_lock, flags);
	return rec;
}

bool queue_empty(void)
{
	unsigned long flags;

	spin_lock_irqsave(&audit_queue_lock, flags);
	bool empty = list_empty(&audit_queue);
	spin_unlock_irqrestore(&audit_queue_lock, flags);
	return empty;
}

int kauditd_thread(void *)
{
	set_freezable();
	while (!kthread_should_stop()) {
		struct audit_record *rec;

		while ((rec = dequeue()))
			kauditd_hold_skb(rec);
		wait_event_freezable(kauditd_wait, !queue_empty() || kthread_should_stop());
	}
	return 0;
}

} // namespace

__printf(4, 5) void audit_log(struct audit_context *ctx, gfp_t gfp_mask, int type, const char *fmt, ...)
{
	unsigned long flags;
	va_list args;

	va_start(args, fmt);
	int len = vsnprintf(NULL, 0, fmt, args);
	va_end(args);
	if (len < 0)
		return;
	size_t n = min((size_t)len, AUDIT_TEXT_MAX - 1);
	struct audit_record *rec = (struct audit_record *)kmalloc(sizeof(struct audit_record) + n + 1, gfp_mask);
	if (!rec) {
		pr_err_ratelimited("audit: out of memory in audit_log\n");
		return;
	}
	rec->type = type;
	va_start(args, fmt);
	vsnprintf(rec->text, n + 1, fmt, args);
	va_end(args);
	spin_lock_irqsave(&audit_queue_lock, flags);
	list_add_tail(&rec->list, &audit_queue);
	spin_unlock_irqrestore(&audit_queue_lock, flags);
	wake_up_interruptible(&kauditd_wait);
}
EXPORT_SYMBOL(audit_log);

static int __init audit_init(void)
{
	kauditd_task = kthread_run(kauditd_thread, NULL, "kauditd");
	if (IS_ERR(kauditd_task)) {
		pr_err("audit: kauditd thread failed to start\n");
		kauditd_task = NULL;
	}
	return 0;
}
postcore_initcall(audit_init);
