/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* Control of the printk record store for tests and tools. */
#include <linux/types.h>
#include <string>
#include <vector>

namespace sim {

struct log_record {
	u64 seq;
	u64 ts_nsec;
	int level; /* 0..7; a class record is stored at 0 (emergency) */
	char cls;  /* 0, or 'B'..'J' */
	std::string text; /* without the final newline; inner newlines kept */
};

/* The records still in the log buffer, oldest first. */
std::vector<log_record> log_records();
/* The records as dmesg shows them: "[%5lu.%06lu] text\n" for every line. */
std::string dmesg_text();
/* Echo records to stderr from the next one on (levels below console_loglevel). */
void set_console(bool on);
/* Drops every stored record (and a pending fragment); sequence numbers go on. */
void log_clear();
/*
 * log_buf_len=: grows the log buffer to size rounded up to a power of two,
 * like the boot parameter (a smaller size than the current one is ignored).
 * Early boot only; the records already stored are kept.
 */
void set_log_buf_len(u64 size);

} // namespace sim
