// SPDX-License-Identifier: GPL-2.0
/*
 * RNDIS message layer: control messages from the host become queued
 * responses (announced through the function's callback), and the packet
 * header is added to and removed from data transfers. Everything read
 * from a host message is bounds-checked against its MessageLength, which
 * the caller checked against the bytes received.
 */
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/printk.h>
#include <linux/idr.h>
#include <linux/etherdevice.h>
#include <asm/unaligned.h>
#include "rndis.h"

/* Object identifiers the message layer answers. */
enum : u32 {
	OID_GEN_SUPPORTED_LIST = 0x00010101,
	OID_GEN_HARDWARE_STATUS = 0x00010102,
	OID_GEN_MEDIA_SUPPORTED = 0x00010103,
	OID_GEN_MEDIA_IN_USE = 0x00010104,
	OID_GEN_MAXIMUM_FRAME_SIZE = 0x00010106,
	OID_GEN_LINK_SPEED = 0x00010107,
	OID_GEN_TRANSMIT_BLOCK_SIZE = 0x0001010A,
	OID_GEN_RECEIVE_BLOCK_SIZE = 0x0001010B,
	OID_GEN_VENDOR_ID = 0x0001010C,
	OID_GEN_VENDOR_DESCRIPTION = 0x0001010D,
	OID_GEN_CURRENT_PACKET_FILTER = 0x0001010E,
	OID_GEN_MAXIMUM_TOTAL_SIZE = 0x00010111,
	OID_GEN_MAC_OPTIONS = 0x00010113,
	OID_GEN_MEDIA_CONNECT_STATUS = 0x00010114,
	OID_GEN_VENDOR_DRIVER_VERSION = 0x00010116,
	OID_GEN_PHYSICAL_MEDIUM = 0x00010202,
	OID_GEN_XMIT_OK = 0x00020101,
	OID_GEN_RCV_OK = 0x00020102,
	OID_GEN_XMIT_ERROR = 0x00020103,
	OID_GEN_RCV_ERROR = 0x00020104,
	OID_GEN_RCV_NO_BUFFER = 0x00020105,
	OID_802_3_PERMANENT_ADDRESS = 0x01010101,
	OID_802_3_CURRENT_ADDRESS = 0x01010102,
	OID_802_3_MULTICAST_LIST = 0x01010103,
	OID_802_3_MAXIMUM_LIST_SIZE = 0x01010104,
	OID_802_3_MAC_OPTIONS = 0x01010105,
	OID_802_3_RCV_ERROR_ALIGNMENT = 0x01020101,
	OID_802_3_XMIT_ONE_COLLISION = 0x01020102,
	OID_802_3_XMIT_MORE_COLLISIONS = 0x01020103,
};

static const u32 oid_supported_list[] = {
	OID_GEN_SUPPORTED_LIST,
	OID_GEN_HARDWARE_STATUS,
	OID_GEN_MEDIA_SUPPORTED,
	OID_GEN_MEDIA_IN_USE,
	OID_GEN_MAXIMUM_FRAME_SIZE,
	OID_GEN_LINK_SPEED,
	OID_GEN_TRANSMIT_BLOCK_SIZE,
	OID_GEN_RECEIVE_BLOCK_SIZE,
	OID_GEN_VENDOR_ID,
	OID_GEN_VENDOR_DESCRIPTION,
	OID_GEN_VENDOR_DRIVER_VERSION,
	OID_GEN_CURRENT_PACKET_FILTER,
	OID_GEN_MAXIMUM_TOTAL_SIZE,
	OID_GEN_MEDIA_CONNECT_STATUS,
	OID_GEN_PHYSICAL_MEDIUM,
	OID_GEN_XMIT_OK,
	OID_GEN_RCV_OK,
	OID_GEN_XMIT_ERROR,
	OID_GEN_RCV_ERROR,
	OID_GEN_RCV_NO_BUFFER,
	OID_802_3_PERMANENT_ADDRESS,
	OID_802_3_CURRENT_ADDRESS,
	OID_802_3_MULTICAST_LIST,
	OID_802_3_MAC_OPTIONS,
	OID_802_3_MAXIMUM_LIST_SIZE,
	OID_802_3_RCV_ERROR_ALIGNMENT,
	OID_802_3_XMIT_ONE_COLLISION,
	OID_802_3_XMIT_MORE_COLLISIONS,
};
// Each entry becomes four bytes in a query answer, so 28 entries need 112. rndis_query_response
// takes its smallest buffer from the size of this table; the count here must change together with
// the list.
static_assert(ARRAY_SIZE(oid_supported_list) == 28);

// Hands out the small integer kept in confignr. rndis_register takes one and rndis_deregister
// gives it back.
static DEFINE_IDA(rndis_ida);

