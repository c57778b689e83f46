// SPDX-License-Identifier: GPL-2.0
/*
 * Neighbour state machine: resolution on first use (INCOMPLETE, one
 * solicitation per RETRANS_TIME until the probe budget is spent), then
 * REACHABLE, STALE, DELAY and PROBE as confirmations come and go. On the
 * Wi-Fi Aware data interface the first probe comes after RETRANS_TIME / 100
 * (at least 10 jiffies), later ones every RETRANS_TIME / 5, and the budget
 * holds twice the unicast probes.
 *
 * Lock order: tbl->lock before neigh->lock. Solicitations are sent with
 * neither held.
 */
#include <linux/kernel.h>
#include <linux/slab.h>
#include <linux/err.h>
#include <linux/jiffies.h>
#include <linux/printk.h>
#include <net/neighbour.h>
#include "net/core/aware.h"

/* The stack's floors: the first timer and a re-armed one come no sooner than HZ / 2. */
#define NEIGH_MIN_TIMER (HZ / 2)
// Both floors are in jiffies and, unlike NEIGH_MIN_TIMER, do not scale with HZ: at HZ 250 they are
// 40 ms and 48 ms, at HZ 1000 only 10 ms and 12 ms.
#define AWARE_FIRST_MIN 10
#define AWARE_REARM_MIN 12

// Sets up only the lock and the list. The ops and key_len that neigh_create and neigh_key_match
// read must be filled in by the table's owner.
void neigh_table_init(struct neigh_table *tbl)
{
	spin_lock_init(&tbl->lock);
	INIT_LIST_HEAD(&tbl->entries);
}

static void neigh_timer_handler(struct timer_list *t);

// The device is part of the identity, so one address seen on two interfaces has two entries. The
// caller holds tbl->lock to keep the entry on the list.
static bool neigh_key_match(const struct neighbour *n, const void *pkey, const struct net_device *dev)
{
	return n->dev == dev && memcmp(n->primary_key, pkey, n->tbl->key_len) == 0;
}

struct neighbour *neigh_lookup(struct neigh_table *tbl, const void *pkey, struct net_device *dev)
{
	struct neighbour *n, *found = NULL;
	unsigned long flags;

	spin_lock_irqsave(&tbl->lock, flags);
	list_for_each_entry(n, &tbl->entries, list) {
		if (neigh_key_match(n, pkey, dev)) {
			// Taken under tbl->lock, while the table's own reference still keeps the count above
			// zero. The caller gives it back with neigh_release.
			refcount_inc(&n->refcnt);
			found = n;
			break;
		}
	}
	spin_unlock_irqrestore(&tbl->lock, flags);
	return found;
}

// Returns an entry with a reference for the caller, or ERR_PTR(-ENOBUFS), never NULL. The search
// is repeated under the lock that also covers the insertion, so two racing callers end up with the
// same entry.
struct neighbour *neigh_create(struct neigh_table *tbl, const void *pkey, struct net_device *dev,
			       struct neigh_parms *parms)
{
	struct neighbour *n = neigh_lookup(tbl, pkey, dev);
	unsigned long flags;

	if (n)
		return n;
	n = (struct neighbour *)kzalloc(sizeof(*n), GFP_ATOMIC);
	if (!n)
		return (struct neighbour *)ERR_PTR(-ENOBUFS);
	n->tbl = tbl;
	n->parms = parms;
	n->dev = dev;
	n->ops = tbl->ops;
	n->nud_state = NUD_NONE;
	n->updated = n->used = jiffies;
	// Dated two base reachable times back, so that a new entry does not pass for recently
	// confirmed.
	n->confirmed = jiffies - (NEIGH_VAR(parms, BASE_REACHABLE_TIME) << 1);
	memcpy(n->primary_key, pkey, min_t(unsigned, tbl->key_len, sizeof(n->primary_key)));
	spin_lock_init(&n->lock);
	skb_queue_head_init(&n->arp_queue);
	timer_setup(&n->timer, neigh_timer_handler, 0);
	refcount_set(&n->refcnt, 2); /* the table's and the caller's */

