/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * RNDIS message layer: control messages from the host (parsed into queued
 * responses) and the 44-byte packet header of data transfers. Wire layouts
 * are little endian, 32-bit words.
 */
#include <linux/types.h>
#include <linux/list.h>
#include <linux/spinlock.h>
#include <linux/netdevice.h>
#include <linux/skbuff.h>
#include "u_ether.h"

#define RNDIS_MSG_COMPLETION 0x80000000U
#define RNDIS_MSG_PACKET 0x00000001U
#define RNDIS_MSG_INIT 0x00000002U
#define RNDIS_MSG_HALT 0x00000003U
#define RNDIS_MSG_QUERY 0x00000004U
#define RNDIS_MSG_SET 0x00000005U
#define RNDIS_MSG_RESET 0x00000006U
#define RNDIS_MSG_INDICATE 0x00000007U
#define RNDIS_MSG_KEEPALIVE 0x00000008U
#define RNDIS_MSG_INIT_C (RNDIS_MSG_INIT | RNDIS_MSG_COMPLETION)
#define RNDIS_MSG_QUERY_C (RNDIS_MSG_QUERY | RNDIS_MSG_COMPLETION)
#define RNDIS_MSG_SET_C (RNDIS_MSG_SET | RNDIS_MSG_COMPLETION)
#define RNDIS_MSG_RESET_C (RNDIS_MSG_RESET | RNDIS_MSG_COMPLETION)
#define RNDIS_MSG_KEEPALIVE_C (RNDIS_MSG_KEEPALIVE | RNDIS_MSG_COMPLETION)

#define RNDIS_STATUS_SUCCESS 0x00000000U
#define RNDIS_STATUS_FAILURE 0xC0000001U
#define RNDIS_STATUS_NOT_SUPPORTED 0xC00000BBU
#define RNDIS_STATUS_MEDIA_CONNECT 0x4001000BU
#define RNDIS_STATUS_MEDIA_DISCONNECT 0x4001000CU

#define RNDIS_MEDIUM_802_3 0x00000000U
#define RNDIS_DF_CONNECTIONLESS 0x00000001U
#define RNDIS_MAJOR_VERSION 1
#define RNDIS_MINOR_VERSION 0
#define RNDIS_MAX_TOTAL_SIZE 1558
#define RNDIS_PACKET_HDR_LEN 44U
/* Unsent responses a host may leave queued before new ones are refused. */
#define RNDIS_MAX_QUEUED_RESPONSES 64

enum rndis_state {
	RNDIS_UNINITIALIZED = 0,
	RNDIS_INITIALIZED = 1,
	RNDIS_DATA_INITIALIZED = 2,
};

#define RNDIS_MEDIA_STATE_CONNECTED 0
#define RNDIS_MEDIA_STATE_DISCONNECTED 1

/* Message sizes from the host (minimum for each type). */
#define RNDIS_INIT_MSG_LEN 24
#define RNDIS_HALT_MSG_LEN 12
#define RNDIS_QUERY_MSG_LEN 28
#define RNDIS_SET_MSG_LEN 28
#define RNDIS_RESET_MSG_LEN 12
#define RNDIS_KEEPALIVE_MSG_LEN 12
/* Response sizes. */
#define RNDIS_INIT_CMPLT_LEN 52
#define RNDIS_QUERY_CMPLT_LEN 24
#define RNDIS_SET_CMPLT_LEN 16
#define RNDIS_RESET_CMPLT_LEN 16
#define RNDIS_KEEPALIVE_CMPLT_LEN 16
#define RNDIS_INDICATE_LEN 20

struct rndis_resp {
	struct list_head list;
	u8 *buf;
	u32 length;
	int send;
	/* the buffer follows */
};

typedef struct rndis_params {
	int confignr;
	u8 used;
	u16 saved_filter;
	enum rndis_state state;
	u32 medium;
	u32 speed;
	u32 media_state;
	const u8 *host_mac;
	u16 *filter;
	struct net_device *dev;
	u32 vendorID;
	const char *vendorDescr;
	void (*resp_avail)(void *v);
	void *v;
	struct list_head resp_queue; /* resp_lock */
	unsigned int resp_count;     /* unsent responses; resp_lock */
	spinlock_t resp_lock;
} rndis_params;

/*
 * buf holds one whole control message: the caller has checked that it has
 * at least 8 bytes and that MessageLength lies within what was received.
 */
int rndis_msg_parser(struct rndis_params *params, u8 *buf);
struct rndis_params *rndis_register(void (*resp_avail)(void *v), void *v);
void rndis_deregister(struct rndis_params *params);
int rndis_set_param_dev(struct rndis_params *params, struct net_device *dev, u16 *cdc_filter);
int rndis_set_param_vendor(struct rndis_params *params, u32 vendorID, const char *vendorDescr);
int rndis_set_param_medium(struct rndis_params *params, u32 medium, u32 speed);
void rndis_set_max_pkt_xfer(u32 max_pkt_per_xfer);
void rndis_add_hdr(struct sk_buff *skb);
int rndis_rm_hdr(struct gether *port, struct sk_buff *skb, struct sk_buff_head *list);
u8 *rndis_get_next_response(struct rndis_params *params, u32 *length);
void rndis_free_response(struct rndis_params *params, u8 *buf);
void rndis_uninit(struct rndis_params *params);
int rndis_signal_connect(struct rndis_params *params);
int rndis_signal_disconnect(struct rndis_params *params);
int rndis_state(struct rndis_params *params);
void rndis_set_host_mac(struct rndis_params *params, const u8 *addr);

/* Module parameters of usb_f_rndis. */
extern unsigned int rndis_dl_max_pkt_per_xfer;
extern unsigned int rndis_ul_max_pkt_per_xfer;
extern int rndis_ul_max_pkt_per_xfer_rcvd;
extern int rndis_ul_max_xfer_size_rcvd;
