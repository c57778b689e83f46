/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* IPv6 addresses and the fixed header, as on the wire. */
#include <linux/types.h>
#include <linux/string.h>

struct in6_addr {
	u8 s6_addr[16];
};

struct ipv6hdr {
	u8 priority_version; /* version << 4 | traffic class high bits */
	u8 flow_lbl[3];
	__be16 payload_len;
	u8 nexthdr;
	u8 hop_limit;
	struct in6_addr saddr;
	struct in6_addr daddr;
};
static_assert(sizeof(struct ipv6hdr) == 40);

#define IPPROTO_ICMPV6 58

static inline bool ipv6_addr_any(const struct in6_addr *a)
{
	for (u8 b : a->s6_addr)
		if (b)
			return false;
	return true;
}

static inline bool ipv6_addr_equal(const struct in6_addr *a, const struct in6_addr *b)
{
	return memcmp(a, b, sizeof(*a)) == 0;
}
