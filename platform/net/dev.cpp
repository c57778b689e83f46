// SPDX-License-Identifier: GPL-2.0
/*
 * Network devices: allocation, naming, registration, up/down, carrier and
 * the receive hand-off (recorded for tests instead of a protocol stack).
 */
#include <linux/netdevice.h>
#include <linux/etherdevice.h>
#include <linux/ethtool.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/printk.h>
#include <linux/errno.h>
#include <linux/export.h>
#include <sim/net.h>
#include <algorithm>
#include <cctype>
#include <mutex>
#include <vector>

namespace {

/* Registered devices; changed under the RTNL lock, read by tests under reg_lock. */
std::mutex reg_lock;
// The list doesn't own its devices. Memory comes from alloc_netdev_mqs() and goes in
// free_netdev(), so a device must leave the list before it is freed.
std::vector<struct net_device *> registered;
// Read and advanced under reg_lock in register_netdevice(). It only grows, so an unregistered
// device's index isn't handed out again until the int wraps.
int next_ifindex = 1;

// Guards rx_frames, which netif_record() fills and sim::net_rx_take() empties, possibly from
// different threads.
std::mutex rx_lock;
std::vector<sim::rx_frame> rx_frames;

/* The machine's deterministic address source (a 64-bit LCG). */
std::mutex rand_lock;
u64 rand_state = 0x2545f4914f6cdd1dULL;

// The caller holds reg_lock. Taking it here would deadlock, as alloc_name_locked() calls this in a
// loop with the lock held.
struct net_device *find_locked(const char *name)
{
	for (auto *d : registered)
		if (!strcmp(d->name, name))
			return d;
	return nullptr;
}

/* dev_alloc_name(): the lowest unit free for a pattern with exactly one "%d". */
int alloc_name_locked(struct net_device *dev, const char *pattern)
{
	const char *p = strchr(pattern, '%');

	// A name without '%' is used as it stands: 0 means free, -EEXIST taken.
	if (!p)
		return find_locked(pattern) ? -EEXIST : 0;
	// Only a bare "%d" gets through to snprintf(), so "eth%s", "eth%3d" and "a%db%d" all give
	// -EINVAL.
	if (p[1] != 'd' || strchr(p + 2, '%'))
		return -EINVAL;
	for (int i = 0; i < 32768; i++) {
		char buf[IFNAMSIZ];
		int n = snprintf(buf, sizeof(buf), pattern, i);
		// snprintf() returns the length it wanted, so a cut-off name is caught here instead of
		// being compared or stored in shortened form.
		if (n >= IFNAMSIZ)
			return -EINVAL;
		// With eth0 and eth1 registered, "eth%d" fails for 0 and 1 and settles on eth2. dev->name
		// is written only now because the caller passes it as the pattern too.
		if (!find_locked(buf)) {
			strscpy(dev->name, buf, IFNAMSIZ);
			return i;
		}
	}
	return -ENFILE;
}

} // namespace

bool dev_valid_name(const char *name)
{
	if (*name == '\0')
		return false;
	// The terminating NUL must fit as well, so the longest accepted name has IFNAMSIZ - 1
	// characters.
	if (strnlen(name, IFNAMSIZ) == IFNAMSIZ)
		return false;
	if (!strcmp(name, ".") || !strcmp(name, ".."))
		return false;
	for (; *name; name++)
		if (*name == '/' || *name == ':' || isspace((unsigned char)*name))
			return false;
	return true;
}
EXPORT_SYMBOL(dev_valid_name);