// Indexes by 32-bit word, not by byte: word 2 is at byte 8. The unaligned accessors matter because
// a message buffer need not start on a 4-byte boundary. No length is checked here, so callers must
// know that the word lies inside the message.
static inline u32 word(const u8 *msg, unsigned i) { return get_unaligned_le32(msg + 4 * i); }
static inline void put_word(u8 *msg, unsigned i, u32 v) { put_unaligned_le32(v, msg + 4 * i); }

/* A zeroed response of length bytes at the tail of the queue; NULL without memory or when the host reads none. */
static struct rndis_resp *rndis_add_response(struct rndis_params *params, u32 length)
{
	unsigned long flags;
	// Record and message share one allocation, so a single kfree releases both. GFP_ATOMIC lets
	// this run where sleeping is not allowed, and allocating before the lock is taken keeps the
	// locked section short.
	struct rndis_resp *r = (struct rndis_resp *)kzalloc(sizeof(*r) + length, GFP_ATOMIC);

	if (!r)
		return NULL;
	// The message bytes begin right after the record. This address is also the key by which
	// rndis_free_response finds the entry again.
	r->buf = (u8 *)(r + 1);
	r->length = length;
	r->send = 0;
	spin_lock_irqsave(&params->resp_lock, flags);
	// Only unsent entries count towards the limit. With 64 waiting, the next request is refused;
	// once rndis_get_next_response hands one out, there is room again, even though that entry is
	// still linked in the queue.
	if (params->resp_count >= RNDIS_MAX_QUEUED_RESPONSES) {
		spin_unlock_irqrestore(&params->resp_lock, flags);
		kfree(r);
		return NULL;
	}
	params->resp_count++;
	list_add_tail(&r->list, &params->resp_queue);
	spin_unlock_irqrestore(&params->resp_lock, flags);
	return r;
}

// Called once per response, after its words are written and with resp_lock released, so the
// callback can itself call rndis_get_next_response without deadlocking on the lock.
static void rndis_announce(struct rndis_params *params)
{
	if (params->resp_avail)
		params->resp_avail(params->v);
}

// Falls back to the standard Ethernet payload of 1500 bytes until rndis_set_param_dev has attached
// a device.
static u32 mtu_of(const struct rndis_params *params)
{
	return params->dev ? params->dev->mtu : ETH_DATA_LEN;
}

