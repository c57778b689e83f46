/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Socket buffers. The data area is its own allocation of exactly the
 * requested size (head .. end), so a write past end or before head is a
 * heap overrun the sanitizer reports; skb_put/skb_push beyond the room
 * left BUG() like skb_over_panic/skb_under_panic. A clone shares the data
 * area (counted in the shared info) and owns its own head/data/tail/end
 * pointers; the area is freed with its last user.
 */
#include <linux/compiler.h>
#include <linux/types.h>
#include <linux/gfp.h>
#include <linux/spinlock.h>
#include <linux/refcount.h>
#include <linux/bug.h>

struct net_device;

struct skb_shared_info {
	atomic_t dataref; /* skbs that use this data area */
	unsigned char *area;
	unsigned int size;
};

struct sk_buff {
	struct sk_buff *next;
	struct sk_buff *prev;
	struct net_device *dev;
	unsigned int len;
	unsigned int data_len; /* always 0: no paged fragments */
	__be16 protocol;
	__u8 cloned : 1;
	__u8 pkt_type : 3;
	unsigned int truesize;
	refcount_t users;
	char cb[48];
	unsigned char *head;
	unsigned char *data;
	unsigned char *tail;
	unsigned char *end;
	struct skb_shared_info *shinfo;
};

struct sk_buff_head {
	struct sk_buff *next;
	struct sk_buff *prev;
	__u32 qlen;
	spinlock_t lock;
};

#define NET_SKB_PAD 64
#define NET_IP_ALIGN 0

struct sk_buff *alloc_skb(unsigned int size, gfp_t priority);
struct sk_buff *__netdev_alloc_skb(struct net_device *dev, unsigned int length, gfp_t gfp_mask);
static inline struct sk_buff *netdev_alloc_skb(struct net_device *dev, unsigned int length)
{
	return __netdev_alloc_skb(dev, length, GFP_ATOMIC);
}
static inline struct sk_buff *dev_alloc_skb(unsigned int length)
{
	return __netdev_alloc_skb(NULL, length, GFP_ATOMIC);
}
void kfree_skb(struct sk_buff *skb);
void consume_skb(struct sk_buff *skb);
static inline void dev_kfree_skb(struct sk_buff *skb) { consume_skb(skb); }
static inline void dev_kfree_skb_any(struct sk_buff *skb) { consume_skb(skb); }
static inline void dev_kfree_skb_irq(struct sk_buff *skb) { consume_skb(skb); }
/* A new head sharing the data area; NULL without memory. */
struct sk_buff *skb_clone(struct sk_buff *skb, gfp_t priority);
/* A private copy with the given head- and tailroom. */
struct sk_buff *skb_copy_expand(const struct sk_buff *skb, int newheadroom, int newtailroom, gfp_t priority);
struct sk_buff *skb_copy(const struct sk_buff *skb, gfp_t priority);
/* A private copy with at least headroom bytes before data. */
struct sk_buff *skb_realloc_headroom(struct sk_buff *skb, unsigned int headroom);
/* Reallocates this skb's data area privately with nhead/ntail more room; 0 or -ENOMEM. */
int pskb_expand_head(struct sk_buff *skb, int nhead, int ntail, gfp_t gfp_mask);

void *skb_put(struct sk_buff *skb, unsigned int len);
void *skb_put_data(struct sk_buff *skb, const void *data, unsigned int len);
void *skb_push(struct sk_buff *skb, unsigned int len);
/* NULL (nothing changed) when len exceeds the data. */
void *skb_pull(struct sk_buff *skb, unsigned int len);
void skb_trim(struct sk_buff *skb, unsigned int len);

