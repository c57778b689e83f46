// SPDX-License-Identifier: GPL-2.0
/*
 * Gadget Ethernet link with multi-packet transfers.
 *
 * Transmit with aggregation copies several wrapped frames back to back
 * into one IN request; the request goes out when the download limit is
 * reached or the flush timer fires. Receive sizes OUT requests for the
 * upload limit of frames; the function's unwrap splits them.
 */
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/init.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/ctype.h>
#include <linux/printk.h>
#include <linux/etherdevice.h>
#include <linux/ethtool.h>
#include <linux/rtnetlink.h>
#include <linux/cpumask.h>
#include "u_ether.h"

#define UETHER_RX_CPU 7
#define UETHER_MAX_MTU 15412
#define UETHER_MIN_MTU 14
#define UETHER_DEFAULT_QMULT 10
#define UETHER_TX_SHORT_US 500
#define UETHER_TX_LONG_MS 6
#define WORK_RX_MEMORY 0

struct eth_dev {
	spinlock_t lock; /* port_usb and the wrap/unwrap calls */
	struct gether *port_usb;
	struct net_device *net;
	struct usb_gadget *gadget;

	spinlock_t req_lock; /* tx_reqs, rx_reqs, g_rndis_mp's tx fields */
	struct list_head tx_reqs;
	struct list_head rx_reqs;
	struct sk_buff_head rx_frames; /* own lock */

	unsigned qmult;
	unsigned header_len;
	struct sk_buff *(*wrap)(struct gether *, struct sk_buff *skb);
	int (*unwrap)(struct gether *, struct sk_buff *skb, struct sk_buff_head *list);
	bool zlp;
	bool no_skb_reserve;

	unsigned long todo;
	struct work_struct work;

	u8 host_mac[ETH_ALEN];
	u8 dev_mac[ETH_ALEN];
	bool ifname_set;
};

struct gether_mp *g_rndis_mp;
EXPORT_SYMBOL_GPL(g_rndis_mp);

/* The device the receive work and the flush timer act on (one active at a time). */
static struct eth_dev *g_eth_dev;

static const struct device_type gadget_type = { .name = "gadget" };

static unsigned qlen(struct usb_gadget *gadget, unsigned qmult)
{
	return gadget_is_dualspeed(gadget) ? qmult * 2 : 2;
}

/* A request whose buffer is its own aggregation buffer (not a frame's data). */
static bool req_owns_buf(const struct usb_request *req)
{
	return req->buf && !req->context;
}

static void req_free_buf(struct usb_request *req)
{
	if (req_owns_buf(req))
		kfree(req->buf);
	req->buf = NULL;
}

/*-------------------------------------------------------------------------*/
/* network device operations */

static void eth_get_drvinfo(struct net_device *net, struct ethtool_drvinfo *p)
{
	struct eth_dev *dev = (struct eth_dev *)netdev_priv(net);

	strscpy(p->driver, "g_ether", sizeof(p->driver));
	strscpy(p->version, "29-May-2008", sizeof(p->version));
	if (!dev->gadget)
		return;
	strscpy(p->fw_version, dev->gadget->name, sizeof(p->fw_version));
	strscpy(p->bus_info, dev_name(&dev->gadget->dev), sizeof(p->bus_info));
}

static const struct ethtool_ops ops = {
	.get_drvinfo = eth_get_drvinfo,
	.get_link = ethtool_op_get_link,
};

static void defer_kevent(struct eth_dev *dev, int flag)
{
	if (test_and_set_bit(flag, &dev->todo))
		return;
	if (!schedule_work(&dev->work))
		pr_err("%s: kevent %d may have been dropped\n", dev->net->name, flag);
}

static void rx_complete(struct usb_ep *ep, struct usb_request *req);

static int rx_submit(struct eth_dev *dev, struct usb_request *req, gfp_t gfp_flags)
{
	struct gether_mp *mp = g_rndis_mp;
	struct usb_ep *out;
	unsigned long flags;

	spin_lock_irqsave(&dev->lock, flags);
	out = dev->port_usb ? dev->port_usb->out_ep : NULL;
	bool is_fixed = dev->port_usb && dev->port_usb->is_fixed;
	size_t fixed_out = dev->port_usb ? dev->port_usb->fixed_out_len : 0;
	spin_unlock_irqrestore(&dev->lock, flags);
	if (!out)
		return -ENOTCONN;

	/* One frame's worth (plus the framing header), times the upload limit. */
	size_t size = (size_t)dev->net->mtu + ETH_HLEN + 20 + dev->header_len;
	size = usb_ep_align_maybe(dev->gadget, out, size);
	size *= gether_clamp_pkts(mp->ul_max_pkts_per_xfer);
	if (is_fixed && size < fixed_out)
		size = fixed_out;

	struct sk_buff *skb;
	if (dev->no_skb_reserve)
		skb = alloc_skb((unsigned int)size, gfp_flags);
	else
		skb = __netdev_alloc_skb(dev->net, (unsigned int)size + NET_IP_ALIGN, gfp_flags);
	if (!skb) {
		defer_kevent(dev, WORK_RX_MEMORY);
		return -ENOMEM;
	}
	if (!dev->no_skb_reserve)
		skb_reserve(skb, NET_IP_ALIGN);

	req->buf = skb->data;
	req->length = (unsigned)size;
	req->complete = rx_complete;
	req->context = skb;

	int retval = usb_ep_queue(out, req, gfp_flags);
	if (retval == -ENOMEM)
		defer_kevent(dev, WORK_RX_MEMORY);
	if (retval) {
		dev_kfree_skb_any(skb);
		req->buf = NULL;
		req->context = NULL;
	}
	return retval;
}