/* The answer to a query in outbuf (room bytes); its length, or -ENOTSUPP. */
static int gen_ndis_query_resp(struct rndis_params *params, u32 oid, u8 *outbuf, size_t room)
{
	// NULL until a device is attached. Each case that reads a counter has to test it first and
	// answers -ENOTSUPP when there is none.
	const struct net_device_stats *stats = params->dev ? &params->dev->stats : NULL;
	u32 v;

	switch (oid) {
	case OID_GEN_SUPPORTED_LIST:
		// Needs 112 bytes in outbuf. The caller's room is never smaller than that, which is why
		// the loop does not look at room.
		for (unsigned i = 0; i < ARRAY_SIZE(oid_supported_list); i++)
			put_unaligned_le32(oid_supported_list[i], outbuf + 4 * i);
		return (int)sizeof(oid_supported_list);
	case OID_GEN_HARDWARE_STATUS:
		v = 0;
		break;
	case OID_GEN_MEDIA_SUPPORTED:
	case OID_GEN_MEDIA_IN_USE:
		v = params->medium;
		break;
	case OID_GEN_MAXIMUM_FRAME_SIZE:
	case OID_GEN_TRANSMIT_BLOCK_SIZE:
	case OID_GEN_RECEIVE_BLOCK_SIZE:
		// Unlike the INIT reply, which uses a default MTU, these three queries are refused while
		// no device is attached.
		if (!params->dev)
			return -ENOTSUPP;
		v = params->dev->mtu;
		break;
	case OID_GEN_LINK_SPEED:
		// A disconnected link reports speed zero, whatever rndis_set_param_medium stored.
		v = params->media_state == RNDIS_MEDIA_STATE_DISCONNECTED ? 0 : params->speed;
		break;
	case OID_GEN_VENDOR_ID:
		v = params->vendorID;
		break;
	case OID_GEN_VENDOR_DESCRIPTION: {
		// Copies at most room bytes and no terminating zero; the returned length alone tells the
		// host where the text ends. With no description set, the answer is a success of length
		// zero.
		size_t n = params->vendorDescr ? strnlen(params->vendorDescr, room) : 0;
		memcpy(outbuf, params->vendorDescr ? params->vendorDescr : "", n);
		return (int)n;
	}
	case OID_GEN_VENDOR_DRIVER_VERSION:
		v = 1;
		break;
	case OID_GEN_CURRENT_PACKET_FILTER:
		v = params->filter ? *params->filter : 0;
		break;
	case OID_GEN_MAXIMUM_TOTAL_SIZE:
		v = RNDIS_MAX_TOTAL_SIZE;
		break;
	case OID_GEN_MEDIA_CONNECT_STATUS:
		v = params->media_state;
		break;
	case OID_GEN_MAC_OPTIONS:
		v = 0x12; /* copy lookahead data, no loopback */
		break;
	case OID_GEN_PHYSICAL_MEDIUM:
		v = 0;
		break;
	case OID_GEN_XMIT_OK:
		if (!stats)
			return -ENOTSUPP;
		// The result is cut to 32 bits, so the reported counter wraps on a long-running link. The
		// receive counter below is derived the same way.
		v = (u32)(stats->tx_packets - stats->tx_errors - stats->tx_dropped);
		break;
	case OID_GEN_RCV_OK:
		if (!stats)
			return -ENOTSUPP;
		v = (u32)(stats->rx_packets - stats->rx_errors - stats->rx_dropped);
		break;
	case OID_GEN_XMIT_ERROR:
		if (!stats)
			return -ENOTSUPP;
		v = (u32)stats->tx_errors;
		break;
	case OID_GEN_RCV_ERROR:
		if (!stats)
			return -ENOTSUPP;
		v = (u32)stats->rx_errors;
		break;
	case OID_GEN_RCV_NO_BUFFER:
		if (!stats)
			return -ENOTSUPP;
		v = (u32)stats->rx_dropped;
		break;
	case OID_802_3_PERMANENT_ADDRESS:
	case OID_802_3_CURRENT_ADDRESS:
		if (!params->host_mac)
			return -ENOTSUPP;
		memcpy(outbuf, params->host_mac, ETH_ALEN);
		return ETH_ALEN;
	case OID_802_3_MULTICAST_LIST:
		v = 0xE0000000;
		break;
	case OID_802_3_MAXIMUM_LIST_SIZE:
		v = 1;
		break;
	case OID_802_3_MAC_OPTIONS:
		v = 0;
		break;
	case OID_802_3_RCV_ERROR_ALIGNMENT:
		if (!stats)
			return -ENOTSUPP;
		v = (u32)stats->rx_frame_errors;
		break;
	case OID_802_3_XMIT_ONE_COLLISION:
	case OID_802_3_XMIT_MORE_COLLISIONS:
		v = 0;
		break;
	default:
		pr_warn_ratelimited("%s: query unknown OID 0x%08X\n", __func__, oid);
		return -ENOTSUPP;
	}
	// The cases that break out of the switch end here with one little-endian word in v. Cases with
	// a longer or variable answer write outbuf themselves and return their own length.
	put_unaligned_le32(v, outbuf);
	return 4;
}

// Applies a setting and returns 0 or a negative error. The caller turns any error into a "not
// supported" status for the host. buf may point at the very end of the message when buf_len is 0,
// so a case must check buf_len before reading.
static int gen_ndis_set_resp(struct rndis_params *params, u32 oid, const u8 *buf, u32 buf_len)
{
	switch (oid) {
	case OID_GEN_CURRENT_PACKET_FILTER: {
		if (buf_len < 4)
			return -EINVAL;
		// Only the low 16 bits of the host's word are kept, matching the u16 that params->filter
		// points to.
		u16 filter = (u16)get_unaligned_le32(buf);
		params->saved_filter = filter;
		if (params->filter)
			*params->filter = filter;
		struct net_device *dev = params->dev;
		// The filter doubles as the data switch: a nonzero value opens the data path and zero
		// closes it again, going back to the state that INIT sets.
		if (filter) {
			params->state = RNDIS_DATA_INITIALIZED;
			if (dev) {
				netif_carrier_on(dev);
				// The carrier goes on even for an interface that is down, but its queue is woken
				// only when it is running.
				if (netif_running(dev))
					netif_wake_queue(dev);
			}
		} else {
			params->state = RNDIS_INITIALIZED;
			if (dev) {
				netif_carrier_off(dev);
				netif_stop_queue(dev);
			}
		}
		return 0;
	}
	case OID_802_3_MULTICAST_LIST:
		/* Filtering is the host's business; accept the list. */
		return 0;
	default:
		pr_warn_ratelimited("%s: set unknown OID 0x%08X, size %d\n", __func__, oid, buf_len);
		return -ENOTSUPP;
	}
}