	spin_lock_irqsave(&tbl->lock, flags);
	struct neighbour *other;
	list_for_each_entry(other, &tbl->entries, list) {
		if (neigh_key_match(other, pkey, dev)) {
			/* Created meanwhile: use that one. */
			refcount_inc(&other->refcnt);
			spin_unlock_irqrestore(&tbl->lock, flags);
			// A plain kfree is enough: this copy was never on the list, its timer was never armed
			// and its queue is empty.
			kfree(n);
			return other;
		}
	}
	list_add_tail(&n->list, &tbl->entries);
	spin_unlock_irqrestore(&tbl->lock, flags);
	return n;
}

// Runs when the last reference goes. No timer can be pending then, because an armed timer holds a
// reference.
static void neigh_destroy(struct neighbour *n)
{
	skb_queue_purge(&n->arp_queue);
	kfree(n);
}

// Accepts NULL. It may free the entry, so neigh->lock must not be held; it does not unlink, since
// the table's reference is dropped by neigh_ifdown.
void neigh_release(struct neighbour *neigh)
{
	if (neigh && refcount_dec_and_test(&neigh->refcnt))
		neigh_destroy(neigh);
}

void neigh_ifdown(struct neigh_table *tbl, struct net_device *dev)
{
	struct neighbour *n, *tmp;
	unsigned long flags;
	LIST_HEAD(dead);

	spin_lock_irqsave(&tbl->lock, flags);
	list_for_each_entry_safe(n, tmp, &tbl->entries, list) {
		if (n->dev != dev)
			continue;
		// Moved to a private list because stopping a timer waits for its handler, which should not
		// happen under tbl->lock. From here on lookups no longer find the entry.
		list_move(&n->list, &dead);
	}
	spin_unlock_irqrestore(&tbl->lock, flags);
	list_for_each_entry_safe(n, tmp, &dead, list) {
		list_del(&n->list);
		spin_lock_irqsave(&n->lock, flags);
		// Set before the timer is stopped. With dead set and the state NUD_NONE, a late handler
		// does not re-arm and the other entry points refuse to start a timer, so the stop below is
		// final. The stop itself must be outside neigh->lock, which the handler takes.
		n->dead = 1;
		n->nud_state = NUD_NONE;
		spin_unlock_irqrestore(&n->lock, flags);
		/* The timer held a reference of its own. */
		if (del_timer_sync(&n->timer))
			neigh_release(n);
		// The table's reference; users still holding the entry keep its memory alive.
		neigh_release(n);
	}
}

/* The probe budget: on the Aware interface twice the unicast probes. */
static int neigh_max_probes(struct neighbour *n)
{
	struct neigh_parms *p = n->parms;
	// With 3 unicast, 0 application and 3 multicast probes, an INCOMPLETE entry has a budget of 6,
	// or 9 on the Aware interface. In NUD_PROBE the multicast share is MCAST_REPROBES instead, so
	// 0 reprobes give 3 or 6.
	int ucast = NEIGH_VAR(p, UCAST_PROBES);

	if (dev_is_aware(n->dev))
		ucast *= 2;
	return ucast + NEIGH_VAR(p, APP_PROBES) +
	       (n->nud_state & NUD_PROBE ? NEIGH_VAR(p, MCAST_REPROBES) : NEIGH_VAR(p, MCAST_PROBES));
}

/* Arms the timer with a reference for it (neigh->lock held). */
static void neigh_add_timer(struct neighbour *n, unsigned long when)
{
	refcount_inc(&n->refcnt);
	if (mod_timer(&n->timer, when)) {
		/* Was pending: it already held one. */
		refcount_dec(&n->refcnt);
	}
}