/* alloc_netdev_mqs(): device and private area (NETDEV_ALIGN aligned) in one zeroed block. */
struct net_device *alloc_netdev_mqs(int sizeof_priv, const char *name, unsigned char name_assign_type,
				    void (*setup)(struct net_device *), unsigned int txqs, unsigned int rxqs)
{
	if (sizeof_priv < 0 || strlen(name) >= IFNAMSIZ)
		return NULL;
	// Rounding up puts the private area on a NETDEV_ALIGN boundary relative to the block: with an
	// alignment of 32, a 1000-byte struct gives a head of 1024.
	size_t head = ALIGN(sizeof(struct net_device), NETDEV_ALIGN);
	struct net_device *dev = (struct net_device *)kzalloc(head + (size_t)sizeof_priv, GFP_KERNEL);

	if (!dev)
		return NULL;
	dev->__priv = sizeof_priv ? (char *)dev + head : NULL;
	dev->__priv_size = (size_t)sizeof_priv;
	strscpy(dev->name, name, IFNAMSIZ);
	dev->name_assign_type = name_assign_type;
	dev->mtu = ETH_DATA_LEN;
	dev->reg_state = NETREG_UNINITIALIZED;
	// A new device has no carrier until its driver calls netif_carrier_on().
	set_bit(__LINK_STATE_NOCARRIER, &dev->__state);
	// setup() runs after the defaults so that it can override them, as ether_setup() does with mtu
	// and flags.
	setup(dev);
	return dev;
}
EXPORT_SYMBOL(alloc_netdev_mqs);

void free_netdev(struct net_device *dev)
{
	if (!dev)
		return;
	// Unregister first: the registered list would otherwise keep a pointer to freed memory. The
	// private area is part of the same block and goes with it.
	WARN_ON(dev->reg_state == NETREG_REGISTERED);
	kfree(dev);
}
EXPORT_SYMBOL(free_netdev);

int register_netdevice(struct net_device *dev)
{
	ASSERT_RTNL();
	if (!dev_valid_name(dev->name) && !strchr(dev->name, '%'))
		return -EINVAL;
	// ndo_init runs before reg_lock is taken, so the driver may look up devices by name inside it.
	// An error from it ends the registration with the device still unlisted.
	if (dev->netdev_ops && dev->netdev_ops->ndo_init) {
		int ret = dev->netdev_ops->ndo_init(dev);
		if (ret)
			return ret;
	}
	std::lock_guard<std::mutex> g(reg_lock);
	// The check for a free name and the push_back() below share one hold of reg_lock, so two
	// devices can't claim the same name.
	int ret = alloc_name_locked(dev, dev->name);
	if (ret < 0)
		return ret;
	dev->ifindex = next_ifindex++;
	dev->reg_state = NETREG_REGISTERED;
	registered.push_back(dev);
	return 0;
}
EXPORT_SYMBOL(register_netdevice);

// For callers that don't hold RTNL. The mutex isn't recursive, so code already under it must call
// register_netdevice() directly.
int register_netdev(struct net_device *dev)
{
	rtnl_lock();
	int ret = register_netdevice(dev);
	rtnl_unlock();
	return ret;
}
EXPORT_SYMBOL(register_netdev);

void unregister_netdevice(struct net_device *dev)
{
	ASSERT_RTNL();
	// A device that was never registered, or is already unregistered, is left alone, so a second
	// call does nothing.
	if (dev->reg_state != NETREG_REGISTERED)
		return;
	// Closing comes first, so ndo_stop runs while the device is still registered and can be found
	// by name.
	dev_close(dev);
	dev->reg_state = NETREG_UNREGISTERING;
	{
		// The inner block releases reg_lock before ndo_uninit, which may then call
		// __dev_get_by_name() without deadlock.
		std::lock_guard<std::mutex> g(reg_lock);
		registered.erase(std::remove(registered.begin(), registered.end(), dev), registered.end());
	}
	if (dev->netdev_ops && dev->netdev_ops->ndo_uninit)
		dev->netdev_ops->ndo_uninit(dev);
	dev->reg_state = NETREG_UNREGISTERED;
}
EXPORT_SYMBOL(unregister_netdevice);

void unregister_netdev(struct net_device *dev)
{
	rtnl_lock();
	unregister_netdevice(dev);
	rtnl_unlock();
}
EXPORT_SYMBOL(unregister_netdev);

// Takes no reference: the pointer stays good only while the caller keeps the device from being
// unregistered and freed, for example by holding RTNL.
struct net_device *__dev_get_by_name(const char *name)
{
	std::lock_guard<std::mutex> g(reg_lock);
	return find_locked(name);
}
EXPORT_SYMBOL(__dev_get_by_name);

