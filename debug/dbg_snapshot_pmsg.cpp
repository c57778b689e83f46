// SPDX-License-Identifier: GPL-2.0
/*
 * Snapshot hooks, the user-log side: every chunk written to the pstore
 * message device reaches snapk's text hook, reformatted as one line per
 * log entry (transport header, log header, priority, tag, message).
 * Serialised by the pmsg device's write lock.
 */
#include <linux/kernel.h>
#include <linux/printk.h>
#include <linux/sched.h>
#include <linux/sched/clock.h>
#include <linux/slab.h>
#include <linux/smp.h>
#include <linux/string.h>
#include <linux/time.h>
#include <asm/unaligned.h>
#include "dbg_snapshot.h"

namespace {

constexpr size_t LOGGER_BUF_SIZE = 8 * 1024;
constexpr size_t LOGGER_LINE_MAX = 68;
constexpr u8 LOG_ID_EVENTS = 2;
constexpr u8 LOG_ID_MAX = 8;

struct dss_logger {
	dss_hook_fn hook_func;
	char *buffer; /* the line being assembled */
	u16 id;
	u16 pid;
	u16 tid;
	u32 tv_sec;
	u32 tv_nsec;
} logger;

void pass(const char *text, size_t len)
{
	if (logger.hook_func && len)
		logger.hook_func(text, len, dss::HOOK_PMSG);
}

void log_header(const char *data)
{
	logger.id = (u8)data[0];
	logger.tid = get_unaligned_le16(data + 1);
	logger.tv_sec = get_unaligned_le32(data + 3);
	logger.tv_nsec = get_unaligned_le32(data + 7);
	if (logger.id >= LOG_ID_MAX) {
		pass(data, 10);
		return;
	}
	if (logger.id == LOG_ID_EVENTS)
		return;
	u64 ts = local_clock();
	unsigned long rem_nsec = do_div(ts, 1000000000);
	struct tm tm;
	time64_to_tm(logger.tv_sec, 0, &tm);
	int n = snprintf(logger.buffer, LOGGER_LINE_MAX, "\n[%5lu.%06lu][%d:%16s] %02d-%02d %02d:%02d:%02d.%03d %5d %5d  ",
			 (unsigned long)ts, rem_nsec / 1000, raw_smp_processor_id(), current->comm, tm.tm_mon + 1,
			 tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, logger.tv_nsec / 1000000, logger.pid, logger.tid);
	if (n <= 0)
		return;
	/* The line without its last character, cut to what the buffer holds. */
	pass(logger.buffer, min((size_t)n - 1, LOGGER_LINE_MAX - 1));
}

} // namespace

void register_hook_logger(dss_hook_fn fn)
{
	if (!fn)
		return;
	logger.hook_func = fn;
	if (!logger.buffer)
		logger.buffer = (char *)kzalloc(LOGGER_BUF_SIZE, GFP_KERNEL);
	if (logger.buffer)
		pr_info("ramoops: debug-snapshot: pmsg logger buffer alloc success\n");
}

ssize_t pram_hook_pmsg(char *buffer, size_t count)
{
	static const char prio_letters[] = "!.VDIWEFS";

	if (!logger.buffer)
		return -ENOMEM;
	switch (count) {
	case 7:
		if (buffer[0] == 'l') {
			logger.pid = get_unaligned_le16(buffer + 5);
			return 0;
		}
		if (logger.id != LOG_ID_EVENTS)
			pass(buffer, 6);
		return 0;
	case 11:
		log_header(buffer);
		return 0;
	case 1: {
		if (logger.id == LOG_ID_EVENTS)
			return 0;
		u8 prio = (u8)buffer[0];
		logger.buffer[0] = prio < sizeof(prio_letters) - 1 ? prio_letters[prio] : '?';
		logger.buffer[1] = ' ';
		pass(logger.buffer, 2);
		return 0;
	}
	default:
		if (logger.id == LOG_ID_EVENTS || !count)
			return 0;
		/* A 4-byte chunk not ending in NUL is a binary payload, not text. */
		if (count == 4 && buffer[3] != '\0')
			return 0;
		pass(buffer, count - 1);
		return 0;
	}
}