/* Sends one solicitation; called with neigh->lock held, returns with it released. */
static void neigh_probe(struct neighbour *neigh, unsigned long flags)
{
	struct sk_buff *skb = skb_peek_tail(&neigh->arp_queue);

	/* The solicitation may look at the waiting packet: keep a copy of its own. */
	if (skb)
		skb = skb_clone(skb, GFP_ATOMIC);
	spin_unlock_irqrestore(&neigh->lock, flags);
	if (neigh->ops->solicit)
		neigh->ops->solicit(neigh, skb);
	// Counted after the lock is gone, hence the atomic. The caller's reference keeps the entry
	// alive across the solicitation.
	atomic_inc(&neigh->probes);
	kfree_skb(skb);
}

static void neigh_invalidate_locked(struct neighbour *neigh)
{
	/* Waiting packets cannot be delivered: drop them. */
	skb_queue_purge(&neigh->arp_queue);
	neigh->arp_queue_len_bytes = 0;
}

// Runs in three steps under neigh->lock: move the state on by age, fail the entry if its budget is
// spent, then re-arm and probe. The later steps test the updated nud_state, not the saved one, so
// an entry that has just entered NUD_PROBE solicits in this same run.
static void neigh_timer_handler(struct timer_list *t)
{
	struct neighbour *neigh = from_timer(neigh, t, timer);
	unsigned long now, next;
	unsigned long flags;
	bool aware = dev_is_aware(neigh->dev);

	spin_lock_irqsave(&neigh->lock, flags);
	u8 state = neigh->nud_state;
	now = jiffies;
	next = now + HZ;
	// The state may have changed between expiry and taking the lock. Such a run only drops the
	// timer's reference.
	if (!(state & NUD_IN_TIMER))
		goto out;

	if (state & NUD_REACHABLE) {
		if (time_before_eq(now, neigh->confirmed + neigh->parms->reachable_time)) {
			// The entry was confirmed again after the timer was set, so wait out the rest. If
			// nothing is left, the floor below still puts the next run in the future.
			next = neigh->confirmed + neigh->parms->reachable_time;
		} else if (time_before_eq(now, neigh->used + NEIGH_VAR(neigh->parms, DELAY_PROBE_TIME))) {
			neigh->nud_state = NUD_DELAY;
			neigh->updated = jiffies;
			next = now + NEIGH_VAR(neigh->parms, DELAY_PROBE_TIME);
		} else {
			// NUD_STALE is not a timer state, so nothing is re-armed. The entry rests until
			// __neigh_event_send moves it to NUD_DELAY.
			neigh->nud_state = NUD_STALE;
			neigh->updated = jiffies;
		}
	} else if (state & NUD_DELAY) {
		if (time_before_eq(now, neigh->confirmed + NEIGH_VAR(neigh->parms, DELAY_PROBE_TIME))) {
			// A confirmation arrived during the delay, so no solicitation is needed.
			neigh->nud_state = NUD_REACHABLE;
			neigh->updated = jiffies;
			next = neigh->confirmed + neigh->parms->reachable_time;
		} else {
			neigh->nud_state = NUD_PROBE;
			neigh->updated = jiffies;
			// Starts a fresh budget; a count left from the earlier resolution could fail the entry
			// before its first probe.
			atomic_set(&neigh->probes, 0);
			next = now + (aware ? NEIGH_VAR(neigh->parms, RETRANS_TIME) / 5
					    : NEIGH_VAR(neigh->parms, RETRANS_TIME));
		}
	} else {
		/* NUD_PROBE or NUD_INCOMPLETE */
		next = now + (aware ? NEIGH_VAR(neigh->parms, RETRANS_TIME) / 5 : NEIGH_VAR(neigh->parms, RETRANS_TIME));
	}

	if ((neigh->nud_state & (NUD_INCOMPLETE | NUD_PROBE)) &&
	    atomic_read(&neigh->probes) >= neigh_max_probes(neigh)) {
		// NUD_FAILED needs no timer. The entry stays in the table, and the next packet sent to it
		// starts resolution again.
		neigh->nud_state = NUD_FAILED;
		neigh_invalidate_locked(neigh);
		goto out;
	}

	if (neigh->nud_state & NUD_IN_TIMER) {
		// For example, a RETRANS_TIME of 40 on the Aware interface gives 40 / 5 = 8 jiffies,
		// raised here to 12.
		unsigned long floor = jiffies + (aware ? AWARE_REARM_MIN : NEIGH_MIN_TIMER);
		if (time_before(next, floor))
			next = floor;
		neigh_add_timer(neigh, next);
	}
	if (neigh->nud_state & (NUD_INCOMPLETE | NUD_PROBE)) {
		// The timer is armed first because neigh_probe gives up the lock. The jump past the unlock
		// avoids releasing it twice.
		neigh_probe(neigh, flags);
		goto done;
	}
out:
	spin_unlock_irqrestore(&neigh->lock, flags);
done:
	neigh_release(neigh); /* the expired timer's reference */
}