static int rndis_init_response(struct rndis_params *params, const u8 *msg)
{
	struct rndis_resp *r = rndis_add_response(params, RNDIS_INIT_CMPLT_LEN);

	if (!r)
		return -ENOMEM;
	// One packet per transfer is the starting value when g_rndis_mp is not set.
	u32 max_pkts = gether_clamp_pkts(g_rndis_mp ? g_rndis_mp->max_pkt_per_xfer : 1);
	u8 *resp = r->buf;
	put_word(resp, 0, RNDIS_MSG_INIT_C);
	put_word(resp, 1, RNDIS_INIT_CMPLT_LEN);
	put_word(resp, 2, word(msg, 2)); /* RequestID */
	// Success is reported unconditionally: once the reply is allocated, nothing in this function
	// can fail.
	put_word(resp, 3, RNDIS_STATUS_SUCCESS);
	put_word(resp, 4, RNDIS_MAJOR_VERSION);
	put_word(resp, 5, RNDIS_MINOR_VERSION);
	put_word(resp, 6, RNDIS_DF_CONNECTIONLESS);
	put_word(resp, 7, RNDIS_MEDIUM_802_3);
	put_word(resp, 8, max_pkts);
	/* A frame with Ethernet and RNDIS headers and slack: MTU + 14 + 44 + 22. */
	put_word(resp, 9, (mtu_of(params) + 80) * max_pkts);
	put_word(resp, 10, 0); /* PacketAlignmentFactor */
	put_word(resp, 11, 0); /* AFListOffset */
	put_word(resp, 12, 0); /* AFListSize */
	rndis_announce(params);
	return 0;
}

// The buffer is allocated before the answer's size is known, so it is made large enough for the
// longest one and r->length is then cut to what was written. An unsupported OID still gets a
// reply, and the return value is 0; only a failure to queue the reply is an error to the caller.
static int rndis_query_response(struct rndis_params *params, const u8 *msg)
{
	// Start from the 112 bytes of the OID list and grow only for a longer vendor description. A
	// 200-character description gives room 200, a 20-character one leaves it at 112.
	size_t room = sizeof(oid_supported_list);
	if (params->vendorDescr) {
		size_t n = strlen(params->vendorDescr);
		if (n > room)
			room = n;
	}
	struct rndis_resp *r = rndis_add_response(params, (u32)(RNDIS_QUERY_CMPLT_LEN + room));
	if (!r)
		return -ENOMEM;
	u8 *resp = r->buf;
	put_word(resp, 0, RNDIS_MSG_QUERY_C);
	put_word(resp, 2, word(msg, 2)); /* RequestID */
	int count = gen_ndis_query_resp(params, word(msg, 3), resp + RNDIS_QUERY_CMPLT_LEN, room);
	// A refused query is a bare 24-byte header with zero length and offset, so the host looks for
	// no data.
	if (count < 0) {
		put_word(resp, 1, RNDIS_QUERY_CMPLT_LEN);
		put_word(resp, 3, RNDIS_STATUS_NOT_SUPPORTED);
		put_word(resp, 4, 0);
		put_word(resp, 5, 0);
		r->length = RNDIS_QUERY_CMPLT_LEN;
	} else {
		// For a 4-byte answer the message is 24 + 4 = 28 bytes long. Its offset of 16 counts from
		// RequestID at byte 8, and 8 + 16 = 24 is where the answer starts.
		r->length = RNDIS_QUERY_CMPLT_LEN + (u32)count;
		put_word(resp, 1, r->length);
		put_word(resp, 3, RNDIS_STATUS_SUCCESS);
		put_word(resp, 4, (u32)count);
		put_word(resp, 5, 16); /* from RequestID */
	}
	rndis_announce(params);
	return 0;
}

static int rndis_set_response(struct rndis_params *params, const u8 *msg, u32 msg_len)
{
	// Words 4 and 5 may be read without a further check because rndis_msg_parser has already
	// required the 28-byte minimum of a SET message.
	u32 buf_len = word(msg, 4);
	u32 buf_off = word(msg, 5);

	// Both values come from the host. Rejecting large ones here, and widening the sum below to 64
	// bits, keeps the addition from wrapping round to a small number. Example: offset 20 and
	// length 4 need 8 + 20 + 4 = 32 bytes, so a message of 32 passes and one of 31 is refused.
	if (buf_len > RNDIS_MAX_TOTAL_SIZE || buf_off > RNDIS_MAX_TOTAL_SIZE - 9)
		return -EINVAL;
	/* The information buffer starts buf_off bytes after RequestID and must lie inside the message. */
	if ((u64)8 + buf_off + buf_len > msg_len)
		return -EINVAL;

	// The reply is obtained before the setting is applied, so running out of memory or queue space
	// leaves the filter and state unchanged.
	struct rndis_resp *r = rndis_add_response(params, RNDIS_SET_CMPLT_LEN);
	if (!r)
		return -ENOMEM;
	u8 *resp = r->buf;
	put_word(resp, 0, RNDIS_MSG_SET_C);
	put_word(resp, 1, RNDIS_SET_CMPLT_LEN);
	put_word(resp, 2, word(msg, 2));
	int ret = gen_ndis_set_resp(params, word(msg, 3), msg + 8 + buf_off, buf_len);
	// Every failure, including a filter value that is too short, reaches the host as the same
	// status. The function still returns 0 because an answer was queued.
	put_word(resp, 3, ret ? RNDIS_STATUS_NOT_SUPPORTED : RNDIS_STATUS_SUCCESS);
	rndis_announce(params);
	return 0;
}