static void rx_fill(struct eth_dev *dev, gfp_t gfp_flags)
{
	unsigned long flags;

	spin_lock_irqsave(&dev->req_lock, flags);
	while (!list_empty(&dev->rx_reqs)) {
		struct usb_request *req = list_first_entry(&dev->rx_reqs, struct usb_request, list);
		list_del_init(&req->list);
		spin_unlock_irqrestore(&dev->req_lock, flags);

		if (rx_submit(dev, req, gfp_flags) < 0) {
			spin_lock_irqsave(&dev->req_lock, flags);
			list_add(&req->list, &dev->rx_reqs);
			spin_unlock_irqrestore(&dev->req_lock, flags);
			return;
		}
		spin_lock_irqsave(&dev->req_lock, flags);
	}
	spin_unlock_irqrestore(&dev->req_lock, flags);
}

static void queue_rx_work(void)
{
	struct gether_mp *mp = g_rndis_mp;
	int cpu = cpu_online(UETHER_RX_CPU) ? UETHER_RX_CPU : (int)WORK_CPU_UNBOUND;

	queue_work_on(cpu, mp->uether_wq, &mp->rx_work);
}

static void rx_complete(struct usb_ep *ep, struct usb_request *req)
{
	struct sk_buff *skb = (struct sk_buff *)req->context;
	struct eth_dev *dev = (struct eth_dev *)ep->driver_data;
	int status = req->status;
	bool queue = false;
	unsigned long flags;

	req->context = NULL;
	req->buf = NULL;
	switch (status) {
	case 0:
		skb_put(skb, req->actual);
		if (dev->unwrap) {
			spin_lock_irqsave(&dev->lock, flags);
			if (dev->port_usb) {
				status = dev->unwrap(dev->port_usb, skb, &dev->rx_frames);
			} else {
				dev_kfree_skb_any(skb);
				status = -ENOTCONN;
			}
			spin_unlock_irqrestore(&dev->lock, flags);
		} else {
			skb_queue_tail(&dev->rx_frames, skb);
		}
		if (status == -EOVERFLOW)
			dev->net->stats.rx_over_errors++;
		else if (status == -EINVAL)
			dev->net->stats.rx_errors++;
		/*
		 * Whatever unwrap made of the transfer, the receive work runs: it
		 * delivers the packets split off before a bad one and puts this
		 * request back on the endpoint. Skipping it after a failure lets a
		 * host starve the OUT endpoint with a few malformed transfers.
		 */
		queue = true;
		break;
	case -ECONNRESET:
	case -ESHUTDOWN:
		/* Software-driven interface shutdown. */
		dev_kfree_skb_any(skb);
		goto clean;
	case -ECONNABORTED:
		/* The host went away: the request comes back later. */
		dev_kfree_skb_any(skb);
		defer_kevent(dev, WORK_RX_MEMORY);
		goto clean;
	case -EOVERFLOW:
		dev->net->stats.rx_over_errors++;
		fallthrough;
	default:
		queue = true;
		dev_kfree_skb_any(skb);
		dev->net->stats.rx_errors++;
		break;
	}
clean:
	spin_lock_irqsave(&dev->req_lock, flags);
	list_add(&req->list, &dev->rx_reqs);
	spin_unlock_irqrestore(&dev->req_lock, flags);
	if (queue)
		queue_rx_work();
}

/* Makes the free list exactly n requests long (called with req_lock held). */
static int prealloc(struct list_head *list, struct usb_ep *ep, unsigned n)
{
	unsigned i = 0;
	struct usb_request *req;

	list_for_each_entry(req, list, list) {
		if (i++ == n)
			goto extra;
	}
	while (i++ < n) {
		req = usb_ep_alloc_request(ep, GFP_ATOMIC);
		if (!req)
			return list_empty(list) ? -ENOMEM : 0;
		list_add(&req->list, list);
	}
	return 0;
extra:
	/* Free the extras, starting with the one just found. */
	for (;;) {
		struct list_head *next = req->list.next;
		list_del(&req->list);
		req_free_buf(req);
		usb_ep_free_request(ep, req);
		if (next == list)
			break;
		req = container_of(next, struct usb_request, list);
	}
	return 0;
}

static int alloc_requests(struct eth_dev *dev, struct gether *link, unsigned n)
{
	unsigned long flags;

	spin_lock_irqsave(&dev->req_lock, flags);
	int status = prealloc(&dev->tx_reqs, link->in_ep, n);
	if (status == 0)
		status = prealloc(&dev->rx_reqs, link->out_ep, n);
	spin_unlock_irqrestore(&dev->req_lock, flags);
	return status;
}