// Returns 0 when the caller may send now and still owns the skb, and 1 when the address is not
// known yet and the skb was queued or freed. A STALE entry gives 0: its old address is used while
// NUD_DELAY waits for a confirmation.
int __neigh_event_send(struct neighbour *neigh, struct sk_buff *skb)
{
	bool immediate_probe = false;
	unsigned long flags;
	int rc = 0;

	spin_lock_irqsave(&neigh->lock, flags);
	if (neigh->nud_state & (NUD_CONNECTED | NUD_DELAY | NUD_PROBE))
		goto out_unlock;
	if (neigh->dead)
		goto out_dead;

	if (!(neigh->nud_state & (NUD_STALE | NUD_INCOMPLETE))) {
		struct neigh_parms *p = neigh->parms;
		if (NEIGH_VAR(p, MCAST_PROBES) + NEIGH_VAR(p, APP_PROBES)) {
			unsigned long retrans = (unsigned long)NEIGH_VAR(p, RETRANS_TIME);
			unsigned long next;

			// No address is known yet, so the unicast share counts as used. With the 3/0/3
			// settings the count starts at 3 and the budget is 6: three solicitations go out
			// before failure. On the Aware interface the budget is 9, which allows six.
			atomic_set(&neigh->probes, NEIGH_VAR(p, UCAST_PROBES));
			neigh->nud_state = NUD_INCOMPLETE;
			neigh->updated = jiffies;
			if (dev_is_aware(neigh->dev))
				next = jiffies + max(retrans / 100, (unsigned long)AWARE_FIRST_MIN);
			else
				next = jiffies + max(retrans, (unsigned long)NEIGH_MIN_TIMER);
			// On the Aware interface a RETRANS_TIME of 250 gives 2, so the minimum of 10 applies;
			// 1500 would give 15.
			neigh_add_timer(neigh, next);
			immediate_probe = true;
		} else {
			neigh->nud_state = NUD_FAILED;
			neigh->updated = jiffies;
			spin_unlock_irqrestore(&neigh->lock, flags);
			kfree_skb(skb);
			return 1;
		}
	} else if (neigh->nud_state & NUD_STALE) {
		neigh->nud_state = NUD_DELAY;
		neigh->updated = jiffies;
		neigh_add_timer(neigh, jiffies + NEIGH_VAR(neigh->parms, DELAY_PROBE_TIME));
	}

	if (neigh->nud_state == NUD_INCOMPLETE) {
		if (skb) {
			/* Oldest packets give way once the queue holds its byte limit. */
			while (neigh->arp_queue_len_bytes + skb->truesize > (unsigned)NEIGH_VAR(neigh->parms, QUEUE_LEN_BYTES)) {
				struct sk_buff *buff = __skb_dequeue(&neigh->arp_queue);
				// A packet larger than the whole limit empties the queue and is then queued all
				// the same.
				if (!buff)
					break;
				neigh->arp_queue_len_bytes -= buff->truesize;
				kfree_skb(buff);
			}
			__skb_queue_tail(&neigh->arp_queue, skb);
			neigh->arp_queue_len_bytes += skb->truesize;
		}
		rc = 1;
	}
out_unlock:
	if (immediate_probe) {
		// Only now, with the packet queued, so that the solicitation can look at it. neigh_probe
		// releases the lock.
		neigh_probe(neigh, flags);
		return rc;
	}
	spin_unlock_irqrestore(&neigh->lock, flags);
	return rc;

out_dead:
	if (neigh->nud_state & NUD_STALE)
		goto out_unlock;
	spin_unlock_irqrestore(&neigh->lock, flags);
	kfree_skb(skb);
	return 1;
}

