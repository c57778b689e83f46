// The cl-sync wake-up: one exclusive waiter of a wait queue is woken with
// the extension's cl-sync flag, so its placement keeps it in the waker's
// coregroup (plain sync while "TARN" is off).
#include <linux/wait.h>
#include "tarn.h"
#include "tarn_sched.h"

#define WAITQUEUE_WALK_BREAK_CNT 64

/*
 * The platform's walk: every non-exclusive waiter and at most nr_exclusive
 * exclusive ones; after WAITQUEUE_WALK_BREAK_CNT entries it leaves a
 * bookmark, drops the lock so others may run, and resumes after it.
 */
static int wake_up_common(struct wait_queue_head *wq_head, unsigned int mode, int nr_exclusive, int wake_flags,
			  void *key, struct wait_queue_entry *bookmark)
{
	struct wait_queue_entry *curr, *next;
	int cnt = 0;

	if (bookmark && (bookmark->flags & WQ_FLAG_BOOKMARK)) {
		curr = list_next_entry(bookmark, entry);
		list_del(&bookmark->entry);
		bookmark->flags = 0;
	} else {
		curr = list_first_entry(&wq_head->head, struct wait_queue_entry, entry);
	}
	if (&curr->entry == &wq_head->head)
		return nr_exclusive;

	list_for_each_entry_safe_from(curr, next, &wq_head->head, entry) {
		unsigned int flags = curr->flags;

		if (flags & WQ_FLAG_BOOKMARK)
			continue;
		int ret = curr->func(curr, mode, wake_flags, key);
		if (ret < 0)
			break;
		if (ret && (flags & WQ_FLAG_EXCLUSIVE) && !--nr_exclusive)
			break;
		if (bookmark && (++cnt > WAITQUEUE_WALK_BREAK_CNT) && (&next->entry != &wq_head->head)) {
			bookmark->flags = WQ_FLAG_BOOKMARK;
			list_add_tail(&bookmark->entry, &next->entry);
			break;
		}
	}
	return nr_exclusive;
}

void __wake_up_sync_cl_key(struct wait_queue_head *wq_head, unsigned int mode, void *key)
{
	struct wait_queue_entry bookmark = {};
	unsigned long flags;
	int wake_flags = sched_feat(TARN) ? WF_CL_SYNC : WF_SYNC;
	int nr_exclusive = 1;

	if (unlikely(!wq_head))
		return;
	INIT_LIST_HEAD(&bookmark.entry);

	do {
		spin_lock_irqsave(&wq_head->lock, flags);
		nr_exclusive = wake_up_common(wq_head, mode, nr_exclusive, wake_flags, key, &bookmark);
		spin_unlock_irqrestore(&wq_head->lock, flags);
	} while (bookmark.flags & WQ_FLAG_BOOKMARK);
}