static int rndis_reset_response(struct rndis_params *params)
{
	struct rndis_resp *r, *n;
	unsigned long flags;

	/* What the host already read is gone; unread answers stay for it. */
	spin_lock_irqsave(&params->resp_lock, flags);
	list_for_each_entry_safe(r, n, &params->resp_queue, list) {
		// Entries already handed out were subtracted from resp_count at that moment, so removing
		// them must not touch the count.
		if (!r->send)
			continue;
		list_del(&r->list);
		kfree(r);
	}
	spin_unlock_irqrestore(&params->resp_lock, flags);

	r = rndis_add_response(params, RNDIS_RESET_CMPLT_LEN);
	if (!r)
		return -ENOMEM;
	put_word(r->buf, 0, RNDIS_MSG_RESET_C);
	put_word(r->buf, 1, RNDIS_RESET_CMPLT_LEN);
	put_word(r->buf, 2, RNDIS_STATUS_SUCCESS);
	put_word(r->buf, 3, 1); /* AddressingReset */
	rndis_announce(params);
	return 0;
}

static int rndis_keepalive_response(struct rndis_params *params, const u8 *msg)
{
	struct rndis_resp *r = rndis_add_response(params, RNDIS_KEEPALIVE_CMPLT_LEN);

	if (!r)
		return -ENOMEM;
	put_word(r->buf, 0, RNDIS_MSG_KEEPALIVE_C);
	put_word(r->buf, 1, RNDIS_KEEPALIVE_CMPLT_LEN);
	put_word(r->buf, 2, word(msg, 2));
	put_word(r->buf, 3, RNDIS_STATUS_SUCCESS);
	rndis_announce(params);
	return 0;
}

/* A status indication: 20 bytes of message and an empty 8-byte payload area. */
static int rndis_indicate_status_msg(struct rndis_params *params, u32 status)
{
	// Before INIT, and after HALT or rndis_uninit, there is no session to report to, so nothing is
	// queued.
	if (params->state == RNDIS_UNINITIALIZED)
		return -ENOTSUPP;
	struct rndis_resp *r = rndis_add_response(params, RNDIS_INDICATE_LEN + 8);
	if (!r)
		return -ENOMEM;
	put_word(r->buf, 0, RNDIS_MSG_INDICATE);
	put_word(r->buf, 1, RNDIS_INDICATE_LEN);
	put_word(r->buf, 2, status);
	put_word(r->buf, 3, 0);
	put_word(r->buf, 4, 0);
	rndis_announce(params);
	return 0;
}

// The new media state is stored before the message is attempted. Even when this returns an error,
// later queries for link speed and connection status see the connected state. params must not be
// NULL.
int rndis_signal_connect(struct rndis_params *params)
{
	params->media_state = RNDIS_MEDIA_STATE_CONNECTED;
	return rndis_indicate_status_msg(params, RNDIS_STATUS_MEDIA_CONNECT);
}
EXPORT_SYMBOL_GPL(rndis_signal_connect);

int rndis_signal_disconnect(struct rndis_params *params)
{
	params->media_state = RNDIS_MEDIA_STATE_DISCONNECTED;
	return rndis_indicate_status_msg(params, RNDIS_STATUS_MEDIA_DISCONNECT);
}
EXPORT_SYMBOL_GPL(rndis_signal_disconnect);

// Takes each unsent response as the host would and frees it at once. The loop ends because every
// call marks one more entry as sent. Entries handed out earlier and not yet freed are skipped and
// stay queued.
static void rndis_drain(struct rndis_params *params)
{
	u8 *buf;
	u32 length;

	while ((buf = rndis_get_next_response(params, &length)))
		rndis_free_response(params, buf);
}

void rndis_uninit(struct rndis_params *params)
{
	if (!params)
		return;
	// Leaving the initialized state first makes rndis_indicate_status_msg refuse new indications
	// before the queue is emptied.
	params->state = RNDIS_UNINITIALIZED;
	rndis_drain(params);
}
EXPORT_SYMBOL_GPL(rndis_uninit);

