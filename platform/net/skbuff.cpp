// SPDX-License-Identifier: GPL-2.0
/*
 * Socket buffers: one exact-size data area per buffer (shared by clones),
 * so the sanitizer sees any access outside head..end.
 */
#include <linux/skbuff.h>
#include <linux/netdevice.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/printk.h>
#include <linux/errno.h>
#include <linux/export.h>

// Creates, resizes, queues and frees packet buffers using two counts: users for the holders of one
// sk_buff, and dataref for the sk_buffs that point at one data area. A new buffer starts empty
// with data and tail at head; reserving makes headroom, and put, push, pull and trim then move
// data, tail and len without moving bytes. Copying or growing allocates a fresh area and copies
// into it. The locked queue calls all go through one helper.
static struct skb_shared_info *skb_alloc_area(unsigned int size, gfp_t gfp)
{
	struct skb_shared_info *sh = (struct skb_shared_info *)kmalloc(sizeof(*sh), gfp);

	if (!sh)
		return NULL;
	/* kmalloc(0) would give ZERO_SIZE_PTR: keep one byte but never expose it. */
	sh->area = (unsigned char *)kmalloc(size ? size : 1, gfp);
	if (!sh->area) {
		kfree(sh);
		return NULL;
	}
	sh->size = size;
	// The first reference belongs to the sk_buff about to point here; skb_clone() adds one per
	// clone.
	atomic_set(&sh->dataref, 1);
	return sh;
}

static void skb_release_area(struct skb_shared_info *sh)
{
	// Other sk_buffs still use the area, so only the count drops.
	if (!atomic_dec_and_test(&sh->dataref))
		return;
	kfree(sh->area);
	kfree(sh);
}

// Resets the buffer to empty at the start of the area but leaves len alone. A caller that keeps
// contents must save its offsets first and set data and tail again afterwards.
static void skb_point_at(struct sk_buff *skb, struct skb_shared_info *sh)
{
	skb->shinfo = sh;
	skb->head = sh->area;
	skb->data = sh->area;
	skb->tail = sh->area;
	skb->end = sh->area + sh->size;
}

/* alloc_skb(): a linear buffer with size bytes of tailroom and no headroom. */
struct sk_buff *alloc_skb(unsigned int size, gfp_t priority)
{
	struct sk_buff *skb = (struct sk_buff *)kzalloc(sizeof(*skb), priority);

	if (!skb)
		return NULL;
	struct skb_shared_info *sh = skb_alloc_area(size, priority);
	if (!sh) {
		// The area failed, so the zeroed struct is freed too and nothing is left behind.
		kfree(skb);
		return NULL;
	}
	skb_point_at(skb, sh);
	refcount_set(&skb->users, 1);
	skb->truesize = size + sizeof(*skb);
	return skb;
}
EXPORT_SYMBOL(alloc_skb);

/* __netdev_alloc_skb(): NET_SKB_PAD of headroom reserved, length bytes of room after it. */
struct sk_buff *__netdev_alloc_skb(struct net_device *dev, unsigned int length, gfp_t gfp_mask)
{
	struct sk_buff *skb = alloc_skb(length + NET_SKB_PAD, gfp_mask);

	if (!skb)
		return NULL;
	skb_reserve(skb, NET_SKB_PAD);
	skb->dev = dev;
	return skb;
}
EXPORT_SYMBOL(__netdev_alloc_skb);

static void skb_free(struct sk_buff *skb)
{
	if (!skb)
		return;
	if (refcount_read(&skb->users) != 1) {
		refcount_dec(&skb->users);
		return;
	}
	// The struct goes now, but the data area survives if a clone still refers to it.
	skb_release_area(skb->shinfo);
	kfree(skb);
}

void kfree_skb(struct sk_buff *skb) { skb_free(skb); }
EXPORT_SYMBOL(kfree_skb);
void consume_skb(struct sk_buff *skb) { skb_free(skb); }
EXPORT_SYMBOL(consume_skb);

/* skb_clone(): same data area, own pointers; both marked cloned. */
struct sk_buff *skb_clone(struct sk_buff *skb, gfp_t priority)
{
	// No zeroing is needed, as the whole struct is overwritten by the copy below.
	struct sk_buff *n = (struct sk_buff *)kmalloc(sizeof(*n), priority);