static void process_rx_w(struct work_struct *work)
{
	struct eth_dev *dev = READ_ONCE(g_eth_dev);
	struct sk_buff *skb;
	int status = 0;
	unsigned long flags;

	if (!dev)
		return;
	spin_lock_irqsave(&dev->lock, flags);
	bool linked = dev->port_usb != NULL;
	spin_unlock_irqrestore(&dev->lock, flags);
	if (!linked)
		return;

	while ((skb = skb_dequeue(&dev->rx_frames))) {
		if (status != NET_RX_SUCCESS || skb->len < ETH_HLEN || skb->len > ETH_FRAME_LEN) {
			dev->net->stats.rx_errors++;
			dev->net->stats.rx_length_errors++;
			dev_kfree_skb_any(skb);
			continue;
		}
		skb->protocol = eth_type_trans(skb, dev->net);
		dev->net->stats.rx_packets++;
		dev->net->stats.rx_bytes += skb->len;
		status = netif_rx_ni(skb);
	}
	if (netif_running(dev->net))
		rx_fill(dev, GFP_KERNEL);
}

static void eth_work(struct work_struct *work)
{
	struct eth_dev *dev = container_of(work, struct eth_dev, work);

	if (test_and_clear_bit(WORK_RX_MEMORY, &dev->todo)) {
		if (netif_running(dev->net))
			rx_fill(dev, GFP_KERNEL);
	}
}

static void tx_complete(struct usb_ep *ep, struct usb_request *req)
{
	struct sk_buff *skb = (struct sk_buff *)req->context;
	struct eth_dev *dev = (struct eth_dev *)ep->driver_data;
	struct net_device *net = dev->net;
	unsigned long flags;

	switch (req->status) {
	case 0:
		/* The padding byte, when one was added, is not payload. */
		if (req->length)
			net->stats.tx_bytes += req->length - 1 + (req->zero ? 1 : 0);
		break;
	case -ECONNRESET:
	case -ESHUTDOWN:
		break;
	default:
		net->stats.tx_errors++;
		break;
	}
	net->stats.tx_packets++;

	if (skb) {
		dev_kfree_skb_any(skb);
		/* The buffer was the frame's: nothing of it stays with the request. */
		req->context = NULL;
		req->buf = NULL;
	}
	spin_lock_irqsave(&dev->req_lock, flags);
	if (req_owns_buf(req))
		req->length = 0;
	list_add_tail(&req->list, &dev->tx_reqs);
	spin_unlock_irqrestore(&dev->req_lock, flags);

	if (netif_carrier_ok(net))
		netif_wake_queue(net);
}

static inline int is_promisc(u16 cdc_filter)
{
	return cdc_filter & USB_CDC_PACKET_TYPE_PROMISCUOUS;
}

/* Queues one IN request (ZLP rule, interrupt throttling); usb_ep_queue's result. */
static int tx_task(struct eth_dev *dev, struct usb_request *req)
{
	struct gether_mp *mp = g_rndis_mp;
	struct usb_ep *in;
	bool is_fixed;
	u32 fixed_in;
	unsigned long flags;

	spin_lock_irqsave(&dev->lock, flags);
	in = dev->port_usb ? dev->port_usb->in_ep : NULL;
	is_fixed = dev->port_usb && dev->port_usb->is_fixed;
	fixed_in = dev->port_usb ? dev->port_usb->fixed_in_len : 0;
	spin_unlock_irqrestore(&dev->lock, flags);
	if (!in)
		return -ENOTCONN;

	req->complete = tx_complete;
	unsigned maxp = in->maxpacket ? in->maxpacket : 1;
	if (is_fixed && req->length == fixed_in && req->length % maxp == 0) {
		req->zero = 0;
	} else {
		req->zero = 1;
		/* A controller without ZLPs gets one padding byte, which the buffer has room for. */
		if (!dev->zlp && req->length % maxp == 0) {
			((u8 *)req->buf)[req->length] = 0;
			req->length++;
			req->zero = 0;
		}
	}

	spin_lock_irqsave(&dev->req_lock, flags);
	if (gadget_is_dualspeed(dev->gadget) && dev->gadget->speed == USB_SPEED_HIGH) {
		unsigned every = dev->qmult / 2 ? dev->qmult / 2 : 1;
		if (++mp->tx_qlen >= every) {
			req->no_interrupt = 0;
			mp->tx_qlen = 0;
		} else {
			req->no_interrupt = 1;
		}
	} else {
		req->no_interrupt = 0;
	}
	spin_unlock_irqrestore(&dev->req_lock, flags);

	return usb_ep_queue(in, req, GFP_ATOMIC);
}

/* A request that could not be queued goes back to the head of the free list. */
static void tx_requeue_failed(struct eth_dev *dev, struct usb_request *req)
{
	unsigned long flags;

	dev->net->stats.tx_dropped++;
	spin_lock_irqsave(&dev->req_lock, flags);
	req->length = 0;
	if (list_empty(&dev->tx_reqs))
		netif_start_queue(dev->net);
	list_add(&req->list, &dev->tx_reqs);
	spin_unlock_irqrestore(&dev->req_lock, flags);
}

static enum hrtimer_restart tx_timeout(struct hrtimer *data)
{
	struct gether_mp *mp = g_rndis_mp;
	struct eth_dev *dev = READ_ONCE(g_eth_dev);
	struct usb_request *req;
	unsigned long flags;