void rndis_set_host_mac(struct rndis_params *params, const u8 *addr)
{
	// Stores the pointer, not the address bytes. The six bytes must stay valid for as long as
	// queries can arrive. Until this is called, both address queries answer -ENOTSUPP.
	params->host_mac = addr;
}
EXPORT_SYMBOL_GPL(rndis_set_host_mac);

/* The smallest message of each type the host may send. */
static u32 min_len_of(u32 type)
{
	switch (type) {
	case RNDIS_MSG_INIT:
		return RNDIS_INIT_MSG_LEN;
	case RNDIS_MSG_HALT:
		return RNDIS_HALT_MSG_LEN;
	case RNDIS_MSG_QUERY:
		return RNDIS_QUERY_MSG_LEN;
	case RNDIS_MSG_SET:
		return RNDIS_SET_MSG_LEN;
	case RNDIS_MSG_RESET:
		return RNDIS_RESET_MSG_LEN;
	case RNDIS_MSG_KEEPALIVE:
		return RNDIS_KEEPALIVE_MSG_LEN;
	default:
		// An unknown type needs only its type and length words. It therefore passes the length
		// check and is reported by the parser as unsupported rather than invalid.
		return 8;
	}
}

// Entry point for control messages. Checks the claimed length against the minimum for the type,
// then hands over to one handler. The handlers read their fixed words without checking again, so a
// handler that reads a further word needs a larger minimum in min_len_of.
int rndis_msg_parser(struct rndis_params *params, u8 *buf)
{
	if (!buf)
		return -ENOMEM;
	if (!params)
		return -ENOTSUPP;

	u32 type = word(buf, 0);
	u32 len = word(buf, 1);
	if (len < min_len_of(type))
		return -EINVAL;

	switch (type) {
	case RNDIS_MSG_INIT:
		// Also applies to a repeated INIT: a session that was passing data drops back until the
		// host sets a nonzero packet filter again.
		params->state = RNDIS_INITIALIZED;
		return rndis_init_response(params, buf);
	case RNDIS_MSG_HALT:
		// HALT has no completion message. It stops the network queue but leaves responses already
		// queued in place; rndis_uninit is what drains them.
		params->state = RNDIS_UNINITIALIZED;
		if (params->dev) {
			netif_carrier_off(params->dev);
			netif_stop_queue(params->dev);
		}
		return 0;
	case RNDIS_MSG_QUERY:
		return rndis_query_response(params, buf);
	case RNDIS_MSG_SET:
		return rndis_set_response(params, buf, len);
	case RNDIS_MSG_RESET:
		return rndis_reset_response(params);
	case RNDIS_MSG_KEEPALIVE:
		return rndis_keepalive_response(params, buf);
	default:
		pr_warn_ratelimited("%s: unknown RNDIS message 0x%08X len %d\n", __func__, type, len);
		return -ENOTSUPP;
	}
}
EXPORT_SYMBOL_GPL(rndis_msg_parser);

// Creates the record for one function instance. Failure is an ERR_PTR value, never NULL, so
// callers must test with IS_ERR. The callback is mandatory because it is the only notice that a
// response is waiting.
struct rndis_params *rndis_register(void (*resp_avail)(void *v), void *v)
{
	if (!resp_avail)
		return (struct rndis_params *)ERR_PTR(-EINVAL);
	int i = ida_simple_get(&rndis_ida, 0, 0, GFP_KERNEL);
	// Zero is a valid number, so only negative values are failures.
	if (i < 0)
		return (struct rndis_params *)ERR_PTR(-ENODEV);

	// Zeroed memory leaves the device, filter, MAC address and vendor description NULL. The query
	// and set code tests for each of these, so messages can be handled before the setters have
	// run.
	struct rndis_params *params = (struct rndis_params *)kzalloc(sizeof(*params), GFP_KERNEL);
	if (!params) {
		ida_simple_remove(&rndis_ida, (unsigned)i);
		return (struct rndis_params *)ERR_PTR(-ENOMEM);
	}
	params->confignr = i;
	params->used = 1;
	params->state = RNDIS_UNINITIALIZED;
	params->media_state = RNDIS_MEDIA_STATE_DISCONNECTED;
	params->resp_avail = resp_avail;
	params->v = v;
	INIT_LIST_HEAD(&params->resp_queue);
	spin_lock_init(&params->resp_lock);
	return params;
}
EXPORT_SYMBOL_GPL(rndis_register);

