// SPDX-License-Identifier: GPL-2.0
/*
 * Notifier chains as in 5.4: a singly linked list sorted by priority; the
 * walk reads each next pointer before the call, so a callback may unregister
 * itself.
 */
#include <linux/kernel.h>
#include <linux/notifier.h>
#include <linux/rcupdate.h>
#include <linux/kdebug.h>
#include <linux/export.h>

namespace {

/*
 * Links n in ahead of the first block of lower priority. A block already on
 * the chain is linked again with a warning, or with refuse_dup is refused
 * with -EEXIST.
 */
int notifier_chain_insert(struct notifier_block **nl, struct notifier_block *n, bool refuse_dup)
{
	// nl always addresses the link under inspection, the head pointer or some block's next field,
	// so inserting at the front, in the middle or at the end takes the same two assignments.
	while (*nl != NULL) {
		if (*nl == n) {
			if (refuse_dup)
				return -EEXIST;
			WARN_ONCE(1, "double register detected");
		}
		// The comparison is strict, so a new block goes behind existing blocks of its own priority
		// and those run in registration order. With 10, 5, 5 on the chain, a new 7 lands after the
		// 10 and a new 5 lands last.
		if (n->priority > (*nl)->priority)
			break;
		nl = &((*nl)->next);
	}
	n->next = *nl;
	// n->next must already be set when this publishes n, because an atomic chain may be walked
	// under RCU at this very moment. In the reverse order a walker could reach n and follow a
	// stale next pointer.
	rcu_assign_pointer(*nl, n);
	return 0;
}

int notifier_chain_register(struct notifier_block **nl, struct notifier_block *n)
{
	return notifier_chain_insert(nl, n, false);
}

int notifier_chain_cond_register(struct notifier_block **nl, struct notifier_block *n)
{
	return notifier_chain_insert(nl, n, true);
}

int notifier_chain_unregister(struct notifier_block **nl, struct notifier_block *n)
{
	while (*nl != NULL) {
		if (*nl == n) {
			// Only the link to n changes. n->next stays as it was, so a walker already standing on
			// n still finds the rest of the chain.
			rcu_assign_pointer(*nl, n->next);
			return 0;
		}
		nl = &((*nl)->next);
	}
	return -ENOENT;
}

// Returns the last callback's result, or NOTIFY_DONE if none ran. nr_to_call caps the number of
// callbacks: 0 runs none, and a negative value counts away from zero, so it sets no practical
// limit. nr_calls may be NULL; it is incremented and never reset here, so the caller must
// initialise it.
int notifier_call_chain(struct notifier_block **nl, unsigned long val, void *v, int nr_to_call,
			int *nr_calls)
{
	int ret = NOTIFY_DONE;
	struct notifier_block *nb = rcu_dereference_raw(*nl);

	while (nb && nr_to_call) {
		struct notifier_block *next_nb = rcu_dereference_raw(nb->next);

		ret = nb->notifier_call(nb, val, v);
		// Counted before the stop test, so the callback that ends the walk is included.
		if (nr_calls)
			(*nr_calls)++;
		if (ret & NOTIFY_STOP_MASK)
			break;
		nb = next_nb;
		nr_to_call--;
	}
	return ret;
}

using chain_edit = int (*)(struct notifier_block **nl, struct notifier_block *n);

/* An atomic chain changes under its spinlock; its callers walk it under RCU. */
int atomic_chain_edit(struct atomic_notifier_head *nh, struct notifier_block *n, chain_edit edit)
{
	unsigned long flags;
	int ret;

	// Interrupts stay off while the lock is held; otherwise a handler on this CPU that edits the
	// same chain would spin forever on a lock its own CPU holds.
	spin_lock_irqsave(&nh->lock, flags);
	ret = edit(&nh->head, n);
	spin_unlock_irqrestore(&nh->lock, flags);
	return ret;
}

/* A blocking chain changes with its rwsem held for writing. */
int blocking_chain_edit(struct blocking_notifier_head *nh, struct notifier_block *n,
			chain_edit edit)
{
	int ret;

	// May sleep, so callers need process context. A callback must not edit the blocking chain that
	// is calling it: the walk holds this rwsem for reading, and the writer would wait for its own
	// reader.
	down_write(&nh->rwsem);
	ret = edit(&nh->head, n);
	up_write(&nh->rwsem);
	return ret;
}

} // namespace

int atomic_notifier_chain_register(struct atomic_notifier_head *nh, struct notifier_block *n)
{
	return atomic_chain_edit(nh, n, notifier_chain_register);
}
EXPORT_SYMBOL_GPL(atomic_notifier_chain_register);

/* Returns once no caller of the chain can still be running the removed block. */
int atomic_notifier_chain_unregister(struct atomic_notifier_head *nh, struct notifier_block *n)
{
	int ret = atomic_chain_edit(nh, n, notifier_chain_unregister);

	// This waits for running readers, so it comes after the spinlock is released, and it also runs
	// when the block was not found. A callback of the same chain must not get here, since it would
	// wait for its own read section.
	synchronize_rcu();
	return ret;
}
EXPORT_SYMBOL_GPL(atomic_notifier_chain_unregister);

