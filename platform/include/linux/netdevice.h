/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Network devices: allocation with a private area, registration with a
 * "%d" name pattern (the lowest free unit), carrier and transmit-queue
 * state, statistics and the receive hand-off. Frames given to netif_rx()
 * or netif_rx_ni() are recorded for tests (sim/net.h) instead of entering
 * a protocol stack. Registration and the up/down calls expect the RTNL
 * lock as in the kernel; register_netdev()/unregister_netdev() take it.
 */
#include <linux/compiler.h>
#include <linux/types.h>
#include <linux/device.h>
#include <linux/skbuff.h>
#include <linux/if_ether.h>
#include <linux/bitops.h>
#include <linux/rtnetlink.h>

struct ethtool_ops;
struct inet6_dev;

#define IFNAMSIZ 16
#define MAX_ADDR_LEN 32

/* dev->flags */
#define IFF_UP 0x1
#define IFF_BROADCAST 0x2
#define IFF_RUNNING 0x40
#define IFF_NOARP 0x80
#define IFF_PROMISC 0x100
#define IFF_ALLMULTI 0x200
#define IFF_MULTICAST 0x1000

#define NET_ADDR_PERM 0
#define NET_ADDR_RANDOM 1
#define NET_ADDR_SET 3

#define NET_NAME_UNKNOWN 0
#define NET_NAME_ENUM 1

#define ARPHRD_ETHER 1

#define NET_RX_SUCCESS 0
#define NET_RX_DROP 1

enum netdev_tx {
	NETDEV_TX_OK = 0x00,
	NETDEV_TX_BUSY = 0x10,
};
typedef enum netdev_tx netdev_tx_t;

struct net_device_stats {
	unsigned long rx_packets;
	unsigned long tx_packets;
	unsigned long rx_bytes;
	unsigned long tx_bytes;
	unsigned long rx_errors;
	unsigned long tx_errors;
	unsigned long rx_dropped;
	unsigned long tx_dropped;
	unsigned long multicast;
	unsigned long collisions;
	unsigned long rx_length_errors;
	unsigned long rx_over_errors;
	unsigned long rx_crc_errors;
	unsigned long rx_frame_errors;
	unsigned long rx_fifo_errors;
	unsigned long rx_missed_errors;
	unsigned long tx_aborted_errors;
	unsigned long tx_carrier_errors;
	unsigned long tx_fifo_errors;
	unsigned long tx_heartbeat_errors;
	unsigned long tx_window_errors;
};

struct net_device;
struct net_device_ops {
	int (*ndo_init)(struct net_device *dev);
	void (*ndo_uninit)(struct net_device *dev);
	int (*ndo_open)(struct net_device *dev);
	int (*ndo_stop)(struct net_device *dev);
	netdev_tx_t (*ndo_start_xmit)(struct sk_buff *skb, struct net_device *dev);
	int (*ndo_set_mac_address)(struct net_device *dev, void *addr);
	int (*ndo_validate_addr)(struct net_device *dev);
	int (*ndo_change_mtu)(struct net_device *dev, int new_mtu);
};

struct device_type;

enum netdev_reg_state {
	NETREG_UNINITIALIZED = 0,
	NETREG_REGISTERED,
	NETREG_UNREGISTERING,
	NETREG_UNREGISTERED,
};

/* __state bits */
enum {
	__LINK_STATE_START = 0, /* up */
	__LINK_STATE_NOCARRIER = 1,
	__QUEUE_STATE_DRV_XOFF = 2,
};

