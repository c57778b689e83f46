/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Doubly linked lists (list_head) and hash lists (hlist), like the kernel's.
 * A deleted entry is poisoned, so a use after list_del() faults at once.
 * Pointer stores that lockless readers may observe use WRITE_ONCE.
 */
#include <linux/kernel.h>

#ifndef LIST_POISON1
/* Links objects through nodes embedded in them, so no memory is allocated and container_of leads
   from a node back to its object. A list_head list is a ring through its head: an empty head
   points to itself, and insertion and removal need no NULL cases. An hlist ends in NULL and has a
   one-pointer head, which suits large hash tables. Nothing here takes a lock, so callers must
   serialise writers. Removal comes in two forms: plain deletion poisons the node, while the init
   variants leave it ready to be tested or deleted again. */
#define POISON_POINTER_DELTA 0xdead000000000000UL
/* The two poisons differ so that a faulting address tells which link was followed: next gets the
   first, prev the second. */
#define LIST_POISON1 ((struct list_head *)(0x100 + POISON_POINTER_DELTA))
#define LIST_POISON2 ((struct list_head *)(0x122 + POISON_POINTER_DELTA))
#endif

#define LIST_HEAD_INIT(name) { &(name), &(name) }
#define LIST_HEAD(name) struct list_head name = LIST_HEAD_INIT(name)

/* Must run before a head is used. On an entry it makes list_empty true and a later list_del_init
   harmless, since unlinking a self-linked node only rewrites its own links. */
static inline void INIT_LIST_HEAD(struct list_head *list)
{
	WRITE_ONCE(list->next, list);
	WRITE_ONCE(list->prev, list);
}

static inline void __list_add(struct list_head *entry, struct list_head *prev, struct list_head *next)
{
	next->prev = entry;
	entry->next = next;
	entry->prev = prev;
	/* Stored last, after the entry's own links are set, so the forward path does not lead to an
	   entry before its links have been written. */
	WRITE_ONCE(prev->next, entry);
}

/* Inserts after head (stack order). */
static inline void list_add(struct list_head *entry, struct list_head *head)
{
	__list_add(entry, head, head->next);
}

/* Inserts before head (queue order). */
static inline void list_add_tail(struct list_head *entry, struct list_head *head)
{
	__list_add(entry, head->prev, head);
}

/* Joins the two neighbours. The removed entry is not touched, so its links stay stale until the
   caller poisons or resets them. */
static inline void __list_del(struct list_head *prev, struct list_head *next)
{
	next->prev = prev;
	WRITE_ONCE(prev->next, next);
}

static inline void __list_del_entry(struct list_head *entry)
{
	__list_del(entry->prev, entry->next);
}

static inline void list_del(struct list_head *entry)
{
	__list_del_entry(entry);
	entry->next = LIST_POISON1;
	entry->prev = LIST_POISON2;
}

static inline void list_del_init(struct list_head *entry)
{
	__list_del_entry(entry);
	INIT_LIST_HEAD(entry);
}

/* list_del_init whose last store releases the entry: a list_empty_careful
 * that sees it empty also sees every access made before (a waker done
 * with a wait entry its sleeper may reuse at once). */
static inline void list_del_init_careful(struct list_head *entry)
{
	__list_del_entry(entry);
	/* prev is reset before the releasing store to next, so a reader that acquires next == entry
	   also finds prev already reset. */
	entry->prev = entry;
	__atomic_store_n(&entry->next, entry, __ATOMIC_RELEASE);
}

/* Puts entry in old's place and leaves old's own links stale. If old is a lone, self-linked head,
   prev is read after next->prev was rewritten, so entry ends up self-linked, hence empty as well. */
static inline void list_replace(struct list_head *old, struct list_head *entry)
{
	entry->next = old->next;
	entry->next->prev = entry;
	entry->prev = old->prev;
	entry->prev->next = entry;
}

static inline void list_replace_init(struct list_head *old, struct list_head *entry)
{
	list_replace(old, entry);
	INIT_LIST_HEAD(old);
}

static inline void list_swap(struct list_head *entry1, struct list_head *entry2)
{
	struct list_head *pos = entry2->prev;

	list_del(entry2);
	list_replace(entry1, entry2);
	/* When entry2 directly follows entry1, the remembered predecessor is entry1 itself, which has
	   just left the list. entry2 now holds that position, so A, B becomes B, A by adding A after
	   B. */
	if (pos == entry1)
		pos = entry2;
	list_add(entry1, pos);
}

static inline void list_move(struct list_head *list, struct list_head *head)
{
	/* The entry must currently be linked or self-linked; a poisoned one would fault here. */
	__list_del_entry(list);
	list_add(list, head);
}

