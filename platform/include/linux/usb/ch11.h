/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* USB hub class: port requests, features and the port status/change words. */
#include <linux/types.h>

/* Features are set or cleared on a port by number, while the status and change words report its
   condition as bit masks. The request types expand to 0x20 and 0x23 using names from ch9.h, which
   their user must include too. */
#define USB_RT_HUB (USB_TYPE_CLASS | USB_RECIP_DEVICE)
#define USB_RT_PORT (USB_TYPE_CLASS | 0x03) /* recipient "other": a port */

#define USB_PORT_FEAT_CONNECTION 0
#define USB_PORT_FEAT_ENABLE 1
#define USB_PORT_FEAT_RESET 4
#define USB_PORT_FEAT_POWER 8
#define USB_PORT_FEAT_C_CONNECTION 16
#define USB_PORT_FEAT_C_ENABLE 17
#define USB_PORT_FEAT_C_RESET 20
/* The change bit is not always the feature number minus 16: this feature is 25, but its change bit
   is 0x0040, bit 6. */
#define USB_PORT_FEAT_C_PORT_LINK_STATE 25
#define USB_PORT_FEAT_BH_PORT_RESET 28
#define USB_PORT_FEAT_C_BH_PORT_RESET 29

struct usb_port_status {
	__le16 wPortStatus;
	__le16 wPortChange;
} __attribute__((packed));

#define USB_PORT_STAT_CONNECTION 0x0001
#define USB_PORT_STAT_ENABLE 0x0002
#define USB_PORT_STAT_RESET 0x0010
#define USB_PORT_STAT_POWER 0x0100
#define USB_PORT_STAT_LOW_SPEED 0x0200
#define USB_PORT_STAT_HIGH_SPEED 0x0400
/* SuperSpeed ports: link state in bits 5-8, power at bit 9. */
#define USB_PORT_STAT_LINK_STATE 0x01e0
/* Same bit as USB_PORT_STAT_LOW_SPEED, so the kind of port must be known before the word is
   decoded. */
#define USB_SS_PORT_STAT_POWER 0x0200
/* Link states are already in position: mask with USB_PORT_STAT_LINK_STATE and compare without
   shifting. */
#define USB_SS_PORT_LS_U0 0x0000
#define USB_SS_PORT_LS_SS_DISABLED 0x0080
#define USB_SS_PORT_LS_RX_DETECT 0x00a0
#define USB_SS_PORT_LS_SS_INACTIVE 0x00c0
#define USB_SS_PORT_LS_COMP_MOD 0x0140

#define USB_PORT_STAT_C_CONNECTION 0x0001
#define USB_PORT_STAT_C_ENABLE 0x0002
#define USB_PORT_STAT_C_RESET 0x0010
#define USB_PORT_STAT_C_BH_RESET 0x0020
#define USB_PORT_STAT_C_LINK_STATE 0x0040
