/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Gadget Ethernet link: the layer between a USB networking function and
 * the network stack, with multi-packet transfers for RNDIS.
 *
 * Lock order: eth_dev.lock (link pointer, wrap/unwrap) before
 * eth_dev.req_lock (free request lists, aggregation count and the request
 * being aggregated, the flush timer's armed flag).
 */
#include <linux/types.h>
#include <linux/err.h>
#include <linux/if_ether.h>
#include <linux/netdevice.h>
#include <linux/hrtimer.h>
#include <linux/workqueue.h>
#include <linux/usb/composite.h>
#include <linux/usb/cdc.h>

struct eth_dev;

/* The link record a function embeds; the fields this layer uses. */
struct gether {
	struct usb_function func;
	struct eth_dev *ioport; /* immutable after the function's allocation */
	struct usb_ep *in_ep;
	struct usb_ep *out_ep;
	bool is_zlp_ok;
	u16 cdc_filter; /* USB_CDC_PACKET_TYPE_* bits the host set */
	u32 header_len;
	bool is_fixed;
	u32 fixed_out_len;
	u32 fixed_in_len;
	bool supports_multi_frame;
	struct sk_buff *(*wrap)(struct gether *port, struct sk_buff *skb);
	int (*unwrap)(struct gether *port, struct sk_buff *skb, struct sk_buff_head *list);
	void (*open)(struct gether *);
	void (*close)(struct gether *);
};

/* Frames per transfer beyond this are clamped: it bounds buffer sizes. */
#define GETHER_MAX_PKTS_PER_XFER 64U

/* Multi-packet state, one for the system (g_rndis_mp). */
struct gether_mp {
	struct workqueue_struct *uether_wq; /* immutable */
	unsigned int tx_qlen;               /* interrupt throttle counter; req_lock */
	unsigned int tx_aggr_cnt;           /* frames in the request being aggregated; req_lock */
	size_t tx_aggr_buf_size;            /* 0 until the first transmit after connect; req_lock */
	struct hrtimer tx_timer;            /* flush timer */
	bool tx_timer_armed;                /* req_lock */
	struct work_struct rx_work;         /* delivers dev->rx_frames of g_eth_dev */
	bool tx_short_interval;             /* req_lock */
	/* Set by the RNDIS function. */
	unsigned int ul_max_pkts_per_xfer;
	unsigned int dl_max_pkts_per_xfer;
	bool multi_pkt_xfer;
	unsigned int max_pkt_per_xfer;
};

extern struct gether_mp *g_rndis_mp;

struct net_device *gether_setup_name_default(const char *netname);
int gether_register_netdev(struct net_device *net);
void gether_set_gadget(struct net_device *net, struct usb_gadget *g);
int gether_set_dev_addr(struct net_device *net, const char *dev_addr);
int gether_get_dev_addr(struct net_device *net, char *dev_addr, int len);
int gether_set_host_addr(struct net_device *net, const char *host_addr);
int gether_get_host_addr(struct net_device *net, char *host_addr, int len);
int gether_get_host_addr_cdc(struct net_device *net, char *host_addr, int len);
void gether_get_host_addr_u8(struct net_device *net, u8 host_mac[ETH_ALEN]);
void gether_set_qmult(struct net_device *net, unsigned qmult);
unsigned gether_get_qmult(struct net_device *net);
int gether_get_ifname(struct net_device *net, char *name, int len);
int gether_set_ifname(struct net_device *net, const char *name, int len);
void gether_cleanup(struct eth_dev *dev);
struct net_device *gether_connect(struct gether *link);
void gether_disconnect(struct gether *link);

/* The frame-count limits as this layer uses them: at least 1, at most GETHER_MAX_PKTS_PER_XFER. */
static inline unsigned int gether_clamp_pkts(unsigned int n)
{
	return n < 1 ? 1 : n > GETHER_MAX_PKTS_PER_XFER ? GETHER_MAX_PKTS_PER_XFER : n;
}
