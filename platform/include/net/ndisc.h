/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * IPv6 neighbour discovery: the neighbour table nd_tbl, solicitations and
 * advertisements (ICMPv6 types 135 and 136) received and sent. Sent
 * messages are counted per type on the device's inet6_dev (what the
 * kernel's ICMPv6 message statistics count) and recorded for tests.
 */
#include <linux/types.h>
#include <linux/skbuff.h>
#include <net/ipv6.h>
#include <net/neighbour.h>

#define NDISC_NEIGHBOUR_SOLICITATION 135
#define NDISC_NEIGHBOUR_ADVERTISEMENT 136
#define ND_OPT_SOURCE_LL_ADDR 1
#define ND_OPT_TARGET_LL_ADDR 2

/* The ICMPv6 NS/NA body after the IPv6 header: type, code, checksum, flags word, target. */
struct nd_msg {
	u8 icmp6_type;
	u8 icmp6_code;
	__be16 icmp6_cksum;
	__be32 flags; /* NA: router, solicited, override in the top bits */
	struct in6_addr target;
	u8 opt[];
};
static_assert(sizeof(struct nd_msg) == 24);

#define ND_NA_FLAG_SOLICITED 0x40000000U
#define ND_NA_FLAG_OVERRIDE 0x20000000U

extern struct neigh_table nd_tbl;

/* Receive: skb->data at the IPv6 header, skb->dev the receiving device. */
void ndisc_recv_ns(struct sk_buff *skb);
void ndisc_recv_na(struct sk_buff *skb);
void ndisc_send_ns(struct net_device *dev, const struct in6_addr *solicit, const struct in6_addr *daddr,
		   const struct in6_addr *saddr);
void ndisc_send_na(struct net_device *dev, const struct in6_addr *daddr, const struct in6_addr *solicited_addr,
		   bool router, bool solicited, bool override);