	if (!dev)
		return HRTIMER_NORESTART;
	spin_lock_irqsave(&dev->req_lock, flags);
	mp->tx_timer_armed = false;
	if (list_empty(&dev->tx_reqs)) {
		spin_unlock_irqrestore(&dev->req_lock, flags);
		pr_err("%s: TX REQS list empty!", __func__);
		return HRTIMER_NORESTART;
	}
	req = list_first_entry(&dev->tx_reqs, struct usb_request, list);
	if (!req->length) {
		/* Nothing aggregated (already sent): leave it at the head. */
		spin_unlock_irqrestore(&dev->req_lock, flags);
		return HRTIMER_NORESTART;
	}
	list_del(&req->list);
	if (list_empty(&dev->tx_reqs))
		netif_stop_queue(dev->net);
	mp->tx_aggr_cnt = 0;
	mp->tx_short_interval = true;
	spin_unlock_irqrestore(&dev->req_lock, flags);

	if (tx_task(dev, req) < 0)
		tx_requeue_failed(dev, req);
	return HRTIMER_NORESTART;
}

static void tx_timer_cancel(void)
{
	struct gether_mp *mp = g_rndis_mp;

	if (READ_ONCE(mp->tx_timer_armed)) {
		hrtimer_try_to_cancel(&mp->tx_timer);
		WRITE_ONCE(mp->tx_timer_armed, false);
	}
}

/* Gives every free IN request without a buffer an aggregation buffer (req_lock held). */
static void tx_alloc_aggr_bufs(struct eth_dev *dev, size_t size)
{
	struct usb_request *req;

	list_for_each_entry(req, &dev->tx_reqs, list) {
		if (req->buf)
			continue;
		req->buf = kmalloc(size, GFP_ATOMIC);
		req->context = NULL;
		req->length = 0;
	}
}

/*
 * Takes the head of the free IN list; NULL when empty (req_lock held).
 * Taking the last request stops the queue unless the request goes back to
 * the list to take more frames (aggregating and below the download limit):
 * the stack must never see NETDEV_TX_BUSY with the queue awake.
 */
static struct usb_request *tx_take_locked(struct eth_dev *dev, unsigned dl, bool aggr)
{
	struct gether_mp *mp = g_rndis_mp;

	if (list_empty(&dev->tx_reqs))
		return NULL;
	struct usb_request *req = list_first_entry(&dev->tx_reqs, struct usb_request, list);
	list_del(&req->list);
	if (list_empty(&dev->tx_reqs) && (!aggr || mp->tx_aggr_cnt + 1 >= dl))
		netif_stop_queue(dev->net);
	return req;
}

/*
 * Sends the frames aggregated in req before aggregation was turned off (a
 * new INITIALIZE with a small transfer size), counting them as dropped if
 * the send fails; then takes the next free request for the new frame.
 */
static struct usb_request *tx_flush_aggregated(struct eth_dev *dev, struct usb_request *req, unsigned dl)
{
	struct gether_mp *mp = g_rndis_mp;
	unsigned long flags;

	spin_lock_irqsave(&dev->req_lock, flags);
	unsigned frames = mp->tx_aggr_cnt ? mp->tx_aggr_cnt : 1;
	mp->tx_aggr_cnt = 0;
	spin_unlock_irqrestore(&dev->req_lock, flags);
	if (tx_task(dev, req) < 0) {
		dev->net->stats.tx_dropped += frames - 1;
		tx_requeue_failed(dev, req);
	}
	spin_lock_irqsave(&dev->req_lock, flags);
	req = tx_take_locked(dev, dl, false);
	spin_unlock_irqrestore(&dev->req_lock, flags);
	return req;
}