static inline void list_move_tail(struct list_head *list, struct list_head *head)
{
	__list_del_entry(list);
	list_add_tail(list, head);
}

/* Moves first..last (a run inside one list) to the tail of head. */
static inline void list_bulk_move_tail(struct list_head *head, struct list_head *first, struct list_head *last)
{
	/* The run is unlinked before head->prev is read, so the call also works when the run already
	   sits at the tail of head's own list. */
	first->prev->next = last->next;
	last->next->prev = first->prev;
	head->prev->next = first;
	first->prev = head->prev;
	last->next = head;
	head->prev = last;
}

static inline int list_is_first(const struct list_head *list, const struct list_head *head)
{
	return list->prev == head;
}

static inline int list_is_last(const struct list_head *list, const struct list_head *head)
{
	return list->next == head;
}

static inline int list_empty(const struct list_head *head)
{
	return READ_ONCE(head->next) == head;
}

/* Empty and not being changed by another CPU right now (both links agree). */
static inline int list_empty_careful(const struct list_head *head)
{
	/* Pairs with the release store in list_del_init_careful. */
	struct list_head *next = __atomic_load_n(&head->next, __ATOMIC_ACQUIRE);

	return (next == head) && (next == READ_ONCE(head->prev));
}

static inline void list_rotate_left(struct list_head *head)
{
	if (!list_empty(head))
		list_move_tail(head->next, head);
}

static inline void list_rotate_to_front(struct list_head *list, struct list_head *head)
{
	/* Moves the head rather than the entries: with a, b, c and list = b, placing the head before b
	   makes the order b, c, a. */
	list_move_tail(head, list);
}

static inline int list_is_singular(const struct list_head *head)
{
	/* The emptiness test is needed because an empty head also has equal links. */
	return !list_empty(head) && (head->next == head->prev);
}

static inline void __list_cut_position(struct list_head *list, struct list_head *head, struct list_head *entry)
{
	/* Cutting a, b, c at b leaves a, b in list and c in head. If entry is the last one, new_first
	   is head itself, and the stores below make head self-linked, hence empty. */
	struct list_head *new_first = entry->next;

	list->next = head->next;
	list->next->prev = list;
	list->prev = entry;
	entry->next = list;
	head->next = new_first;
	new_first->prev = head;
}

/* Moves head's entries up to and including entry into list (which is overwritten). */
static inline void list_cut_position(struct list_head *list, struct list_head *head, struct list_head *entry)
{
	/* This return and the next leave list untouched, so initialise it beforehand if it will be
	   read either way. */
	if (list_empty(head))
		return;
	/* With a single element, entry must be that element or head; anything else is not in this
	   list. */
	if (list_is_singular(head) && (head->next != entry && head != entry))
		return;
	if (entry == head)
		INIT_LIST_HEAD(list);
	else
		__list_cut_position(list, head, entry);
}

/* Moves head's entries before entry into list (which is overwritten). */
static inline void list_cut_before(struct list_head *list, struct list_head *head, struct list_head *entry)
{
	/* Nothing precedes entry, which includes an empty head passed as its own entry. With a
	   non-empty list, entry == head moves everything, unlike list_cut_position, which then moves
	   nothing. */
	if (head->next == entry) {
		INIT_LIST_HEAD(list);
		return;
	}
	list->next = head->next;
	list->next->prev = list;
	list->prev = entry->prev;
	list->prev->next = list;
	head->next = entry;
	entry->prev = head;
}

/* The source must not be empty: its first and last would be the source head itself, which would
   then be linked into the target. */
static inline void __list_splice(const struct list_head *list, struct list_head *prev, struct list_head *next)
{
	struct list_head *first = list->next;
	struct list_head *last = list->prev;

	first->prev = prev;
	prev->next = first;
	last->next = next;
	next->prev = last;
}

/* Splicing a, b onto x, y gives a, b, x, y; the tail variant gives x, y, a, b. The source head
   keeps stale links, so use an init variant if it will be used again. */
static inline void list_splice(const struct list_head *list, struct list_head *head)
{
	if (!list_empty(list))
		__list_splice(list, head, head->next);
}

static inline void list_splice_tail(struct list_head *list, struct list_head *head)
{
	if (!list_empty(list))
		__list_splice(list, head->prev, head);
}

static inline void list_splice_init(struct list_head *list, struct list_head *head)
{
	if (!list_empty(list)) {
		__list_splice(list, head, head->next);
		INIT_LIST_HEAD(list);
	}
}

static inline void list_splice_tail_init(struct list_head *list, struct list_head *head)
{
	if (!list_empty(list)) {
		__list_splice(list, head->prev, head);
		INIT_LIST_HEAD(list);
	}
}

#define list_entry(ptr, type, member) container_of(ptr, type, member)
/* On an empty list this converts the head itself into a bogus, non-NULL entry; use
   list_first_entry_or_null when the list may be empty. */
