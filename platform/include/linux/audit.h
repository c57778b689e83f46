/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The audit record path: audit_log() queues one record of a type for the
 * kauditd thread (platform/audit), which delivers it. No netlink, rules or
 * per-syscall contexts: records are only ever held and printed.
 */
#include <linux/compiler.h>
#include <linux/types.h>

struct audit_context;

#define AUDIT_AVC 1400

__printf(4, 5) void audit_log(struct audit_context *ctx, gfp_t gfp_mask, int type, const char *fmt, ...);