static netdev_tx_t eth_start_xmit(struct sk_buff *skb, struct net_device *net)
{
	struct eth_dev *dev = (struct eth_dev *)netdev_priv(net);
	struct gether_mp *mp = g_rndis_mp;
	struct usb_request *req;
	unsigned long flags;
	struct usb_ep *in;
	u16 cdc_filter;
	bool multi_frame;

	tx_timer_cancel();

	spin_lock_irqsave(&dev->lock, flags);
	if (dev->port_usb) {
		in = dev->port_usb->in_ep;
		cdc_filter = dev->port_usb->cdc_filter;
		multi_frame = dev->port_usb->supports_multi_frame;
	} else {
		in = NULL;
		cdc_filter = 0;
		multi_frame = false;
	}
	spin_unlock_irqrestore(&dev->lock, flags);

	if (!in) {
		dev_kfree_skb_any(skb);
		return NETDEV_TX_OK;
	}

	unsigned dl = gether_clamp_pkts(mp->dl_max_pkts_per_xfer);
	bool aggr = mp->multi_pkt_xfer;
	spin_lock_irqsave(&dev->req_lock, flags);
	if (aggr && !mp->tx_aggr_buf_size) {
		/* One spare byte for the padding byte of a ZLP-less controller. */
		mp->tx_aggr_buf_size = ((size_t)net->mtu + 80) * dl + 1;
		tx_alloc_aggr_bufs(dev, mp->tx_aggr_buf_size);
	}
	size_t buf_size = mp->tx_aggr_buf_size;
	spin_unlock_irqrestore(&dev->req_lock, flags);

	/* Apply outgoing CDC filters. */
	if (!is_promisc(cdc_filter) && skb->len >= ETH_ALEN) {
		const u8 *dest = skb->data;
		if (is_multicast_ether_addr(dest)) {
			u16 type = is_broadcast_ether_addr(dest) ? USB_CDC_PACKET_TYPE_BROADCAST
								  : USB_CDC_PACKET_TYPE_ALL_MULTICAST;
			if (!(cdc_filter & type)) {
				dev_kfree_skb_any(skb);
				return NETDEV_TX_OK;
			}
		}
	}

	spin_lock_irqsave(&dev->req_lock, flags);
	req = tx_take_locked(dev, dl, aggr);
	spin_unlock_irqrestore(&dev->req_lock, flags);
	if (req && !aggr && req_owns_buf(req) && req->length)
		req = tx_flush_aggregated(dev, req, dl);
	if (!req)
		return NETDEV_TX_BUSY;

	if (dev->wrap) {
		spin_lock_irqsave(&dev->lock, flags);
		if (dev->port_usb)
			skb = dev->wrap(dev->port_usb, skb);
		else {
			dev_kfree_skb_any(skb);
			skb = NULL;
		}
		spin_unlock_irqrestore(&dev->lock, flags);
		if (!skb) {
			spin_lock_irqsave(&dev->req_lock, flags);
			list_add(&req->list, &dev->tx_reqs);
			spin_unlock_irqrestore(&dev->req_lock, flags);
			if (!multi_frame)
				dev->net->stats.tx_dropped++;
			return NETDEV_TX_OK;
		}
	}

	if (aggr && buf_size) {
		if (skb->len > buf_size - 1) {
			/* Never fits (the MTU grew since the buffers were sized). */
			dev_kfree_skb_any(skb);
			tx_requeue_failed(dev, req);
			return NETDEV_TX_OK;
		}
		if (req->length && req->length + skb->len > buf_size - 1) {
			/* No room left: flush what is there, then aggregate into the next request. */
			spin_lock_irqsave(&dev->req_lock, flags);
			mp->tx_aggr_cnt = 0;
			spin_unlock_irqrestore(&dev->req_lock, flags);
			if (tx_task(dev, req) < 0)
				tx_requeue_failed(dev, req);
			spin_lock_irqsave(&dev->req_lock, flags);
			req = tx_take_locked(dev, dl, aggr);
			spin_unlock_irqrestore(&dev->req_lock, flags);
			if (!req) {
				dev_kfree_skb_any(skb);
				dev->net->stats.tx_dropped++;
				return NETDEV_TX_OK;
			}
		}
		if (!req_owns_buf(req)) {
			req->buf = kmalloc(buf_size, GFP_ATOMIC);
			req->context = NULL;
			req->length = 0;
			if (!req->buf) {
				dev_kfree_skb_any(skb);
				tx_requeue_failed(dev, req);
				return NETDEV_TX_OK;
			}
		}
		bool was_empty = !req->length;
		memcpy((u8 *)req->buf + req->length, skb->data, skb->len);
		req->length += skb->len;
		dev_kfree_skb_any(skb);

		spin_lock_irqsave(&dev->req_lock, flags);
		/* An empty request holds no frames, whatever the count says from before aggregation. */
		if (was_empty)
			mp->tx_aggr_cnt = 0;
		mp->tx_aggr_cnt++;
		if (mp->tx_aggr_cnt < dl) {
			list_add(&req->list, &dev->tx_reqs);
			ktime_t after = mp->tx_short_interval ? us_to_ktime(UETHER_TX_SHORT_US) : ms_to_ktime(UETHER_TX_LONG_MS);
			mp->tx_short_interval = false;
			mp->tx_timer_armed = true;
			hrtimer_start(&mp->tx_timer, after, HRTIMER_MODE_REL);
			spin_unlock_irqrestore(&dev->req_lock, flags);
			return NETDEV_TX_OK;
		}
		mp->tx_aggr_cnt = 0;
		spin_unlock_irqrestore(&dev->req_lock, flags);
	} else {
		/* The request sends the frame's own bytes; a padding byte needs one byte of tailroom. */
		req_free_buf(req);
		if (skb_tailroom(skb) < 1 && pskb_expand_head(skb, 0, 1, GFP_ATOMIC)) {
			dev_kfree_skb_any(skb);
			tx_requeue_failed(dev, req);
			return NETDEV_TX_OK;
		}
		req->buf = skb->data;
		req->length = skb->len;
		req->context = skb;
		/* Every frame counts, one per request here (held at the limit so it cannot wrap). */
		spin_lock_irqsave(&dev->req_lock, flags);
		if (mp->tx_aggr_cnt < dl)
			mp->tx_aggr_cnt++;
		spin_unlock_irqrestore(&dev->req_lock, flags);
	}

	if (tx_task(dev, req) < 0) {
		if (req->context) {
			dev_kfree_skb_any(skb);
			req->context = NULL;
			req->buf = NULL;
		}
		tx_requeue_failed(dev, req);
	}
	return NETDEV_TX_OK;
}

static void eth_start(struct eth_dev *dev, gfp_t gfp_flags)
{
	struct gether_mp *mp = g_rndis_mp;
	unsigned long flags;

	rx_fill(dev, gfp_flags);
	spin_lock_irqsave(&dev->req_lock, flags);
	mp->tx_short_interval = true;
	mp->tx_qlen = 0;
	spin_unlock_irqrestore(&dev->req_lock, flags);
	netif_wake_queue(dev->net);
}