// Applies a state learned from outside the timer. Entries in NUD_NOARP or NUD_PERMANENT change
// only with the admin flag (-EPERM otherwise), and dead ones not at all (-EINVAL).
int neigh_update(struct neighbour *neigh, const u8 *lladdr, u8 new_state, u32 flags, u32 nlmsg_pid)
{
	unsigned long irqflags;
	struct net_device *dev = neigh->dev;

	spin_lock_irqsave(&neigh->lock, irqflags);
	u8 old = neigh->nud_state;
	if (!(flags & NEIGH_UPDATE_F_ADMIN) && (old & (NUD_NOARP | NUD_PERMANENT))) {
		spin_unlock_irqrestore(&neigh->lock, irqflags);
		return -EPERM;
	}
	if (neigh->dead) {
		spin_unlock_irqrestore(&neigh->lock, irqflags);
		return -EINVAL;
	}
	// The address is no longer usable: stop the timer, and drop the waiting packets if resolution
	// has failed. A successful del_timer leaves its reference to this function; the caller's own
	// keeps the count above zero.
	if (!(new_state & NUD_VALID)) {
		if (old & NUD_IN_TIMER) {
			if (del_timer(&neigh->timer))
				refcount_dec(&neigh->refcnt);
		}
		neigh->nud_state = new_state;
		if ((old & (NUD_INCOMPLETE | NUD_PROBE)) && new_state == NUD_FAILED)
			neigh_invalidate_locked(neigh);
		spin_unlock_irqrestore(&neigh->lock, irqflags);
		return 0;
	}
	// Without lladdr the stored address stays.
	if (lladdr)
		memcpy(neigh->ha, lladdr, dev->addr_len ? dev->addr_len : ETH_ALEN);
	if (new_state & NUD_CONNECTED)
		neigh->confirmed = jiffies;
	neigh->updated = jiffies;
	// A repeated REACHABLE leaves the timer alone, as the handler reads confirmed again. With a
	// reachable time of 7500, confirmed at 1000 and again at 5000, the run at 8500 re-arms for
	// 12500.
	if (new_state != old) {
		if (old & NUD_IN_TIMER) {
			if (del_timer(&neigh->timer))
				refcount_dec(&neigh->refcnt);
		}
		if (new_state & NUD_REACHABLE)
			neigh_add_timer(neigh, jiffies + neigh->parms->reachable_time);
		neigh->nud_state = new_state;
	}
	/* Resolved: the waiting packets are the driver's business now. */
	if (new_state & NUD_VALID) {
		skb_queue_purge(&neigh->arp_queue);
		neigh->arp_queue_len_bytes = 0;
	}
	spin_unlock_irqrestore(&neigh->lock, irqflags);
	return 0;
}

// Takes a failed entry back to INCOMPLETE, so that packets queue on it again; other states and
// dead entries are left alone.
void __neigh_set_probe_once(struct neighbour *neigh)
{
	unsigned long flags;

	spin_lock_irqsave(&neigh->lock, flags);
	if (neigh->dead || !(neigh->nud_state & NUD_FAILED)) {
		spin_unlock_irqrestore(&neigh->lock, flags);
		return;
	}
	neigh->updated = jiffies;
	neigh->nud_state = NUD_INCOMPLETE;
	// The budget counts as spent already: unless neigh_update resolves the entry first, the next
	// timer run fails it without a solicitation.
	atomic_set(&neigh->probes, neigh_max_probes(neigh));
	neigh_add_timer(neigh, jiffies + NEIGH_VAR(neigh->parms, RETRANS_TIME));
	spin_unlock_irqrestore(&neigh->lock, flags);
}
