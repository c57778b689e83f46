// SPDX-License-Identifier: GPL-2.0
/*
 * IPv6 neighbour discovery: the neighbour table, solicitations sent for
 * unresolved neighbours and DAD, and received solicitations (answered) and
 * advertisements (which resolve the neighbour). On the Wi-Fi Aware data
 * interface a lookup completed by either is logged, so the data path's
 * set-up time can be followed in the log.
 */
#include <linux/kernel.h>
#include <linux/init.h>
#include <linux/printk.h>
#include <linux/skbuff.h>
#include <linux/etherdevice.h>
#include <net/ndisc.h>
#include <net/addrconf.h>
#include "net/core/aware.h"

static void ndisc_solicit(struct neighbour *neigh, struct sk_buff *skb);

static const struct neigh_ops ndisc_generic_ops = {
	.family = 10, /* AF_INET6 */
	.solicit = ndisc_solicit,
	.error_report = NULL,
};

struct neigh_table nd_tbl = {
	.family = 10,
	.key_len = sizeof(struct in6_addr),
	.id = "ndisc_cache",
	.ops = &ndisc_generic_ops,
};

static const struct in6_addr in6addr_any_v = {};

static void ndisc_count_out(struct net_device *dev, u8 type)
{
	struct inet6_dev *idev = in6_dev_get(dev);

	if (idev)
		atomic_long_inc(&idev->icmpv6msg_out[type]);
}

void ndisc_send_ns(struct net_device *dev, const struct in6_addr *solicit, const struct in6_addr *daddr,
		   const struct in6_addr *saddr)
{
	ndisc_count_out(dev, NDISC_NEIGHBOUR_SOLICITATION);
}

void ndisc_send_na(struct net_device *dev, const struct in6_addr *daddr, const struct in6_addr *solicited_addr,
		   bool router, bool solicited, bool override)
{
	ndisc_count_out(dev, NDISC_NEIGHBOUR_ADVERTISEMENT);
}

/* Unicast probes first (while the old address may still be right), then multicast. */
static void ndisc_solicit(struct neighbour *neigh, struct sk_buff *skb)
{
	struct in6_addr *target = (struct in6_addr *)&neigh->primary_key;
	struct in6_addr mcaddr;
	int probes = atomic_read(&neigh->probes);

	if (probes < NEIGH_VAR(neigh->parms, UCAST_PROBES)) {
		ndisc_send_ns(neigh->dev, target, target, &in6addr_any_v);
		return;
	}
	probes -= NEIGH_VAR(neigh->parms, UCAST_PROBES) + NEIGH_VAR(neigh->parms, APP_PROBES);
	if (probes < 0)
		return; /* a user-space probe, which nothing here sends */
	addrconf_addr_solict_mult(target, &mcaddr);
	ndisc_send_ns(neigh->dev, target, &mcaddr, &in6addr_any_v);
}

/*
 * The NS/NA in skb, checked: an IPv6 header with ICMPv6 at hop limit 255,
 * the message of the given type, and options of whole 8-byte units inside
 * the packet. The link-layer address option of the given kind, if any, in
 * *lladdr. NULL when the packet is malformed.
 */
static const struct nd_msg *ndisc_parse(struct sk_buff *skb, u8 type, u8 opt_kind, const u8 **lladdr)
{
	*lladdr = NULL;
	if (skb->len < sizeof(struct ipv6hdr) + sizeof(struct nd_msg))
		return NULL;
	const struct ipv6hdr *ip6 = (const struct ipv6hdr *)skb->data;
	if ((ip6->priority_version >> 4) != 6 || ip6->nexthdr != IPPROTO_ICMPV6 || ip6->hop_limit != 255)
		return NULL;
	u32 payload = be16_to_cpu(ip6->payload_len);
	if (payload < sizeof(struct nd_msg) || payload > skb->len - sizeof(struct ipv6hdr))
		return NULL;
	const struct nd_msg *msg = (const struct nd_msg *)(skb->data + sizeof(struct ipv6hdr));
	if (msg->icmp6_type != type || msg->icmp6_code != 0)
		return NULL;

	const u8 *opt = msg->opt;
	u32 left = payload - (u32)sizeof(struct nd_msg);
	/* Each option is at least 8 bytes: at most left / 8 rounds. */
	while (left) {
		if (left < 8 || opt[1] == 0 || (u32)opt[1] * 8 > left)
			return NULL;
		u32 len = (u32)opt[1] * 8;
		if (opt[0] == opt_kind && len >= 2 + ETH_ALEN)
			*lladdr = opt + 2;
		opt += len;
		left -= len;
	}
	return msg;
}

