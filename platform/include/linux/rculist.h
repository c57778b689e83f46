/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The RCU forms of list_head and hlist, like the kernel's: writers (under
 * their own lock) publish a new entry with a release store after it is fully
 * linked, and readers follow ->next with acquire loads, so a reader inside
 * an RCU read section sees either the old or the new list, never a
 * half-built entry. A deleted entry keeps its ->next for readers still on
 * it; freeing waits for a grace period (the caller's synchronize_rcu() or
 * call_rcu()).
 */
#include <linux/list.h>

/* Publish/subscribe of one list link. */
#define __list_rcu_store(p, v) __atomic_store_n(&(p), (v), __ATOMIC_RELEASE)
#define __list_rcu_load(p) __atomic_load_n(&(p), __ATOMIC_ACQUIRE)

#define list_next_rcu(list) (*((struct list_head __rcu **)(&(list)->next)))
#define hlist_first_rcu(head) (*((struct hlist_node __rcu **)(&(head)->first)))
#define hlist_next_rcu(node) (*((struct hlist_node __rcu **)(&(node)->next)))
#define hlist_pprev_rcu(node) (*((struct hlist_node __rcu **)((node)->pprev)))

static inline void INIT_LIST_HEAD_RCU(struct list_head *list)
{
	WRITE_ONCE(list->next, list);
	WRITE_ONCE(list->prev, list);
}

static inline void __list_add_rcu(struct list_head *entry, struct list_head *prev, struct list_head *next)
{
	entry->next = next;
	entry->prev = prev;
	__list_rcu_store(list_next_rcu(prev), entry);
	next->prev = entry;
}

static inline void list_add_rcu(struct list_head *entry, struct list_head *head)
{
	__list_add_rcu(entry, head, head->next);
}

static inline void list_add_tail_rcu(struct list_head *entry, struct list_head *head)
{
	__list_add_rcu(entry, head->prev, head);
}

/* Unlinks entry; its ->next stays valid for readers that are on it. */
static inline void list_del_rcu(struct list_head *entry)
{
	struct list_head *prev = entry->prev, *next = entry->next;

	next->prev = prev;
	/* Readers load ->next atomically: the unlink is an atomic store too. */
	__list_rcu_store(list_next_rcu(prev), next);
	entry->prev = LIST_POISON2;
}

static inline void list_replace_rcu(struct list_head *old, struct list_head *entry)
{
	entry->next = old->next;
	entry->prev = old->prev;
	__list_rcu_store(list_next_rcu(entry->prev), entry);
	entry->next->prev = entry;
	old->prev = LIST_POISON2;
}

/*
 * Splices list into head: list is emptied first, sync() (the caller's
 * synchronize_rcu) lets readers leave it, then its entries are published.
 */
static inline void __list_splice_init_rcu(struct list_head *list, struct list_head *prev,
					  struct list_head *next, void (*sync)(void))
{
	struct list_head *first = list->next;
	struct list_head *last = list->prev;

	INIT_LIST_HEAD_RCU(list);
	sync();
	last->next = next;
	__list_rcu_store(list_next_rcu(prev), first);
	first->prev = prev;
	next->prev = last;
}

static inline void list_splice_init_rcu(struct list_head *list, struct list_head *head, void (*sync)(void))
{
	if (!list_empty(list))
		__list_splice_init_rcu(list, head, head->next, sync);
}

static inline void list_splice_tail_init_rcu(struct list_head *list, struct list_head *head,
					     void (*sync)(void))
{
	if (!list_empty(list))
		__list_splice_init_rcu(list, head->prev, head, sync);
}

#define list_entry_rcu(ptr, type, member) container_of(__list_rcu_load(ptr), type, member)
#define list_tail_rcu(head) (*((struct list_head __rcu **)(&(head)->prev)))

#define list_first_or_null_rcu(ptr, type, member)                                 \
	({                                                                        \
		struct list_head *head__ = (ptr);                                 \
		struct list_head *pos__ = __list_rcu_load(head__->next);          \
		likely(pos__ != head__) ? list_entry(pos__, type, member) : (type *)NULL; \
	})

#define list_next_or_null_rcu(head, ptr, type, member)                            \
	({                                                                        \
		struct list_head *head__ = (head);                                \
		struct list_head *ptr__ = (ptr);                                  \
		struct list_head *next__ = __list_rcu_load(ptr__->next);          \
		likely(next__ != head__) ? list_entry(next__, type, member) : (type *)NULL; \
	})