static int eth_open(struct net_device *net)
{
	struct eth_dev *dev = (struct eth_dev *)netdev_priv(net);
	unsigned long flags;

	if (netif_carrier_ok(dev->net))
		eth_start(dev, GFP_KERNEL);

	spin_lock_irqsave(&dev->lock, flags);
	struct gether *link = dev->port_usb;
	if (link && link->open)
		link->open(link);
	spin_unlock_irqrestore(&dev->lock, flags);
	return 0;
}

static int eth_stop(struct net_device *net)
{
	struct eth_dev *dev = (struct eth_dev *)netdev_priv(net);
	unsigned long flags;

	netif_stop_queue(net);
	spin_lock_irqsave(&dev->lock, flags);
	struct gether *link = dev->port_usb;
	if (link) {
		if (link->close)
			link->close(link);
		/* Flush the queues; the endpoints stay usable while the host keeps us configured. */
		const struct usb_endpoint_descriptor *in = link->in_ep->desc;
		const struct usb_endpoint_descriptor *out = link->out_ep->desc;
		usb_ep_disable(link->in_ep);
		usb_ep_disable(link->out_ep);
		if (netif_carrier_ok(net)) {
			link->in_ep->desc = in;
			link->out_ep->desc = out;
			usb_ep_enable(link->in_ep);
			usb_ep_enable(link->out_ep);
		}
	}
	spin_unlock_irqrestore(&dev->lock, flags);
	return 0;
}

static const struct net_device_ops eth_netdev_ops = {
	.ndo_open = eth_open,
	.ndo_stop = eth_stop,
	.ndo_start_xmit = eth_start_xmit,
	.ndo_set_mac_address = eth_mac_addr,
	.ndo_validate_addr = eth_validate_addr,
};

/*-------------------------------------------------------------------------*/
/* addresses and names */

/* "xx:xx:xx:xx:xx:xx" (':' or '.' separators, optional), then only white space; 0 or -EINVAL. */
static int get_ether_addr(const char *str, u8 *dev_addr)
{
	u8 addr[ETH_ALEN];

	if (!str)
		return -EINVAL;
	for (int i = 0; i < ETH_ALEN; i++) {
		if (i && (*str == '.' || *str == ':'))
			str++;
		int hi = hex_to_bin(str[0]);
		if (hi < 0)
			return -EINVAL;
		int lo = hex_to_bin(str[1]);
		if (lo < 0)
			return -EINVAL;
		addr[i] = (u8)(hi << 4 | lo);
		str += 2;
	}
	while (*str && isspace((unsigned char)*str))
		str++;
	if (*str || !is_valid_ether_addr(addr))
		return -EINVAL;
	memcpy(dev_addr, addr, ETH_ALEN);
	return 0;
}

static int get_ether_addr_str(const u8 *dev_addr, char *str, int len)
{
	if (len < 18)
		return -EINVAL;
	snprintf(str, len, "%pM", dev_addr);
	return 18;
}

static int addr_show(const u8 *mac, char *buf, int len)
{
	int ret = get_ether_addr_str(mac, buf, len);

	if (ret < 0)
		return ret;
	/* 17 characters, then a newline when it fits. */
	ret = 17;
	if (ret + 1 < len) {
		buf[ret++] = '\n';
		buf[ret] = '\0';
	}
	return ret;
}

int gether_set_dev_addr(struct net_device *net, const char *dev_addr)
{
	struct eth_dev *dev = (struct eth_dev *)netdev_priv(net);

	return get_ether_addr(dev_addr, dev->dev_mac);
}
EXPORT_SYMBOL_GPL(gether_set_dev_addr);

int gether_get_dev_addr(struct net_device *net, char *dev_addr, int len)
{
	struct eth_dev *dev = (struct eth_dev *)netdev_priv(net);

	return addr_show(dev->dev_mac, dev_addr, len);
}
EXPORT_SYMBOL_GPL(gether_get_dev_addr);

int gether_set_host_addr(struct net_device *net, const char *host_addr)
{
	struct eth_dev *dev = (struct eth_dev *)netdev_priv(net);

	return get_ether_addr(host_addr, dev->host_mac);
}
EXPORT_SYMBOL_GPL(gether_set_host_addr);

int gether_get_host_addr(struct net_device *net, char *host_addr, int len)
{
	struct eth_dev *dev = (struct eth_dev *)netdev_priv(net);

	return addr_show(dev->host_mac, host_addr, len);
}
EXPORT_SYMBOL_GPL(gether_get_host_addr);

int gether_get_host_addr_cdc(struct net_device *net, char *host_addr, int len)
{
	struct eth_dev *dev = (struct eth_dev *)netdev_priv(net);

	if (len < 13)
		return -EINVAL;
	snprintf(host_addr, len, "%pm", dev->host_mac);
	for (char *p = host_addr; *p; p++)
		*p = (char)toupper((unsigned char)*p);
	return (int)strnlen(host_addr, (size_t)len);
}
EXPORT_SYMBOL_GPL(gether_get_host_addr_cdc);