// Frees the queue without taking resp_lock, so nothing else may be using params any more. Buffers
// obtained from rndis_get_next_response become invalid here too.
void rndis_deregister(struct rndis_params *params)
{
	struct rndis_resp *r, *n;

	if (!params)
		return;
	/* Responses the host never read (and read ones) go with the record. */
	list_for_each_entry_safe(r, n, &params->resp_queue, list) {
		list_del(&r->list);
		kfree(r);
	}
	// Must come before the kfree below, since the number is read from the record.
	ida_simple_remove(&rndis_ida, (unsigned)params->confignr);
	kfree(params);
}
EXPORT_SYMBOL_GPL(rndis_deregister);

int rndis_set_param_dev(struct rndis_params *params, struct net_device *dev, u16 *cdc_filter)
{
	if (!params || !dev)
		return -EINVAL;
	// dev is required but cdc_filter may be NULL; the filter is then kept only in saved_filter and
	// a query for it answers 0. Both are kept as plain pointers and no reference is taken on the
	// device.
	params->dev = dev;
	params->filter = cdc_filter;
	return 0;
}
EXPORT_SYMBOL_GPL(rndis_set_param_dev);

int rndis_set_param_vendor(struct rndis_params *params, u32 vendorID, const char *vendorDescr)
{
	if (!params || !vendorDescr)
		return -EINVAL;
	params->vendorID = vendorID;
	// The string is not copied. It must outlive its use by queries, which measure it and then copy
	// from it.
	params->vendorDescr = vendorDescr;
	return 0;
}
EXPORT_SYMBOL_GPL(rndis_set_param_vendor);

int rndis_set_param_medium(struct rndis_params *params, u32 medium, u32 speed)
{
	if (!params)
		return -EINVAL;
	params->medium = medium;
	params->speed = speed;
	return 0;
}
EXPORT_SYMBOL_GPL(rndis_set_param_medium);

void rndis_set_max_pkt_xfer(u32 max_pkt_per_xfer)
{
	// Does nothing while g_rndis_mp is unset. The value is shared by all instances and is read
	// when the next INIT is answered, so a host already initialized keeps the limit it was given.
	if (g_rndis_mp)
		g_rndis_mp->max_pkt_per_xfer = max_pkt_per_xfer;
}
EXPORT_SYMBOL_GPL(rndis_set_max_pkt_xfer);

int rndis_state(struct rndis_params *params)
{
	// The states are 0 to 2, so a negative result can only mean a NULL params.
	return params ? (int)params->state : -EINVAL;
}

void rndis_add_hdr(struct sk_buff *skb)
{
	if (!skb)
		return;
	// The caller must have reserved 44 bytes of headroom; skb_push does not reallocate and panics
	// when there is too little.
	u8 *header = (u8 *)skb_push(skb, RNDIS_PACKET_HDR_LEN);
	memset(header, 0, RNDIS_PACKET_HDR_LEN);
	put_word(header, 0, RNDIS_MSG_PACKET);
	// skb->len already includes the header after the push. A 60-byte frame gives MessageLength 104
	// and, two words on, a data length of 60. The offset of 36 counts from byte 8, so the data
	// starts at byte 44.
	put_word(header, 1, skb->len);
	put_word(header, 2, 36); /* DataOffset, from this word */
	put_word(header, 3, skb->len - RNDIS_PACKET_HDR_LEN);
}
EXPORT_SYMBOL_GPL(rndis_add_hdr);

// Hands out the oldest unsent response and leaves it in the queue marked as sent. The buffer still
// belongs to the queue, and the caller returns it with rndis_free_response when done. With nothing
// waiting the result is NULL and *length is not written.
u8 *rndis_get_next_response(struct rndis_params *params, u32 *length)
{
	struct rndis_resp *r;
	unsigned long flags;
	u8 *buf = NULL;

	if (!length)
		return NULL;
	spin_lock_irqsave(&params->resp_lock, flags);
	list_for_each_entry(r, &params->resp_queue, list) {
		if (r->send)
			continue;
		// Marking and counting happen under the same lock, so two callers cannot get the same
		// response and resp_count stays equal to the number of unsent entries.
		r->send = 1;
		params->resp_count--;
		*length = r->length;
		buf = r->buf;
		break;
	}
	spin_unlock_irqrestore(&params->resp_lock, flags);
	return buf;
}
EXPORT_SYMBOL_GPL(rndis_get_next_response);

// Looks the entry up by its buffer address, so a pointer that is not in the queue, NULL included,
// changes nothing.
void rndis_free_response(struct rndis_params *params, u8 *buf)
{
	struct rndis_resp *r, *n;
	unsigned long flags;

	spin_lock_irqsave(&params->resp_lock, flags);
	list_for_each_entry_safe(r, n, &params->resp_queue, list) {
		if (r->buf != buf)
			continue;
		// A response freed before it was handed out is still counted, so it must be subtracted
		// here. A sent one was subtracted already.
		if (!r->send)
			params->resp_count--;
		list_del(&r->list);
		kfree(r);
	}
	spin_unlock_irqrestore(&params->resp_lock, flags);
}
EXPORT_SYMBOL_GPL(rndis_free_response);

