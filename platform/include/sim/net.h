/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Network devices seen from the test's side: frames handed to the stack
 * by netif_rx()/netif_rx_ni() are recorded (bytes from skb->data, which
 * eth_type_trans() has moved past the Ethernet header, so the header is
 * included again here) and the skbs freed.
 */
#include <linux/types.h>
#include <string>
#include <vector>

struct net_device;
struct sk_buff;

namespace sim {

struct rx_frame {
	std::string dev;         /* device name at delivery */
	std::vector<u8> bytes;   /* the whole Ethernet frame */
	u16 protocol;            /* skb->protocol, host order */
	bool ni;                 /* delivered with netif_rx_ni() */
};

/* Frames delivered since the last call, oldest first. */
std::vector<rx_frame> net_rx_take();
/* Registered device by name, or NULL. */
struct net_device *netdev_get(const std::string &name);
/* Brings a device up/down under the RTNL lock like "ip link set up/down"; 0 or ndo_open's error. */
int netdev_up(struct net_device *dev);
void netdev_down(struct net_device *dev);
/* Hands an Ethernet frame to the driver's ndo_start_xmit as the stack would; its result. */
int netdev_xmit(struct net_device *dev, const void *frame, size_t len);
/* The bytes of a frame to send, with the headroom the stack leaves (NET_SKB_PAD). */
struct sk_buff *skb_from_bytes(const void *data, size_t len, unsigned int headroom);

} // namespace sim