struct net_device {
	char name[IFNAMSIZ];
	unsigned long __state;
	unsigned int flags;
	unsigned int mtu;
	unsigned int min_mtu;
	unsigned int max_mtu;
	unsigned short type;
	unsigned short hard_header_len;
	unsigned char addr_len;
	unsigned char addr_assign_type;
	unsigned char name_assign_type;
	int ifindex;
	unsigned char dev_addr[MAX_ADDR_LEN];
	unsigned char broadcast[MAX_ADDR_LEN];
	unsigned char perm_addr[MAX_ADDR_LEN];
	struct net_device_stats stats;
	const struct net_device_ops *netdev_ops;
	const struct ethtool_ops *ethtool_ops;
	enum netdev_reg_state reg_state;
	struct device dev; /* dev.parent as set by SET_NETDEV_DEV */
	const struct device_type *__devtype;
	struct inet6_dev *ip6_ptr; /* IPv6 state (net/ipv6), NULL until the device gets an address */
	void (*priv_destructor)(struct net_device *dev);
	void *__priv;
	size_t __priv_size;
};

#define NETDEV_ALIGN 32
#define SET_NETDEV_DEV(net, pdev) ((net)->dev.parent = (pdev))
#define SET_NETDEV_DEVTYPE(net, devtype) ((net)->__devtype = (devtype))

static inline void *netdev_priv(const struct net_device *dev) { return dev->__priv; }

struct net_device *alloc_netdev_mqs(int sizeof_priv, const char *name, unsigned char name_assign_type,
				    void (*setup)(struct net_device *), unsigned int txqs, unsigned int rxqs);
#define alloc_netdev(sizeof_priv, name, name_assign_type, setup) \
	alloc_netdev_mqs(sizeof_priv, name, name_assign_type, setup, 1, 1)
void free_netdev(struct net_device *dev);
/* 0, -EINVAL for a bad name, -EEXIST when taken, -ENFILE without a free unit; RTNL held. */
int register_netdevice(struct net_device *dev);
void unregister_netdevice(struct net_device *dev);
int register_netdev(struct net_device *dev);
void unregister_netdev(struct net_device *dev);
/* A name the kernel accepts: 1..15 characters, not "." or "..", no '/', ':' or white space. */
bool dev_valid_name(const char *name);
struct net_device *__dev_get_by_name(const char *name);

/* Brings the device up or down through ndo_open/ndo_stop; RTNL held. */
int dev_open(struct net_device *dev);
void dev_close(struct net_device *dev);

static inline bool netif_running(const struct net_device *dev) { return test_bit(__LINK_STATE_START, &dev->__state); }
static inline bool netif_carrier_ok(const struct net_device *dev)
{
	return !test_bit(__LINK_STATE_NOCARRIER, &dev->__state);
}
void netif_carrier_on(struct net_device *dev);
void netif_carrier_off(struct net_device *dev);
static inline void netif_start_queue(struct net_device *dev) { clear_bit(__QUEUE_STATE_DRV_XOFF, &dev->__state); }
static inline void netif_wake_queue(struct net_device *dev) { clear_bit(__QUEUE_STATE_DRV_XOFF, &dev->__state); }
static inline void netif_stop_queue(struct net_device *dev) { set_bit(__QUEUE_STATE_DRV_XOFF, &dev->__state); }
static inline bool netif_queue_stopped(const struct net_device *dev)
{
	return test_bit(__QUEUE_STATE_DRV_XOFF, &dev->__state);
}
static inline void netif_device_attach(struct net_device *dev) { netif_wake_queue(dev); }
static inline void netif_device_detach(struct net_device *dev) { netif_stop_queue(dev); }

int netif_rx(struct sk_buff *skb);
int netif_rx_ni(struct sk_buff *skb);

#define netdev_err(dev, fmt, ...) pr_err("%s: " fmt, (dev)->name, ##__VA_ARGS__)
#define netdev_warn(dev, fmt, ...) pr_warn("%s: " fmt, (dev)->name, ##__VA_ARGS__)
#define netdev_info(dev, fmt, ...) pr_info("%s: " fmt, (dev)->name, ##__VA_ARGS__)
#define netdev_dbg(dev, fmt, ...) pr_debug("%s: " fmt, (dev)->name, ##__VA_ARGS__)
