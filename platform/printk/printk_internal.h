/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The printk record store, shared by the files of this facility.
 *
 * Lock order: console_sem (a try-lock, never waited for) -> logbuf_lock.
 * logbuf_lock is a raw spinlock taken with interrupts off; everything in the
 * ring (log_buf, the first/next/clear/console positions, the continuation
 * buffer) is under it.
 */
#include <linux/kernel.h>
#include <linux/printk.h>
#include <linux/export.h>
#include <linux/spinlock.h>

/* Record flags (low 5 bits of the flags/level byte). */
enum log_flags {
	LOG_NEWLINE = 2, /* text ended with a newline */
	LOG_CONT = 8,    /* text is a fragment of a continuation line */
};

/*
 * One record in log_buf: this header, then the text, then the dictionary,
 * padded to LOG_ALIGN. The first 20 bytes are the 5.4 header; the system's
 * fields follow it (writer context and comment class), 44 bytes in all. The
 * dump tools that read log_buf rely on this layout.
 */
struct printk_log {
	u64 ts_nsec;   /* time stamp in nanoseconds */
	u16 len;       /* length of the whole record; 0 marks the wrap point */
	u16 text_len;
	u16 dict_len;
	u8 facility;
	u8 flags : 5;
	u8 level : 3;
	u32 caller_id; /* 'T' + pid in task context, 0x80000000 + CPU otherwise */
	char comm[16]; /* the writer's command name, NUL-terminated */
	u32 pid;       /* the writer's process id */
	u8 cpu;        /* the CPU that stored the record */
	u8 in_interrupt; /* 1: stored in hardirq, softirq or NMI context */
	u8 class_flag; /* 1 when the message carried a comment class */
	u8 class_idx;  /* 1..9 for 'B'..'J' */
} __packed __aligned(4);

static_assert(sizeof(struct printk_log) == 44);
static_assert(offsetof(struct printk_log, ts_nsec) == 0);
static_assert(offsetof(struct printk_log, len) == 8);
static_assert(offsetof(struct printk_log, text_len) == 10);
static_assert(offsetof(struct printk_log, dict_len) == 12);
static_assert(offsetof(struct printk_log, facility) == 14);
static_assert(offsetof(struct printk_log, caller_id) == 16);
static_assert(offsetof(struct printk_log, comm) == 20);
static_assert(offsetof(struct printk_log, pid) == 36);
static_assert(offsetof(struct printk_log, cpu) == 40);
static_assert(offsetof(struct printk_log, in_interrupt) == 41);
static_assert(offsetof(struct printk_log, class_flag) == 42);
static_assert(offsetof(struct printk_log, class_idx) == 43);

#define LOG_ALIGN __alignof__(struct printk_log)
#define PREFIX_MAX 64
/* A line of LOG_LINE_MAX - 1 bytes plus the longest prefix still fits the hooks' 1,024 bytes. */
#define LOG_LINE_MAX (1024 - PREFIX_MAX)
#define LOG_BUF_LEN_MAX ((u32)1 << 31)

/* A message level of 90 + index selects comment class index (1..9). */
#define LOGLEVEL_CLASS_BASE 90
#define COMMENT_CLASS_NR 10

/*
 * The lock of the record store. A printk while this thread holds it (from a
 * formatter or a lock report) is kept aside and stored after the release.
 */
extern raw_spinlock_t logbuf_lock;
void logbuf_lock_irqsave_(unsigned long *flags);
void logbuf_unlock_irqrestore_(unsigned long flags);
#define logbuf_lock_irqsave(flags) logbuf_lock_irqsave_(&(flags))
#define logbuf_unlock_irqrestore(flags) logbuf_unlock_irqrestore_(flags)

/* Ring access, under logbuf_lock. */
struct printk_ring {
	char *buf;
	u32 len;
	u64 first_seq;
	u32 first_idx;
	u64 next_seq;
	u32 next_idx;
};
struct printk_ring printk_ring_locked(void);
const struct printk_log *log_from_idx_locked(u32 idx);
u32 log_next_locked(u32 idx);
static inline const char *log_text(const struct printk_log *msg)
{
	return (const char *)msg + sizeof(struct printk_log);
}

/* Formats one record as the console shows it: a prefix on every line. */
size_t msg_print_text(const struct printk_log *msg, bool syslog, bool time, char *buf, size_t size);
extern bool printk_time;

/*
 * The record hooks (register_hook_logbuf, register_set_auto_comm_buf): run by
 * log_store() on every complete record, under logbuf_lock.
 */
void log_store_hooks_locked(const struct printk_log *msg);

/* Drops every record and the continuation buffer (sim::log_clear). */
void log_discard_all(void);
/* Grows the ring (log_buf_len=). */
void log_buf_len_update(u64 size);

/* The console: enabled by sim::set_console, written by console_unlock. */
void console_set_enabled(bool on);
void console_write_locked_out(const char *text, size_t len); /* host side */
void console_flush_host(void);
/* With the console off: records from @before ahead of @from to the last one, to the host console (panic). */
void console_panic_tail(u64 from, unsigned int before);
u64 log_next_seq_now(void);

/*
 * The frame a report is about (a WARN or BUG site, the caller of panic): the
 * synthetic call traces printed while it is set end there.
 */
struct dump_site {
	explicit dump_site(const void *caller);
	~dump_site();
	dump_site(const dump_site &) = delete;
	dump_site &operator=(const dump_site &) = delete;
	const void *saved;
};
/* dump_stack() about that frame. */
void dump_stack_from(const void *caller);

/* Stops the calling thread for good, as a CPU parked by the one that halts (host_machine.cpp). */
[[noreturn]] void machine_park_this_cpu(void);

/* The clock of the time stamps. */
u64 printk_clock(void);
/* The caller id of the current context. */
u32 printk_caller_id(void);
/* The reports' view of the current context (WARNING line, dump_stack header). */
int report_cpu(void);
int report_pid(void);
const char *report_comm(void);
bool report_in_interrupt(void);