void gether_get_host_addr_u8(struct net_device *net, u8 host_mac[ETH_ALEN])
{
	struct eth_dev *dev = (struct eth_dev *)netdev_priv(net);

	memcpy(host_mac, dev->host_mac, ETH_ALEN);
}
EXPORT_SYMBOL_GPL(gether_get_host_addr_u8);

void gether_set_qmult(struct net_device *net, unsigned qmult)
{
	struct eth_dev *dev = (struct eth_dev *)netdev_priv(net);

	/* 0 would mean no requests at all. */
	dev->qmult = qmult ? qmult : 1;
}
EXPORT_SYMBOL_GPL(gether_set_qmult);

unsigned gether_get_qmult(struct net_device *net)
{
	struct eth_dev *dev = (struct eth_dev *)netdev_priv(net);

	return dev->qmult;
}
EXPORT_SYMBOL_GPL(gether_get_qmult);

static const char *netdev_name(const struct net_device *dev)
{
	if (!dev->name[0] || strchr(dev->name, '%'))
		return "(unnamed net_device)";
	return dev->name;
}

int gether_get_ifname(struct net_device *net, char *name, int len)
{
	rtnl_lock();
	int ret = scnprintf(name, len, "%s\n", netdev_name(net));
	rtnl_unlock();
	return ret;
}
EXPORT_SYMBOL_GPL(gether_get_ifname);

int gether_set_ifname(struct net_device *net, const char *name, int len)
{
	struct eth_dev *dev = (struct eth_dev *)netdev_priv(net);
	char tmp[IFNAMSIZ];

	if (len < 0)
		return -EINVAL;
	/* A registered device keeps its name: the pattern only matters for registration. */
	if (net->reg_state == NETREG_REGISTERED)
		return -EBUSY;
	if (len && name[len - 1] == '\n')
		len--;
	if (len >= (int)sizeof(tmp))
		return -E2BIG;
	memcpy(tmp, name, (size_t)len);
	tmp[len] = '\0';
	if (!dev_valid_name(tmp))
		return -EINVAL;
	/* Exactly one "%", followed by "d": registration fills in the unit. */
	const char *p = strchr(tmp, '%');
	if (!p || p[1] != 'd' || strchr(p + 2, '%'))
		return -EINVAL;
	strscpy(net->name, tmp, sizeof(net->name));
	dev->ifname_set = true;
	return 0;
}
EXPORT_SYMBOL_GPL(gether_set_ifname);

/*-------------------------------------------------------------------------*/
/* life cycle */

struct net_device *gether_setup_name_default(const char *netname)
{
	pr_info("%s: rndis multi-packet support!\n", __func__);

	if (!g_rndis_mp)
		return (struct net_device *)ERR_PTR(-ENOMEM);
	struct net_device *net = alloc_etherdev(sizeof(struct eth_dev));
	if (!net)
		return (struct net_device *)ERR_PTR(-ENOMEM);

	struct eth_dev *dev = (struct eth_dev *)netdev_priv(net);
	spin_lock_init(&dev->lock);
	spin_lock_init(&dev->req_lock);
	INIT_WORK(&dev->work, eth_work);
	INIT_LIST_HEAD(&dev->tx_reqs);
	INIT_LIST_HEAD(&dev->rx_reqs);
	skb_queue_head_init(&dev->rx_frames);
	dev->net = net;
	dev->qmult = UETHER_DEFAULT_QMULT;
	/* The receive work and the flush timer were set up once at start-up: never re-initialised while pending. */
	WRITE_ONCE(g_eth_dev, dev);

	snprintf(net->name, sizeof(net->name), "%s%%d", netname);

	eth_random_addr(dev->dev_mac);
	pr_warn("using random %s ethernet address\n", "self");
	eth_random_addr(dev->host_mac);
	pr_warn("using random %s ethernet address\n", "host");
	net->addr_assign_type = NET_ADDR_RANDOM;

	net->netdev_ops = &eth_netdev_ops;
	net->ethtool_ops = &ops;
	net->min_mtu = UETHER_MIN_MTU;
	net->max_mtu = UETHER_MAX_MTU;
	SET_NETDEV_DEVTYPE(net, &gadget_type);
	return net;
}
EXPORT_SYMBOL_GPL(gether_setup_name_default);

int gether_register_netdev(struct net_device *net)
{
	struct eth_dev *dev = (struct eth_dev *)netdev_priv(net);

	if (!net->dev.parent)
		return -EINVAL;
	memcpy(net->dev_addr, dev->dev_mac, ETH_ALEN);
	int status = register_netdev(net);
	if (status < 0) {
		pr_debug("register_netdev failed, %d\n", status);
		return status;
	}
	/* The carrier comes on when the host activates the function. */
	netif_carrier_off(net);
	return status;
}
EXPORT_SYMBOL_GPL(gether_register_netdev);

void gether_set_gadget(struct net_device *net, struct usb_gadget *g)
{
	struct eth_dev *dev = (struct eth_dev *)netdev_priv(net);

	dev->gadget = g;
	SET_NETDEV_DEV(net, &g->dev);
}
EXPORT_SYMBOL_GPL(gether_set_gadget);