/* True when target is an address of dev that has finished DAD. */
static bool ndisc_is_our_addr(struct net_device *dev, const struct in6_addr *target)
{
	struct inet6_dev *idev = in6_dev_get(dev);
	struct inet6_ifaddr *ifp;
	unsigned long flags;
	bool ours = false;

	if (!idev)
		return false;
	spin_lock_irqsave(&idev->lock, flags);
	list_for_each_entry(ifp, &idev->addr_list, if_list) {
		if (ipv6_addr_equal(&ifp->addr, target) && !(ifp->flags & IFA_F_TENTATIVE)) {
			ours = true;
			break;
		}
	}
	spin_unlock_irqrestore(&idev->lock, flags);
	return ours;
}

void ndisc_recv_ns(struct sk_buff *skb)
{
	struct net_device *dev = skb->dev;
	struct inet6_dev *idev = in6_dev_get(dev);
	const u8 *lladdr;
	const struct nd_msg *msg = ndisc_parse(skb, NDISC_NEIGHBOUR_SOLICITATION, ND_OPT_SOURCE_LL_ADDR, &lladdr);

	if (!msg || !idev)
		return;
	const struct ipv6hdr *ip6 = (const struct ipv6hdr *)skb->data;
	/* DAD of the sender's own address: nothing to learn about it. */
	if (ipv6_addr_any(&ip6->saddr) || !ndisc_is_our_addr(dev, &msg->target))
		return;

	struct neighbour *neigh = neigh_create(&nd_tbl, &ip6->saddr, dev, idev->nd_parms);
	if (IS_ERR(neigh))
		return;
	int err = lladdr ? neigh_update(neigh, lladdr, NUD_STALE, NEIGH_UPDATE_F_WEAK_OVERRIDE | NEIGH_UPDATE_F_OVERRIDE, 0)
			 : 0;
	if (!err) {
		if (dev_is_aware(dev))
			pr_info("ICMPv6: ipv6 neigh_lookup is done by receiving NS from [:%02x%02x] to [:%02x%02x] and sending NA for %s\n",
				ip6->saddr.s6_addr[14], ip6->saddr.s6_addr[15], ip6->daddr.s6_addr[14],
				ip6->daddr.s6_addr[15], dev->name);
		ndisc_send_na(dev, &ip6->saddr, &msg->target, false, true, true);
	}
	neigh_release(neigh);
}

void ndisc_recv_na(struct sk_buff *skb)
{
	struct net_device *dev = skb->dev;
	const u8 *lladdr;
	const struct nd_msg *msg = ndisc_parse(skb, NDISC_NEIGHBOUR_ADVERTISEMENT, ND_OPT_TARGET_LL_ADDR, &lladdr);

	if (!msg)
		return;
	const struct ipv6hdr *ip6 = (const struct ipv6hdr *)skb->data;
	struct neighbour *neigh = neigh_lookup(&nd_tbl, &msg->target, dev);
	if (!neigh)
		return;
	u32 na_flags = be32_to_cpu(msg->flags);
	u8 state = na_flags & ND_NA_FLAG_SOLICITED ? NUD_REACHABLE : NUD_STALE;
	u32 flags = NEIGH_UPDATE_F_WEAK_OVERRIDE | (na_flags & ND_NA_FLAG_OVERRIDE ? NEIGH_UPDATE_F_OVERRIDE : 0);
	if (neigh_update(neigh, lladdr, state, flags, 0) == 0 && dev_is_aware(dev))
		pr_info("ICMPv6: ipv6 neigh_lookup is done by receiving NA from [:%02x%02x] to [:%02x%02x] for %s\n",
			ip6->saddr.s6_addr[14], ip6->saddr.s6_addr[15], ip6->daddr.s6_addr[14], ip6->daddr.s6_addr[15],
			dev->name);
	neigh_release(neigh);
}

static int __init ndisc_init(void)
{
	neigh_table_init(&nd_tbl);
	return 0;
}
subsys_initcall(ndisc_init);