static inline unsigned char *skb_tail_pointer(const struct sk_buff *skb) { return skb->tail; }
static inline unsigned char *skb_end_pointer(const struct sk_buff *skb) { return skb->end; }
static inline unsigned int skb_headroom(const struct sk_buff *skb) { return (unsigned int)(skb->data - skb->head); }
static inline int skb_tailroom(const struct sk_buff *skb) { return (int)(skb->end - skb->tail); }
static inline unsigned int skb_headlen(const struct sk_buff *skb) { return skb->len - skb->data_len; }
static inline void skb_reserve(struct sk_buff *skb, int len)
{
	BUG_ON(len < 0 || len > skb_tailroom(skb));
	skb->data += len;
	skb->tail += len;
}
static inline void skb_reset_tail_pointer(struct sk_buff *skb) { skb->tail = skb->data; }
static inline void skb_set_tail_pointer(struct sk_buff *skb, int offset) { skb->tail = skb->data + offset; }
static inline int skb_cloned(const struct sk_buff *skb)
{
	return skb->cloned && atomic_read(&skb->shinfo->dataref) != 1;
}
static inline int skb_header_cloned(const struct sk_buff *skb) { return skb_cloned(skb); }
static inline int skb_shared(const struct sk_buff *skb) { return refcount_read(&skb->users) != 1; }
static inline struct sk_buff *skb_get(struct sk_buff *skb)
{
	refcount_inc(&skb->users);
	return skb;
}
static inline bool skb_is_nonlinear(const struct sk_buff *skb) { return skb->data_len != 0; }
static inline void skb_copy_from_linear_data(const struct sk_buff *skb, void *to, unsigned int len)
{
	__builtin_memcpy(to, skb->data, len);
}

/* Queues: the locked forms take the queue's lock with interrupts off. */
static inline void __skb_queue_head_init(struct sk_buff_head *list)
{
	list->prev = list->next = (struct sk_buff *)list;
	list->qlen = 0;
}
static inline void skb_queue_head_init(struct sk_buff_head *list)
{
	spin_lock_init(&list->lock);
	__skb_queue_head_init(list);
}
static inline __u32 skb_queue_len(const struct sk_buff_head *list) { return list->qlen; }
static inline int skb_queue_empty(const struct sk_buff_head *list) { return list->next == (const struct sk_buff *)list; }
static inline struct sk_buff *skb_peek(const struct sk_buff_head *list)
{
	struct sk_buff *skb = list->next;
	return skb == (const struct sk_buff *)list ? NULL : skb;
}
static inline struct sk_buff *skb_peek_tail(const struct sk_buff_head *list)
{
	struct sk_buff *skb = list->prev;
	return skb == (const struct sk_buff *)list ? NULL : skb;
}
static inline void __skb_insert(struct sk_buff *newsk, struct sk_buff *prev, struct sk_buff *next,
				struct sk_buff_head *list)
{
	newsk->next = next;
	newsk->prev = prev;
	next->prev = newsk;
	prev->next = newsk;
	list->qlen++;
}
static inline void __skb_queue_tail(struct sk_buff_head *list, struct sk_buff *newsk)
{
	__skb_insert(newsk, list->prev, (struct sk_buff *)list, list);
}
static inline void __skb_queue_head(struct sk_buff_head *list, struct sk_buff *newsk)
{
	__skb_insert(newsk, (struct sk_buff *)list, list->next, list);
}
static inline void __skb_unlink(struct sk_buff *skb, struct sk_buff_head *list)
{
	list->qlen--;
	skb->next->prev = skb->prev;
	skb->prev->next = skb->next;
	skb->next = skb->prev = NULL;
}
static inline struct sk_buff *__skb_dequeue(struct sk_buff_head *list)
{
	struct sk_buff *skb = skb_peek(list);
	if (skb)
		__skb_unlink(skb, list);
	return skb;
}
void skb_queue_tail(struct sk_buff_head *list, struct sk_buff *newsk);
void skb_queue_head(struct sk_buff_head *list, struct sk_buff *newsk);
struct sk_buff *skb_dequeue(struct sk_buff_head *list);
void skb_unlink(struct sk_buff *skb, struct sk_buff_head *list);
void skb_queue_purge(struct sk_buff_head *list);
static inline void __skb_queue_purge(struct sk_buff_head *list)
{
	struct sk_buff *skb;
	while ((skb = __skb_dequeue(list)) != NULL)
		kfree_skb(skb);
}
#define skb_queue_walk(queue, skb) \
	for (skb = (queue)->next; skb != (struct sk_buff *)(queue); skb = skb->next)
#define skb_queue_walk_safe(queue, skb, tmp) \
	for (skb = (queue)->next, tmp = skb->next; skb != (struct sk_buff *)(queue); skb = tmp, tmp = skb->next)