	if (!n)
		return NULL;
	*n = *skb;
	// The copied links and user count describe the original. The clone is on no queue and has a
	// single holder.
	n->next = n->prev = NULL;
	refcount_set(&n->users, 1);
	// Without this extra reference, freeing either buffer would free the data under the other.
	atomic_inc(&skb->shinfo->dataref);
	skb->cloned = 1;
	n->cloned = 1;
	return n;
}
EXPORT_SYMBOL(skb_clone);

struct sk_buff *skb_copy_expand(const struct sk_buff *skb, int newheadroom, int newtailroom, gfp_t priority)
{
	// Negative sizes are refused before the casts below would turn them into huge unsigned values.
	if (newheadroom < 0 || newtailroom < 0)
		return NULL;
	// 32 bytes of headroom, 100 of data and 10 of tailroom give an area of 142 bytes.
	struct sk_buff *n = alloc_skb((unsigned int)newheadroom + skb->len + (unsigned int)newtailroom, priority);

	if (!n)
		return NULL;
	skb_reserve(n, newheadroom);
	skb_put_data(n, skb->data, skb->len);
	n->dev = skb->dev;
	n->protocol = skb->protocol;
	n->pkt_type = skb->pkt_type;
	memcpy(n->cb, skb->cb, sizeof(n->cb));
	return n;
}
EXPORT_SYMBOL(skb_copy_expand);

// Passing the present headroom and tailroom gives an area of the same size as the original, with
// data at the same offset.
struct sk_buff *skb_copy(const struct sk_buff *skb, gfp_t priority)
{
	return skb_copy_expand(skb, (int)skb_headroom(skb), skb_tailroom(skb), priority);
}
EXPORT_SYMBOL(skb_copy);

struct sk_buff *skb_realloc_headroom(struct sk_buff *skb, unsigned int headroom)
{
	unsigned int have = skb_headroom(skb);

	// Headroom never shrinks: with 64 bytes present, asking for 32 still gives 64. The original
	// skb is left to the caller, who must free it separately.
	return skb_copy_expand(skb, (int)(headroom > have ? headroom : have), skb_tailroom(skb), GFP_ATOMIC);
}
EXPORT_SYMBOL(skb_realloc_headroom);

/* pskb_expand_head(): a private area nhead + old + ntail long; the skb must not be shared. */
int pskb_expand_head(struct sk_buff *skb, int nhead, int ntail, gfp_t gfp_mask)
{
	// Another holder of this same sk_buff would have its pointers moved underneath it. Clones are
	// fine, since they have their own struct and keep the old area.
	BUG_ON(nhead < 0 || ntail < 0 || skb_shared(skb));
	unsigned int old = (unsigned int)(skb->end - skb->head);
	struct skb_shared_info *sh = skb_alloc_area(old + (unsigned int)nhead + (unsigned int)ntail, gfp_mask);

	// Nothing has been changed yet, so on failure the skb is still usable as it was.
	if (!sh)
		return -ENOMEM;
	// Offsets are taken now because the old area may be freed and the pointers reset below. With
	// nhead 16 and data at offset 32, data ends up at offset 48.
	size_t doff = (size_t)(skb->data - skb->head);
	size_t toff = (size_t)(skb->tail - skb->head);
	// The whole old area is copied, headroom included, so headers already pulled stay in front of
	// data. This must precede the release.
	memcpy(sh->area + nhead, skb->head, old);
	skb_release_area(skb->shinfo);
	skb_point_at(skb, sh);
	skb->data = sh->area + nhead + doff;
	skb->tail = sh->area + nhead + toff;
	// The new area has no other user.
	skb->cloned = 0;
	skb->truesize += (unsigned int)(nhead + ntail);
	return 0;
}
EXPORT_SYMBOL(pskb_expand_head);