#define list_first_entry(ptr, type, member) list_entry((ptr)->next, type, member)
#define list_last_entry(ptr, type, member) list_entry((ptr)->prev, type, member)
/* Reads next once, so the emptiness test and the returned entry come from the same value even if
   the list changes in between. */
#define list_first_entry_or_null(ptr, type, member)                              \
	({                                                                       \
		struct list_head *head__ = (ptr);                                \
		struct list_head *pos__ = READ_ONCE(head__->next);               \
		pos__ != head__ ? list_entry(pos__, type, member) : (type *)NULL; \
	})
#define list_next_entry(pos, member) list_entry((pos)->member.next, typeof(*(pos)), member)
#define list_prev_entry(pos, member) list_entry((pos)->member.prev, typeof(*(pos)), member)

#define list_for_each(pos, head) for (pos = (head)->next; pos != (head); pos = pos->next)
#define list_for_each_prev(pos, head) for (pos = (head)->prev; pos != (head); pos = pos->prev)
#define list_for_each_safe(pos, n, head) \
	for (pos = (head)->next, n = pos->next; pos != (head); pos = n, n = pos->next)
#define list_for_each_prev_safe(pos, n, head) \
	for (pos = (head)->prev, n = pos->prev; pos != (head); pos = n, n = pos->prev)

/* After a full pass, pos is computed from the head and is not a real entry, so it must not be used
   as one. */
#define list_for_each_entry(pos, head, member)                          \
	for (pos = list_first_entry(head, typeof(*pos), member);        \
	     &pos->member != (head); pos = list_next_entry(pos, member))
#define list_for_each_entry_reverse(pos, head, member)                  \
	for (pos = list_last_entry(head, typeof(*pos), member);         \
	     &pos->member != (head); pos = list_prev_entry(pos, member))
/* A NULL pos becomes a pseudo-entry standing for the head, from which the continue loop starts at
   the first real entry. */
#define list_prepare_entry(pos, head, member) ((pos) ? : list_entry(head, typeof(*pos), member))
#define list_for_each_entry_continue(pos, head, member)                                   \
	for (pos = list_next_entry(pos, member); &pos->member != (head); \
	     pos = list_next_entry(pos, member))
#define list_for_each_entry_continue_reverse(pos, head, member)                           \
	for (pos = list_prev_entry(pos, member); &pos->member != (head); \
	     pos = list_prev_entry(pos, member))
/* Starts at pos itself, whereas the continue forms start at its neighbour. */
#define list_for_each_entry_from(pos, head, member) \
	for (; &pos->member != (head); pos = list_next_entry(pos, member))
#define list_for_each_entry_from_reverse(pos, head, member) \
	for (; &pos->member != (head); pos = list_prev_entry(pos, member))
/* The next entry is saved before the body runs, so the body may delete or free pos. Removing the
   saved n is not covered. */
#define list_for_each_entry_safe(pos, n, head, member)                  \
	for (pos = list_first_entry(head, typeof(*pos), member),        \
	    n = list_next_entry(pos, member);                           \
	     &pos->member != (head); pos = n, n = list_next_entry(n, member))
#define list_for_each_entry_safe_continue(pos, n, head, member)                        \
	for (pos = list_next_entry(pos, member), n = list_next_entry(pos, member); \
	     &pos->member != (head); pos = n, n = list_next_entry(n, member))
#define list_for_each_entry_safe_from(pos, n, head, member)                 \
	for (n = list_next_entry(pos, member); &pos->member != (head); \
	     pos = n, n = list_next_entry(n, member))
#define list_for_each_entry_safe_reverse(pos, n, head, member)          \
	for (pos = list_last_entry(head, typeof(*pos), member),         \
	    n = list_prev_entry(pos, member);                           \
	     &pos->member != (head); pos = n, n = list_prev_entry(n, member))
/* Refreshes n inside a safe loop when the list may have changed meanwhile; pos must still be
   linked. */
#define list_safe_reset_next(pos, n, member) n = list_next_entry(pos, member)

/* Hash lists: a one-pointer head; pprev points at the link that points here. */
#define HLIST_HEAD_INIT { .first = NULL }
#define HLIST_HEAD(name) struct hlist_head name = { .first = NULL }
#define INIT_HLIST_HEAD(ptr) ((ptr)->first = NULL)

static inline void INIT_HLIST_NODE(struct hlist_node *h)
{
	h->next = NULL;
	h->pprev = NULL;
}

/* Tests pprev because next is also NULL in the last node of a list. */
static inline int hlist_unhashed(const struct hlist_node *h)
{
	return !h->pprev;
}

static inline int hlist_empty(const struct hlist_head *h)
{
	return !READ_ONCE(h->first);
}

