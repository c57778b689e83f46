/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* Ethernet device helpers: allocation, MAC address tests and the generic operations. */
#include <linux/compiler.h>
#include <linux/types.h>
#include <linux/netdevice.h>
#include <linux/if_ether.h>
#include <linux/string.h>

/* An Ethernet device named "eth%d" with the Ethernet defaults (MTU 1500, range 68..1500). */
struct net_device *alloc_etherdev_mqs(int sizeof_priv, unsigned int txqs, unsigned int rxqs);
#define alloc_etherdev(sizeof_priv) alloc_etherdev_mqs(sizeof_priv, 1, 1)
void ether_setup(struct net_device *dev);

/* Sets the protocol and packet type and pulls the Ethernet header. */
__be16 eth_type_trans(struct sk_buff *skb, struct net_device *dev);
/* ndo_set_mac_address: -EADDRNOTAVAIL for an invalid address, -EBUSY while running. */
int eth_mac_addr(struct net_device *dev, void *p);
/* ndo_validate_addr: -EADDRNOTAVAIL unless the address is valid. */
int eth_validate_addr(struct net_device *dev);

static inline bool is_zero_ether_addr(const u8 *addr)
{
	return (addr[0] | addr[1] | addr[2] | addr[3] | addr[4] | addr[5]) == 0;
}
static inline bool is_multicast_ether_addr(const u8 *addr) { return (addr[0] & 0x01) != 0; }
static inline bool is_local_ether_addr(const u8 *addr) { return (addr[0] & 0x02) != 0; }
static inline bool is_broadcast_ether_addr(const u8 *addr)
{
	return (addr[0] & addr[1] & addr[2] & addr[3] & addr[4] & addr[5]) == 0xff;
}
static inline bool is_unicast_ether_addr(const u8 *addr) { return !is_multicast_ether_addr(addr); }
static inline bool is_valid_ether_addr(const u8 *addr)
{
	return !is_multicast_ether_addr(addr) && !is_zero_ether_addr(addr);
}
static inline void ether_addr_copy(u8 *dst, const u8 *src) { memcpy(dst, src, ETH_ALEN); }
static inline bool ether_addr_equal(const u8 *a, const u8 *b) { return memcmp(a, b, ETH_ALEN) == 0; }
/* A random locally administered unicast address (the machine's deterministic generator). */
void eth_random_addr(u8 *addr);
static inline void eth_hw_addr_random(struct net_device *dev)
{
	dev->addr_assign_type = NET_ADDR_RANDOM;
	eth_random_addr(dev->dev_addr);
}