void gether_cleanup(struct eth_dev *dev)
{
	struct gether_mp *mp = g_rndis_mp;

	if (!dev)
		return;
	unregister_netdev(dev->net);
	if (READ_ONCE(g_eth_dev) == dev) {
		/* Neither the flush timer nor the receive work may see the device after this. */
		WRITE_ONCE(g_eth_dev, NULL);
		hrtimer_cancel(&mp->tx_timer);
		mp->tx_timer_armed = false;
		cancel_work_sync(&mp->rx_work);
	}
	cancel_work_sync(&dev->work);
	skb_queue_purge(&dev->rx_frames);
	free_netdev(dev->net);
}
EXPORT_SYMBOL_GPL(gether_cleanup);

struct net_device *gether_connect(struct gether *link)
{
	struct gether_mp *mp = g_rndis_mp;
	struct eth_dev *dev = link->ioport;
	unsigned long flags;
	int result;

	if (!dev)
		return (struct net_device *)ERR_PTR(-EINVAL);

	link->in_ep->driver_data = dev;
	result = usb_ep_enable(link->in_ep);
	if (result)
		goto fail0;
	link->out_ep->driver_data = dev;
	result = usb_ep_enable(link->out_ep);
	if (result)
		goto fail1;

	result = alloc_requests(dev, link, qlen(dev->gadget, dev->qmult));
	if (result) {
		result = -ENOMEM;
		goto fail2;
	}

	dev->zlp = link->is_zlp_ok;
	dev->no_skb_reserve = gadget_avoids_skb_reserve(dev->gadget);
	dev->header_len = link->header_len;
	dev->unwrap = link->unwrap;
	dev->wrap = link->wrap;

	spin_lock_irqsave(&dev->lock, flags);
	spin_lock(&dev->req_lock);
	mp->tx_aggr_cnt = 0;
	mp->tx_aggr_buf_size = 0;
	spin_unlock(&dev->req_lock);
	dev->port_usb = link;
	if (netif_running(dev->net)) {
		if (link->open)
			link->open(link);
	} else {
		if (link->close)
			link->close(link);
	}
	spin_unlock_irqrestore(&dev->lock, flags);

	netif_carrier_on(dev->net);
	if (netif_running(dev->net))
		eth_start(dev, GFP_ATOMIC);
	return dev->net;

fail2:
	usb_ep_disable(link->out_ep);
fail1:
	usb_ep_disable(link->in_ep);
fail0:
	return (struct net_device *)ERR_PTR(result);
}
EXPORT_SYMBOL_GPL(gether_connect);

static void free_all(struct eth_dev *dev, struct list_head *list, struct usb_ep *ep)
{
	unsigned long flags;

	spin_lock_irqsave(&dev->req_lock, flags);
	while (!list_empty(list)) {
		struct usb_request *req = list_first_entry(list, struct usb_request, list);
		list_del(&req->list);
		spin_unlock_irqrestore(&dev->req_lock, flags);
		req_free_buf(req);
		usb_ep_free_request(ep, req);
		spin_lock_irqsave(&dev->req_lock, flags);
	}
	spin_unlock_irqrestore(&dev->req_lock, flags);
}

void gether_disconnect(struct gether *link)
{
	struct eth_dev *dev = link->ioport;
	unsigned long flags;

	if (!dev)
		return;
	/* The flush timer must not send on (or touch) requests being freed. */
	if (READ_ONCE(g_rndis_mp->tx_timer_armed)) {
		hrtimer_cancel(&g_rndis_mp->tx_timer);
		g_rndis_mp->tx_timer_armed = false;
	}

	netif_stop_queue(dev->net);
	netif_carrier_off(dev->net);

	/* Disabling completes what is queued: those requests come back to the free lists first. */
	usb_ep_disable(link->in_ep);
	free_all(dev, &dev->tx_reqs, link->in_ep);
	link->in_ep->desc = NULL;

	usb_ep_disable(link->out_ep);
	free_all(dev, &dev->rx_reqs, link->out_ep);
	skb_queue_purge(&dev->rx_frames);
	link->out_ep->desc = NULL;

	dev->header_len = 0;
	dev->unwrap = NULL;
	dev->wrap = NULL;
	dev->zlp = false;

	spin_lock_irqsave(&dev->lock, flags);
	dev->port_usb = NULL;
	spin_unlock_irqrestore(&dev->lock, flags);
}
EXPORT_SYMBOL_GPL(gether_disconnect);

static int __init gether_init(void)
{
	struct gether_mp *mp = (struct gether_mp *)kzalloc(sizeof(*mp), GFP_KERNEL);

	if (!mp)
		return -ENOMEM;
	mp->uether_wq = alloc_workqueue("uether", WQ_CPU_INTENSIVE | WQ_MEM_RECLAIM, 1);
	if (!mp->uether_wq) {
		pr_err("%s: Unable to create workqueue: uether\n", __func__);
		kfree(mp);
		return -ENOMEM;
	}
	INIT_WORK(&mp->rx_work, process_rx_w);
	hrtimer_init(&mp->tx_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	mp->tx_timer.function = tx_timeout;
	mp->ul_max_pkts_per_xfer = 1;
	mp->dl_max_pkts_per_xfer = 1;
	mp->max_pkt_per_xfer = 1;
	g_rndis_mp = mp;
	return 0;
}
device_initcall(gether_init);

static void __exit gether_exit(void)
{
	destroy_workqueue(g_rndis_mp->uether_wq);
	kfree(g_rndis_mp);
	g_rndis_mp = NULL;
}
module_exit(gether_exit);