static inline void __hlist_del(struct hlist_node *n)
{
	struct hlist_node *next = n->next;
	struct hlist_node **pprev = n->pprev;

	/* pprev addresses either the head's first or the previous node's next, so removal needs
	   neither the head nor a special case for the first node. */
	WRITE_ONCE(*pprev, next);
	if (next)
		next->pprev = pprev;
}

static inline void hlist_del(struct hlist_node *n)
{
	__hlist_del(n);
	/* pprev stays non-NULL, so hlist_unhashed reports false afterwards and hlist_del_init would
	   write through the poison. */
	n->next = (struct hlist_node *)LIST_POISON1;
	n->pprev = (struct hlist_node **)LIST_POISON2;
}

static inline void hlist_del_init(struct hlist_node *n)
{
	if (!hlist_unhashed(n)) {
		__hlist_del(n);
		INIT_HLIST_NODE(n);
	}
}

static inline void hlist_add_head(struct hlist_node *n, struct hlist_head *h)
{
	struct hlist_node *first = h->first;

	/* n->next is set before n becomes reachable from the head. */
	n->next = first;
	if (first)
		first->pprev = &n->next;
	WRITE_ONCE(h->first, n);
	n->pprev = &h->first;
}

/* Inserts n before next, which must be hashed. */
static inline void hlist_add_before(struct hlist_node *n, struct hlist_node *next)
{
	/* Copied first, because next->pprev is overwritten two lines below and is the only record of
	   the link that must now point at n. */
	n->pprev = next->pprev;
	n->next = next;
	next->pprev = &n->next;
	WRITE_ONCE(*(n->pprev), n);
}

/* Inserts n after prev, which must be hashed. */
static inline void hlist_add_behind(struct hlist_node *n, struct hlist_node *prev)
{
	n->next = prev->next;
	WRITE_ONCE(prev->next, n);
	n->pprev = &prev->next;
	if (n->next)
		n->next->pprev = &n->next;
}

/* A node that hlist_del_init() can be called on repeatedly without a list. */
static inline void hlist_add_fake(struct hlist_node *n)
{
	/* Deleting then stores the node's next into itself. next is not set here, so it must already
	   be NULL, or deletion would write to whatever it points at. */
	n->pprev = &n->next;
}

static inline bool hlist_fake(struct hlist_node *h)
{
	return h->pprev == &h->next;
}

static inline bool hlist_is_singular_node(struct hlist_node *n, struct hlist_head *h)
{
	/* Uses only the address of h and does not read the head. */
	return !n->next && n->pprev == &h->first;
}

static inline void hlist_move_list(struct hlist_head *old, struct hlist_head *head)
{
	head->first = old->first;
	/* The first node's pprev still points into the old head and must be redirected, or a later
	   deletion would update the wrong head. Anything head held before is dropped. */
	if (head->first)
		head->first->pprev = &head->first;
	old->first = NULL;
}

#define hlist_entry(ptr, type, member) container_of(ptr, type, member)
#define hlist_for_each(pos, head) for (pos = (head)->first; pos; pos = pos->next)
/* The statement expression yields 1 whatever n is, so the last node is still visited when n is
   NULL. */
#define hlist_for_each_safe(pos, n, head) \
	for (pos = (head)->first; pos && ({ n = pos->next; 1; }); pos = n)
/* Maps NULL to NULL, which container_of alone would not do, and so lets the entry loops end. ptr
   is evaluated once. */
#define hlist_entry_safe(ptr, type, member)                                   \
	({                                                                    \
		typeof(ptr) ____ptr = (ptr);                                  \
		____ptr ? hlist_entry(____ptr, type, member) : (type *)NULL; \
	})
#define hlist_for_each_entry(pos, head, member)                                 \
	for (pos = hlist_entry_safe((head)->first, typeof(*(pos)), member); pos; \
	     pos = hlist_entry_safe((pos)->member.next, typeof(*(pos)), member))
#define hlist_for_each_entry_continue(pos, member)                                    \
	for (pos = hlist_entry_safe((pos)->member.next, typeof(*(pos)), member); pos; \
	     pos = hlist_entry_safe((pos)->member.next, typeof(*(pos)), member))
#define hlist_for_each_entry_from(pos, member) \
	for (; pos; pos = hlist_entry_safe((pos)->member.next, typeof(*(pos)), member))
/* Here n is a struct hlist_node pointer, not an entry pointer as in list_for_each_entry_safe. */
#define hlist_for_each_entry_safe(pos, n, head, member)                           \
	for (pos = hlist_entry_safe((head)->first, typeof(*pos), member);         \
	     pos && ({ n = pos->member.next; 1; });                                \
	     pos = hlist_entry_safe(n, typeof(*pos), member))