/* dev_open(): ndo_open, then the device counts as up (IFF_UP, running). */
int dev_open(struct net_device *dev)
{
	ASSERT_RTNL();
	if (dev->flags & IFF_UP)
		return 0;
	if (dev->reg_state != NETREG_REGISTERED)
		return -ENODEV;
	// Set before ndo_open so the driver already sees the device as running while it starts up. A
	// failed open clears it again, and IFF_UP is set only on success.
	set_bit(__LINK_STATE_START, &dev->__state);
	int ret = 0;
	if (dev->netdev_ops && dev->netdev_ops->ndo_open)
		ret = dev->netdev_ops->ndo_open(dev);
	if (ret) {
		clear_bit(__LINK_STATE_START, &dev->__state);
		return ret;
	}
	dev->flags |= IFF_UP;
	return 0;
}
EXPORT_SYMBOL(dev_open);

void dev_close(struct net_device *dev)
{
	ASSERT_RTNL();
	if (!(dev->flags & IFF_UP))
		return;
	// Cleared before ndo_stop, so code that tests netif_running() sees the device as stopped while
	// the driver shuts down.
	clear_bit(__LINK_STATE_START, &dev->__state);
	if (dev->netdev_ops && dev->netdev_ops->ndo_stop)
		dev->netdev_ops->ndo_stop(dev);
	dev->flags &= ~IFF_UP;
}
EXPORT_SYMBOL(dev_close);

void netif_carrier_on(struct net_device *dev) { clear_bit(__LINK_STATE_NOCARRIER, &dev->__state); }
EXPORT_SYMBOL(netif_carrier_on);
void netif_carrier_off(struct net_device *dev) { set_bit(__LINK_STATE_NOCARRIER, &dev->__state); }
EXPORT_SYMBOL(netif_carrier_off);

static int netif_record(struct sk_buff *skb, bool ni)
{
	sim::rx_frame f;
	// The header can only be recovered if there is room for it before data. A pulled 60-byte frame
	// has 46 bytes left at data, and stepping back 14 records all 60.
	unsigned int mac = skb_headroom(skb) >= ETH_HLEN ? ETH_HLEN : 0;

	/* eth_type_trans() pulled the header: it is still in the area before data. */
	if (skb->cb[0] != 1)
		mac = 0;
	f.dev = skb->dev ? skb->dev->name : "";
	f.bytes.assign(skb->data - mac, skb->data + skb->len);
	f.protocol = be16_to_cpu(skb->protocol);
	f.ni = ni;
	{
		std::lock_guard<std::mutex> g(rx_lock);
		rx_frames.push_back(std::move(f));
	}
	// The frame bytes were copied above, so the recorder drops the reference that the driver
	// handed over.
	kfree_skb(skb);
	return NET_RX_SUCCESS;
}

int netif_rx(struct sk_buff *skb) { return netif_record(skb, false); }
EXPORT_SYMBOL(netif_rx);
int netif_rx_ni(struct sk_buff *skb) { return netif_record(skb, true); }
EXPORT_SYMBOL(netif_rx_ni);

/* Ethernet defaults of ether_setup(). */
void ether_setup(struct net_device *dev)
{
	dev->type = ARPHRD_ETHER;
	dev->hard_header_len = ETH_HLEN;
	dev->mtu = ETH_DATA_LEN;
	dev->min_mtu = ETH_MIN_MTU;
	dev->max_mtu = ETH_DATA_LEN;
	dev->addr_len = ETH_ALEN;
	dev->flags = IFF_BROADCAST | IFF_MULTICAST;
	memset(dev->broadcast, 0xff, ETH_ALEN);
}
EXPORT_SYMBOL(ether_setup);

struct net_device *alloc_etherdev_mqs(int sizeof_priv, unsigned int txqs, unsigned int rxqs)
{
	return alloc_netdev_mqs(sizeof_priv, "eth%d", NET_NAME_UNKNOWN, ether_setup, txqs, rxqs);
}
EXPORT_SYMBOL(alloc_etherdev_mqs);