/* The optional lockdep condition of the kernel's form is accepted and not evaluated. */
#define list_for_each_entry_rcu(pos, head, member, ...)                       \
	for (pos = list_entry_rcu((head)->next, typeof(*pos), member);        \
	     &pos->member != (head);                                          \
	     pos = list_entry_rcu(pos->member.next, typeof(*pos), member))

#define list_for_each_entry_continue_rcu(pos, head, member)                   \
	for (pos = list_entry_rcu((pos)->member.next, typeof(*pos), member);  \
	     &pos->member != (head);                                          \
	     pos = list_entry_rcu(pos->member.next, typeof(*pos), member))

#define list_for_each_entry_from_rcu(pos, head, member) \
	for (; &(pos)->member != (head);                \
	     pos = list_entry_rcu(pos->member.next, typeof(*(pos)), member))

#define list_entry_lockless(ptr, type, member) list_entry_rcu(ptr, type, member)
#define list_for_each_entry_lockless(pos, head, member) list_for_each_entry_rcu(pos, head, member)

static inline void hlist_del_rcu(struct hlist_node *n)
{
	__hlist_del(n);
	n->pprev = (struct hlist_node **)LIST_POISON2;
}

static inline void hlist_del_init_rcu(struct hlist_node *n)
{
	if (!hlist_unhashed(n)) {
		__hlist_del(n);
		n->pprev = NULL;
	}
}

static inline void hlist_replace_rcu(struct hlist_node *old, struct hlist_node *n)
{
	struct hlist_node *next = old->next;

	n->next = next;
	n->pprev = old->pprev;
	__list_rcu_store(*(struct hlist_node __rcu **)n->pprev, n);
	if (next)
		n->next->pprev = &n->next;
	old->pprev = (struct hlist_node **)LIST_POISON2;
}

static inline void hlist_add_head_rcu(struct hlist_node *n, struct hlist_head *h)
{
	struct hlist_node *first = h->first;

	n->next = first;
	n->pprev = &h->first;
	__list_rcu_store(hlist_first_rcu(h), n);
	if (first)
		first->pprev = &n->next;
}

static inline void hlist_add_tail_rcu(struct hlist_node *n, struct hlist_head *h)
{
	struct hlist_node *i, *last = NULL;

	for (i = h->first; i; i = i->next)
		last = i;
	if (last) {
		n->next = last->next;
		n->pprev = &last->next;
		__list_rcu_store(hlist_next_rcu(last), n);
	} else {
		hlist_add_head_rcu(n, h);
	}
}

static inline void hlist_add_before_rcu(struct hlist_node *n, struct hlist_node *next)
{
	n->pprev = next->pprev;
	n->next = next;
	__list_rcu_store(hlist_pprev_rcu(n), n);
	next->pprev = &n->next;
}

static inline void hlist_add_behind_rcu(struct hlist_node *n, struct hlist_node *prev)
{
	n->next = prev->next;
	n->pprev = &prev->next;
	__list_rcu_store(hlist_next_rcu(prev), n);
	if (n->next)
		n->next->pprev = &n->next;
}

#define __hlist_rcu_entry_safe(ptr, type, member)                              \
	({                                                                     \
		struct hlist_node *p__ = __list_rcu_load(ptr);                 \
		p__ ? hlist_entry(p__, type, member) : (type *)NULL;           \
	})

#define hlist_for_each_entry_rcu(pos, head, member, ...)                                 \
	for (pos = __hlist_rcu_entry_safe(hlist_first_rcu(head), typeof(*(pos)), member); pos; \
	     pos = __hlist_rcu_entry_safe(hlist_next_rcu(&(pos)->member), typeof(*(pos)), member))
#define hlist_for_each_entry_rcu_notrace(pos, head, member) hlist_for_each_entry_rcu(pos, head, member)
#define hlist_for_each_entry_rcu_bh(pos, head, member) hlist_for_each_entry_rcu(pos, head, member)
#define hlist_for_each_entry_continue_rcu(pos, member)                                       \
	for (pos = __hlist_rcu_entry_safe(hlist_next_rcu(&(pos)->member), typeof(*(pos)), member); pos; \
	     pos = __hlist_rcu_entry_safe(hlist_next_rcu(&(pos)->member), typeof(*(pos)), member))
#define hlist_for_each_entry_from_rcu(pos, member) \
	for (; pos; pos = __hlist_rcu_entry_safe(hlist_next_rcu(&(pos)->member), typeof(*(pos)), member))
