/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * IPv6 per-device state and addresses with duplicate-address detection:
 * an address added to a device is tentative until its DAD probes have
 * gone out (one solicitation per RETRANS_TIME) without an answer.
 */
#include <linux/types.h>
#include <linux/list.h>
#include <linux/spinlock.h>
#include <linux/workqueue.h>
#include <linux/atomic.h>
#include <net/ipv6.h>
#include <net/neighbour.h>

#define IFA_F_TENTATIVE 0x40

enum inet6_ifaddr_state {
	INET6_IFADDR_STATE_PREDAD,
	INET6_IFADDR_STATE_DAD,
	INET6_IFADDR_STATE_POSTDAD,
	INET6_IFADDR_STATE_ERRDAD,
	INET6_IFADDR_STATE_DEAD,
};

struct inet6_dev {
	struct net_device *dev;
	struct neigh_parms *nd_parms;
	spinlock_t lock;             /* addr_list */
	struct list_head addr_list;  /* lock */
	struct {
		int dad_transmits;
	} cnf;
	atomic_long_t icmpv6msg_out[256]; /* messages sent, by ICMPv6 type */
};

struct inet6_ifaddr {
	struct in6_addr addr;
	struct inet6_dev *idev;
	struct list_head if_list; /* idev->lock */
	spinlock_t lock;          /* state, flags, dad_probes */
	enum inet6_ifaddr_state state;
	u32 flags;
	u8 dad_probes;
	struct delayed_work dad_work;
};

/* The device's IPv6 state, made on first use with the platform's defaults; NULL without memory. */
struct inet6_dev *ipv6_add_dev(struct net_device *dev);
struct inet6_dev *in6_dev_get(const struct net_device *dev);
/* Drops the device's IPv6 state: addresses, DAD work and neighbours. */
void addrconf_ifdown(struct net_device *dev);
/* Adds a tentative address and starts DAD; an ERR_PTR on failure. */
struct inet6_ifaddr *ipv6_add_addr(struct inet6_dev *idev, const struct in6_addr *addr);
void addrconf_dad_work(struct work_struct *w);

/* ff02::1:ffXX:XXXX, the solicited-node group of addr. */
static inline void addrconf_addr_solict_mult(const struct in6_addr *addr, struct in6_addr *solicited)
{
	static const u8 prefix[13] = { 0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0xff };

	memcpy(solicited->s6_addr, prefix, sizeof(prefix));
	memcpy(solicited->s6_addr + 13, addr->s6_addr + 13, 3);
}