/* eth_type_trans(): pulls the header; cb[0] marks the pulled header for the recorder. */
__be16 eth_type_trans(struct sk_buff *skb, struct net_device *dev)
{
	skb->dev = dev;
	// A frame too short for an Ethernet header isn't pulled or marked, so netif_record() records
	// it from data onward.
	if (skb->len < ETH_HLEN)
		return cpu_to_be16(ETH_P_802_2);
	const struct ethhdr *eth = (const struct ethhdr *)skb->data;
	// eth stays usable after the pull, which moves the data pointer but not the bytes.
	skb_pull(skb, ETH_HLEN);
	skb->cb[0] = 1;
	u16 proto = be16_to_cpu(eth->h_proto);
	// Values from ETH_P_802_3_MIN (0x0600) up are protocol numbers, such as 0x0800 for IPv4, and
	// are returned in network order as found. Smaller values are frame lengths.
	if (proto >= ETH_P_802_3_MIN)
		return eth->h_proto;
	return cpu_to_be16(ETH_P_802_3);
}
EXPORT_SYMBOL(eth_type_trans);

int eth_mac_addr(struct net_device *dev, void *p)
{
	const u8 *addr = (const u8 *)p;

	// The address can't change while the device runs; it has to be closed first.
	if (netif_running(dev))
		return -EBUSY;
	if (!is_valid_ether_addr(addr))
		return -EADDRNOTAVAIL;
	memcpy(dev->dev_addr, addr, ETH_ALEN);
	dev->addr_assign_type = NET_ADDR_SET;
	return 0;
}
EXPORT_SYMBOL(eth_mac_addr);

int eth_validate_addr(struct net_device *dev)
{
	return is_valid_ether_addr(dev->dev_addr) ? 0 : -EADDRNOTAVAIL;
}
EXPORT_SYMBOL(eth_validate_addr);

void eth_random_addr(u8 *addr)
{
	// Held for all six bytes, so parallel callers don't interleave their steps of the shared
	// state.
	std::lock_guard<std::mutex> g(rand_lock);
	for (int i = 0; i < ETH_ALEN; i++) {
		rand_state = rand_state * 6364136223846793005ULL + 1442695040888963407ULL;
		// The top byte is used because the low bits of a generator modulo 2^64 repeat after short
		// periods.
		addr[i] = (u8)(rand_state >> 56);
	}
	addr[0] &= 0xfe; /* unicast */
	addr[0] |= 0x02; /* locally administered */
}
EXPORT_SYMBOL(eth_random_addr);

u32 ethtool_op_get_link(struct net_device *dev) { return netif_carrier_ok(dev) ? 1 : 0; }
EXPORT_SYMBOL(ethtool_op_get_link);

namespace sim {

std::vector<rx_frame> net_rx_take()
{
	std::lock_guard<std::mutex> g(rx_lock);
	std::vector<rx_frame> out;
	// The swap hands over the recorded frames and leaves the list empty under one hold of the
	// lock, so no frame is lost or returned twice.
	out.swap(rx_frames);
	return out;
}

struct net_device *netdev_get(const std::string &name) { return __dev_get_by_name(name.c_str()); }

int netdev_up(struct net_device *dev)
{
	rtnl_lock();
	int ret = dev_open(dev);
	rtnl_unlock();
	return ret;
}

void netdev_down(struct net_device *dev)
{
	rtnl_lock();
	dev_close(dev);
	rtnl_unlock();
}

struct sk_buff *skb_from_bytes(const void *data, size_t len, unsigned int headroom)
{
	struct sk_buff *skb = alloc_skb(headroom + (unsigned int)len, GFP_KERNEL);

	if (!skb)
		return NULL;
	// Headroom must be reserved while the buffer is empty, because skb_reserve() shifts data and
	// tail together without moving bytes.
	skb_reserve(skb, (int)headroom);
	skb_put_data(skb, data, (unsigned int)len);
	return skb;
}

/* The transmit path of the stack: softirqs off around the driver's xmit. */
int netdev_xmit(struct net_device *dev, const void *frame, size_t len)
{
	struct sk_buff *skb = skb_from_bytes(frame, len, NET_SKB_PAD);

	if (!skb)
		return -ENOMEM;
	skb->dev = dev;
	local_bh_disable();
	// Unless the driver answers NETDEV_TX_BUSY, the skb now belongs to it and must not be touched
	// here again.
	netdev_tx_t ret = dev->netdev_ops->ndo_start_xmit(skb, dev);
	local_bh_enable();
	if (ret == NETDEV_TX_BUSY)
		kfree_skb(skb); /* the stack would requeue it; tests see the result */
	return ret;
}

} // namespace sim