int __atomic_notifier_call_chain(struct atomic_notifier_head *nh, unsigned long val, void *v,
				 int nr_to_call, int *nr_calls)
{
	int ret;

	// Callbacks of an atomic chain run inside this read section and therefore must not sleep.
	rcu_read_lock();
	ret = notifier_call_chain(&nh->head, val, v, nr_to_call, nr_calls);
	rcu_read_unlock();
	return ret;
}
EXPORT_SYMBOL_GPL(__atomic_notifier_call_chain);

int atomic_notifier_call_chain(struct atomic_notifier_head *nh, unsigned long val, void *v)
{
	return __atomic_notifier_call_chain(nh, val, v, -1, NULL);
}
EXPORT_SYMBOL_GPL(atomic_notifier_call_chain);

int blocking_notifier_chain_register(struct blocking_notifier_head *nh, struct notifier_block *n)
{
	return blocking_chain_edit(nh, n, notifier_chain_register);
}
EXPORT_SYMBOL_GPL(blocking_notifier_chain_register);

int blocking_notifier_chain_cond_register(struct blocking_notifier_head *nh,
					  struct notifier_block *n)
{
	return blocking_chain_edit(nh, n, notifier_chain_cond_register);
}
EXPORT_SYMBOL_GPL(blocking_notifier_chain_cond_register);

int blocking_notifier_chain_unregister(struct blocking_notifier_head *nh,
				       struct notifier_block *n)
{
	return blocking_chain_edit(nh, n, notifier_chain_unregister);
}
EXPORT_SYMBOL_GPL(blocking_notifier_chain_unregister);

/* May sleep; an empty chain is not locked at all. */
int __blocking_notifier_call_chain(struct blocking_notifier_head *nh, unsigned long val, void *v,
				   int nr_to_call, int *nr_calls)
{
	int ret = NOTIFY_DONE;

	// This peek only compares the pointer with NULL, so it needs no lock; the walk reads the head
	// again under the rwsem. A block registered just after the peek is missed by this call.
	if (rcu_access_pointer(nh->head)) {
		down_read(&nh->rwsem);
		ret = notifier_call_chain(&nh->head, val, v, nr_to_call, nr_calls);
		up_read(&nh->rwsem);
	}
	return ret;
}
EXPORT_SYMBOL_GPL(__blocking_notifier_call_chain);

int blocking_notifier_call_chain(struct blocking_notifier_head *nh, unsigned long val, void *v)
{
	return __blocking_notifier_call_chain(nh, val, v, -1, NULL);
}
EXPORT_SYMBOL_GPL(blocking_notifier_call_chain);

int raw_notifier_chain_register(struct raw_notifier_head *nh, struct notifier_block *n)
{
	// Raw chains take no lock for edits or for walks, so the caller has to serialise them.
	return notifier_chain_register(&nh->head, n);
}
EXPORT_SYMBOL_GPL(raw_notifier_chain_register);

int raw_notifier_chain_unregister(struct raw_notifier_head *nh, struct notifier_block *n)
{
	return notifier_chain_unregister(&nh->head, n);
}
EXPORT_SYMBOL_GPL(raw_notifier_chain_unregister);

int __raw_notifier_call_chain(struct raw_notifier_head *nh, unsigned long val, void *v,
			      int nr_to_call, int *nr_calls)
{
	return notifier_call_chain(&nh->head, val, v, nr_to_call, nr_calls);
}
EXPORT_SYMBOL_GPL(__raw_notifier_call_chain);

int raw_notifier_call_chain(struct raw_notifier_head *nh, unsigned long val, void *v)
{
	return __raw_notifier_call_chain(nh, val, v, -1, NULL);
}
EXPORT_SYMBOL_GPL(raw_notifier_call_chain);

static ATOMIC_NOTIFIER_HEAD(die_chain);

int notify_die(enum die_val val, const char *str, struct pt_regs *regs, long err, int trap, int sig)
{
	// args lives on this stack frame, so a die callback may use it during the call but must not
	// keep the pointer.
	struct die_args args = {
		.regs = regs,
		.str = str,
		.err = err,
		.trapnr = trap,
		.signr = sig,
	};

	return atomic_notifier_call_chain(&die_chain, val, &args);
}
EXPORT_SYMBOL_GPL(notify_die);

int register_die_notifier(struct notifier_block *nb)
{
	return atomic_notifier_chain_register(&die_chain, nb);
}
EXPORT_SYMBOL_GPL(register_die_notifier);

int unregister_die_notifier(struct notifier_block *nb)
{
	return atomic_notifier_chain_unregister(&die_chain, nb);
}
EXPORT_SYMBOL_GPL(unregister_die_notifier);