// Keeps the highest packet count seen in one transfer; smaller counts leave it alone.
static void note_pkts(int num_pkts)
{
	if (num_pkts > rndis_ul_max_pkt_per_xfer_rcvd)
		rndis_ul_max_pkt_per_xfer_rcvd = num_pkts;
}

/*
 * Splits one OUT transfer into its packets. Each packet is checked whole
 * before use: 44 header bytes, type 1, MessageLength within what is left,
 * DataOffset past the header words and the data inside the message. The
 * next packet starts MessageLength bytes after this one's start. A bad
 * packet drops the rest of the transfer; packets split off before it stay
 * queued.
 */
int rndis_rm_hdr(struct gether *port, struct sk_buff *skb, struct sk_buff_head *list)
{
	// Counts the packet now being examined, not those finished. The exits that find only padding
	// therefore report num_pkts - 1.
	int num_pkts = 1;

	// Records the largest transfer seen, before any check, so malformed ones count as well.
	if (skb->len > (unsigned)rndis_ul_max_xfer_size_rcvd)
		rndis_ul_max_xfer_size_rcvd = (int)skb->len;

	/* Each round consumes at least RNDIS_PACKET_HDR_LEN bytes. */
	for (;;) {
		u32 left = skb->len;

		if (left == 0) {
			/* The previous packet was padded to its end: nothing of a next one, and no frame. */
			dev_kfree_skb_any(skb);
			note_pkts(num_pkts - 1);
			return 0;
		}
		if (left == 1) {
			/* One padding byte after the last packet. */
			dev_kfree_skb_any(skb);
			note_pkts(num_pkts - 1);
			return 0;
		}
		// The four words read below are inside the buffer only once this has passed.
		if (left < RNDIS_PACKET_HDR_LEN) {
			pr_err_ratelimited("invalid rndis pkt: skblen:%u hdr_len:%zu", left, (size_t)RNDIS_PACKET_HDR_LEN);
			dev_kfree_skb_any(skb);
			return -EINVAL;
		}

		const u8 *hdr = skb->data;
		u32 msg_type = word(hdr, 0);
		u32 msg_len = word(hdr, 1);
		u32 data_offset = word(hdr, 2);
		u32 data_len = word(hdr, 3);

		// The first test keeps the message inside the transfer, the second keeps the data inside
		// the message. The 64-bit sum matters because a DataOffset near the 32-bit limit would
		// otherwise wrap and pass.
		if (left < msg_len || (u64)data_offset + 8 + data_len > msg_len) {
			pr_err_ratelimited("invalid rndis message: %d/%d/%d/%d, len:%d\n", msg_type, msg_len, data_offset, data_len,
			       left);
			dev_kfree_skb_any(skb);
			return -EOVERFLOW;
		}
		if (msg_type != RNDIS_MSG_PACKET || msg_len < RNDIS_PACKET_HDR_LEN || data_offset < 36) {
			pr_err_ratelimited("invalid rndis message: %d/%d/%d/%d, len:%d\n", msg_type, msg_len, data_offset, data_len,
			       left);
			dev_kfree_skb_any(skb);
			return -EINVAL;
		}

		// Drops everything before the data. The offset counts from byte 8, so the usual 36 removes
		// 44 bytes.
		skb_pull(skb, data_offset + 8);
		u32 rest = skb->len;
		// The last packet, with at most one padding byte behind it, needs no clone: the buffer
		// itself is trimmed and queued, and the list now owns it.
		if (data_len == rest || data_len + 1 == rest) {
			skb_trim(skb, data_len);
			skb_queue_tail(list, skb);
			note_pkts(num_pkts);
			return 0;
		}

		// The clone shares the data and has its own start and length, so one can be cut to this
		// frame while the other moves on to the next packet.
		struct sk_buff *skb2 = skb_clone(skb, GFP_ATOMIC);
		if (!skb2) {
			pr_err_ratelimited("%s:skb clone failed\n", __func__);
			dev_kfree_skb_any(skb);
			return -ENOMEM;
		}
		/* Past this message: it began data_offset + 8 bytes before data. */
		skb_pull(skb, msg_len - (data_offset + 8));
		skb_trim(skb2, data_len);
		skb_queue_tail(list, skb2);
		num_pkts++;
	}
}
EXPORT_SYMBOL_GPL(rndis_rm_hdr);