void *skb_put(struct sk_buff *skb, unsigned int len)
{
	// The old tail is where the caller writes the bytes it has just added.
	unsigned char *tmp = skb->tail;

	if (len > (unsigned int)skb_tailroom(skb)) {
		pr_emerg("skb_over_panic: len:%u put:%u head:%px data:%px tail:%px end:%px\n", skb->len, len,
			 skb->head, skb->data, skb->tail, skb->end);
		BUG();
	}
	skb->tail += len;
	skb->len += len;
	return tmp;
}
EXPORT_SYMBOL(skb_put);

void *skb_put_data(struct sk_buff *skb, const void *data, unsigned int len)
{
	void *tmp = skb_put(skb, len);

	// With a length of 0 the source isn't touched, so it may be NULL.
	if (len)
		memcpy(tmp, data, len);
	return tmp;
}
EXPORT_SYMBOL(skb_put_data);

void *skb_push(struct sk_buff *skb, unsigned int len)
{
	if (len > skb_headroom(skb)) {
		pr_emerg("skb_under_panic: len:%u push:%u head:%px data:%px\n", skb->len, len, skb->head, skb->data);
		BUG();
	}
	skb->data -= len;
	skb->len += len;
	return skb->data;
}
EXPORT_SYMBOL(skb_push);

void *skb_pull(struct sk_buff *skb, unsigned int len)
{
	// Pulling more than the buffer holds returns NULL and changes nothing, so callers can test the
	// result.
	if (len > skb->len)
		return NULL;
	skb->len -= len;
	skb->data += len;
	return skb->data;
}
EXPORT_SYMBOL(skb_pull);

void skb_trim(struct sk_buff *skb, unsigned int len)
{
	// Only shortens: a length at or above the current one is ignored.
	if (skb->len <= len)
		return;
	skb->len = len;
	skb->tail = skb->data + len;
}
EXPORT_SYMBOL(skb_trim);

/* The queue calls that take the queue's lock: the unlocked operation under it. */
enum skb_queue_op { SKB_QUEUE_TAIL, SKB_QUEUE_HEAD, SKB_UNLINK, SKB_DEQUEUE };

static struct sk_buff *skb_queue_locked(struct sk_buff_head *list, struct sk_buff *skb, enum skb_queue_op op)
{
	unsigned long flags;

	// Interrupts are off while the lock is held, so an interrupt handler on this CPU that uses the
	// same queue can't deadlock.
	spin_lock_irqsave(&list->lock, flags);
	switch (op) {
	case SKB_QUEUE_TAIL:
		__skb_queue_tail(list, skb);
		break;
	case SKB_QUEUE_HEAD:
		__skb_queue_head(list, skb);
		break;
	case SKB_UNLINK:
		__skb_unlink(skb, list);
		break;
	case SKB_DEQUEUE:
		// Replaces the NULL passed in by skb_dequeue() with the removed buffer, or NULL if the
		// queue is empty.
		skb = __skb_dequeue(list);
		break;
	}
	spin_unlock_irqrestore(&list->lock, flags);
	return skb;
}

void skb_queue_tail(struct sk_buff_head *list, struct sk_buff *newsk)
{
	skb_queue_locked(list, newsk, SKB_QUEUE_TAIL);
}
EXPORT_SYMBOL(skb_queue_tail);

void skb_queue_head(struct sk_buff_head *list, struct sk_buff *newsk)
{
	skb_queue_locked(list, newsk, SKB_QUEUE_HEAD);
}
EXPORT_SYMBOL(skb_queue_head);

struct sk_buff *skb_dequeue(struct sk_buff_head *list)
{
	return skb_queue_locked(list, NULL, SKB_DEQUEUE);
}
EXPORT_SYMBOL(skb_dequeue);

void skb_unlink(struct sk_buff *skb, struct sk_buff_head *list)
{
	skb_queue_locked(list, skb, SKB_UNLINK);
}
EXPORT_SYMBOL(skb_unlink);

void skb_queue_purge(struct sk_buff_head *list)
{
	struct sk_buff *skb;

	// The lock is taken anew for each buffer, so freeing happens outside it. Buffers queued during
	// the loop are freed as well.
	while ((skb = skb_dequeue(list)) != NULL)
		kfree_skb(skb);
}
EXPORT_SYMBOL(skb_queue_purge);
