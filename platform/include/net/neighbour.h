/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Neighbour tables: one entry per (protocol address, device), resolved by
 * solicitations on a timer. The state machine lives with the system's
 * neighbour code (net/core/neighbour.cpp); this header is its data model,
 * the kernel's names and NUD states, with only the parameters it uses.
 */
#include <linux/types.h>
#include <linux/list.h>
#include <linux/spinlock.h>
#include <linux/timer.h>
#include <linux/atomic.h>
#include <linux/skbuff.h>
#include <linux/netdevice.h>

#define NUD_INCOMPLETE 0x01
#define NUD_REACHABLE 0x02
#define NUD_STALE 0x04
#define NUD_DELAY 0x08
#define NUD_PROBE 0x10
#define NUD_FAILED 0x20
#define NUD_NOARP 0x40
#define NUD_PERMANENT 0x80
#define NUD_NONE 0x00

#define NUD_IN_TIMER (NUD_INCOMPLETE | NUD_REACHABLE | NUD_DELAY | NUD_PROBE)
#define NUD_VALID (NUD_PERMANENT | NUD_NOARP | NUD_REACHABLE | NUD_PROBE | NUD_STALE | NUD_DELAY)
#define NUD_CONNECTED (NUD_PERMANENT | NUD_NOARP | NUD_REACHABLE)

/* neigh_update() flags */
#define NEIGH_UPDATE_F_OVERRIDE 0x00000001
#define NEIGH_UPDATE_F_WEAK_OVERRIDE 0x00000002
#define NEIGH_UPDATE_F_ADMIN 0x80000000

enum {
	NEIGH_VAR_MCAST_PROBES,
	NEIGH_VAR_UCAST_PROBES,
	NEIGH_VAR_APP_PROBES,
	NEIGH_VAR_MCAST_REPROBES,
	NEIGH_VAR_RETRANS_TIME,
	NEIGH_VAR_BASE_REACHABLE_TIME,
	NEIGH_VAR_DELAY_PROBE_TIME,
	NEIGH_VAR_QUEUE_LEN_BYTES,
	NEIGH_VAR_DATA_MAX
};

/* Per-device parameters; times in jiffies. */
struct neigh_parms {
	struct net_device *dev;
	int data[NEIGH_VAR_DATA_MAX];
	unsigned long reachable_time;
};
#define NEIGH_VAR(p, attr) ((p)->data[NEIGH_VAR_##attr])
#define NEIGH_VAR_SET(p, attr, val) ((p)->data[NEIGH_VAR_##attr] = (val))

struct neighbour;

struct neigh_ops {
	int family;
	void (*solicit)(struct neighbour *, struct sk_buff *);
	void (*error_report)(struct neighbour *, struct sk_buff *);
};

struct neigh_table {
	int family;
	unsigned int key_len;
	const char *id;
	const struct neigh_ops *ops;
	spinlock_t lock;          /* entries */
	struct list_head entries; /* lock */
};

struct neighbour {
	struct list_head list; /* tbl->lock */
	struct neigh_table *tbl;
	struct neigh_parms *parms;
	unsigned long confirmed;
	unsigned long updated;
	unsigned long used;
	spinlock_t lock; /* the fields below */
	refcount_t refcnt;
	struct sk_buff_head arp_queue;
	unsigned int arp_queue_len_bytes;
	struct timer_list timer;
	atomic_t probes;
	u8 nud_state;
	u8 dead;
	u8 ha[MAX_ADDR_LEN];
	const struct neigh_ops *ops;
	struct net_device *dev;
	u8 primary_key[16];
};

void neigh_table_init(struct neigh_table *tbl);
/* Finds the entry for pkey on dev, with a reference; NULL when none. */
struct neighbour *neigh_lookup(struct neigh_table *tbl, const void *pkey, struct net_device *dev);
/* Finds or creates it (state NUD_NONE); an ERR_PTR without memory. */
struct neighbour *neigh_create(struct neigh_table *tbl, const void *pkey, struct net_device *dev,
			       struct neigh_parms *parms);
void neigh_release(struct neighbour *neigh);
/* Unlinks every entry of dev and stops its timers. */
void neigh_ifdown(struct neigh_table *tbl, struct net_device *dev);

/* 0 when the entry can be used now; 1 when skb waits for resolution (or was dropped). */
int __neigh_event_send(struct neighbour *neigh, struct sk_buff *skb);
static inline int neigh_event_send(struct neighbour *neigh, struct sk_buff *skb)
{
	if (neigh->nud_state & (NUD_CONNECTED | NUD_DELAY | NUD_PROBE))
		return 0;
	return __neigh_event_send(neigh, skb);
}
int neigh_update(struct neighbour *neigh, const u8 *lladdr, u8 new_state, u32 flags, u32 nlmsg_pid);
void __neigh_set_probe_once(struct neighbour *neigh);
