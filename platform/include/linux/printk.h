/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * printk: the kernel's record store. Every message becomes one record in the
 * log_buf ring (sequence number, time stamp, level, comment class, text);
 * fragments without a newline wait in the continuation buffer until a
 * KERN_CONT fragment ending in a newline, or any other message, completes
 * them. Callable from any context: the store is under a raw spinlock.
 */
#include <linux/compiler.h>
#include <linux/types.h>
#include <linux/kern_levels.h>
#include <linux/panic.h>

/* The character after a start-of-header byte, or 0 when there is none. */
static inline int printk_get_level(const char *buffer)
{
	if (buffer[0] == KERN_SOH_ASCII && buffer[1]) {
		switch (buffer[1]) {
		case '0' ... '7':
		case 'c':        /* KERN_CONT */
		case 'B' ... 'J': /* comment class */
			return buffer[1];
		}
	}
	return 0;
}

static inline const char *printk_skip_level(const char *buffer)
{
	if (printk_get_level(buffer))
		return buffer + 2;
	return buffer;
}

static inline const char *printk_skip_headers(const char *buffer)
{
	while (printk_get_level(buffer))
		buffer = printk_skip_level(buffer);
	return buffer;
}

#define CONSOLE_EXT_LOG_MAX 8192

#define CONSOLE_LOGLEVEL_SILENT 0
#define CONSOLE_LOGLEVEL_MIN 1
#define CONSOLE_LOGLEVEL_DEBUG 10
#define CONSOLE_LOGLEVEL_MOTORMOUTH 15
#define CONSOLE_LOGLEVEL_DEFAULT 7
#define CONSOLE_LOGLEVEL_QUIET 4
#define MESSAGE_LOGLEVEL_DEFAULT 4

/* A record is shown on the console when its level is below console_loglevel. */
extern int console_printk[4];
#define console_loglevel (console_printk[0])
#define default_message_loglevel (console_printk[1])
#define minimum_console_loglevel (console_printk[2])
#define default_console_loglevel (console_printk[3])

static inline void console_silent(void)
{
	console_loglevel = CONSOLE_LOGLEVEL_SILENT;
}

static inline void console_verbose(void)
{
	if (console_loglevel)
		console_loglevel = CONSOLE_LOGLEVEL_MOTORMOUTH;
}

/* What %pV prints: a format with its arguments. */
struct va_format {
	const char *fmt;
	va_list *va;
};

int printk(const char *fmt, ...) __printf(1, 2) __cold;
int vprintk(const char *fmt, va_list args) __printf(1, 0);
int vprintk_emit(int facility, int level, const char *dict, size_t dictlen, const char *fmt,
		 va_list args) __printf(5, 0);
/* Stores the record; the console catches up later (scheduler and timer context). */
int printk_deferred(const char *fmt, ...) __printf(1, 2);

/* The log buffer: its size is 1 << CONFIG_LOG_BUF_SHIFT, or log_buf_len= at boot. */
#define CONFIG_LOG_BUF_SHIFT 17
void setup_log_buf(int early);
char *log_buf_addr_get(void);
u32 log_buf_len_get(void);

/* Writes the pending records to the console even if its lock is held (panic). */
enum con_flush_mode {
	CONSOLE_FLUSH_PENDING,
	CONSOLE_REPLAY_ALL,
};
void console_flush_on_panic(enum con_flush_mode mode);

extern int __printk_ratelimit(const char *func);
#define printk_ratelimit() __printk_ratelimit(__func__)

void dump_stack_set_arch_desc(const char *fmt, ...) __printf(1, 2);
void dump_stack_print_info(const char *log_lvl);
void show_regs_print_info(const char *log_lvl);
void dump_stack(void) __cold;

#ifndef pr_fmt
#define pr_fmt(fmt) fmt
#endif

/* Compiles the arguments, prints nothing. */
#define no_printk(fmt, ...)                          \
	({                                           \
		if (0)                               \
			printk(fmt, ##__VA_ARGS__);  \
		0;                                   \
	})

#define pr_emerg(fmt, ...) printk(KERN_EMERG pr_fmt(fmt), ##__VA_ARGS__)
#define pr_alert(fmt, ...) printk(KERN_ALERT pr_fmt(fmt), ##__VA_ARGS__)
#define pr_crit(fmt, ...) printk(KERN_CRIT pr_fmt(fmt), ##__VA_ARGS__)
#define pr_err(fmt, ...) printk(KERN_ERR pr_fmt(fmt), ##__VA_ARGS__)
#define pr_warning(fmt, ...) printk(KERN_WARNING pr_fmt(fmt), ##__VA_ARGS__)
#define pr_warn pr_warning
#define pr_notice(fmt, ...) printk(KERN_NOTICE pr_fmt(fmt), ##__VA_ARGS__)
#define pr_info(fmt, ...) printk(KERN_INFO pr_fmt(fmt), ##__VA_ARGS__)
#define pr_cont(fmt, ...) printk(KERN_CONT fmt, ##__VA_ARGS__)

/* pr_devel and pr_debug print only where DEBUG is defined (no dynamic debug). */
#ifdef DEBUG
#define pr_devel(fmt, ...) printk(KERN_DEBUG pr_fmt(fmt), ##__VA_ARGS__)
#define pr_debug(fmt, ...) printk(KERN_DEBUG pr_fmt(fmt), ##__VA_ARGS__)
#else
#define pr_devel(fmt, ...) no_printk(KERN_DEBUG pr_fmt(fmt), ##__VA_ARGS__)
#define pr_debug(fmt, ...) no_printk(KERN_DEBUG pr_fmt(fmt), ##__VA_ARGS__)
#endif

/* The first call prints; every call yields whether it printed. */
#define printk_once(fmt, ...)                                                  \
	({                                                                     \
		static bool __print_once;                                      \
		bool __ret_print_once = !__atomic_exchange_n(&__print_once, true, \
							     __ATOMIC_RELAXED); \
		if (__ret_print_once)                                          \
			printk(fmt, ##__VA_ARGS__);                            \
		unlikely(__ret_print_once);                                    \
	})
#define printk_deferred_once(fmt, ...)                                         \
	({                                                                     \
		static bool __print_once;                                      \
		bool __ret_print_once = !__atomic_exchange_n(&__print_once, true, \
							     __ATOMIC_RELAXED); \
		if (__ret_print_once)                                          \
			printk_deferred(fmt, ##__VA_ARGS__);                   \
		unlikely(__ret_print_once);                                    \
	})

#define pr_emerg_once(fmt, ...) printk_once(KERN_EMERG pr_fmt(fmt), ##__VA_ARGS__)
#define pr_alert_once(fmt, ...) printk_once(KERN_ALERT pr_fmt(fmt), ##__VA_ARGS__)
#define pr_crit_once(fmt, ...) printk_once(KERN_CRIT pr_fmt(fmt), ##__VA_ARGS__)
#define pr_err_once(fmt, ...) printk_once(KERN_ERR pr_fmt(fmt), ##__VA_ARGS__)
#define pr_warn_once(fmt, ...) printk_once(KERN_WARNING pr_fmt(fmt), ##__VA_ARGS__)
#define pr_notice_once(fmt, ...) printk_once(KERN_NOTICE pr_fmt(fmt), ##__VA_ARGS__)
#define pr_info_once(fmt, ...) printk_once(KERN_INFO pr_fmt(fmt), ##__VA_ARGS__)
#define pr_cont_once(fmt, ...) printk_once(KERN_CONT pr_fmt(fmt), ##__VA_ARGS__)
#ifdef DEBUG
#define pr_debug_once(fmt, ...) printk_once(KERN_DEBUG pr_fmt(fmt), ##__VA_ARGS__)
#else
#define pr_debug_once(fmt, ...) no_printk(KERN_DEBUG pr_fmt(fmt), ##__VA_ARGS__)
#endif

/*
 * Rate-limited printing: every call site has its own state, 10 messages per
 * 5 * HZ by default (DEFINE_RATELIMIT_STATE comes from <linux/ratelimit.h>).
 */
#define printk_ratelimited(fmt, ...)                                            \
	({                                                                      \
		static DEFINE_RATELIMIT_STATE(_rs, DEFAULT_RATELIMIT_INTERVAL, \
					      DEFAULT_RATELIMIT_BURST);         \
		if (__ratelimit(&_rs))                                          \
			printk(fmt, ##__VA_ARGS__);                             \
	})

#define pr_emerg_ratelimited(fmt, ...) printk_ratelimited(KERN_EMERG pr_fmt(fmt), ##__VA_ARGS__)
#define pr_alert_ratelimited(fmt, ...) printk_ratelimited(KERN_ALERT pr_fmt(fmt), ##__VA_ARGS__)
#define pr_crit_ratelimited(fmt, ...) printk_ratelimited(KERN_CRIT pr_fmt(fmt), ##__VA_ARGS__)
#define pr_err_ratelimited(fmt, ...) printk_ratelimited(KERN_ERR pr_fmt(fmt), ##__VA_ARGS__)
#define pr_warn_ratelimited(fmt, ...) printk_ratelimited(KERN_WARNING pr_fmt(fmt), ##__VA_ARGS__)
#define pr_notice_ratelimited(fmt, ...) printk_ratelimited(KERN_NOTICE pr_fmt(fmt), ##__VA_ARGS__)
#define pr_info_ratelimited(fmt, ...) printk_ratelimited(KERN_INFO pr_fmt(fmt), ##__VA_ARGS__)
#ifdef DEBUG
#define pr_debug_ratelimited(fmt, ...) printk_ratelimited(KERN_DEBUG pr_fmt(fmt), ##__VA_ARGS__)
#else
#define pr_debug_ratelimited(fmt, ...) no_printk(KERN_DEBUG pr_fmt(fmt), ##__VA_ARGS__)
#endif

/* Hex dumps: 16 or 32 bytes a row, in groups of 1, 2, 4 or 8 bytes. */
enum {
	DUMP_PREFIX_NONE,
	DUMP_PREFIX_ADDRESS,
	DUMP_PREFIX_OFFSET,
};
int hex_dump_to_buffer(const void *buf, size_t len, int rowsize, int groupsize, char *linebuf,
		       size_t linebuflen, bool ascii);
void print_hex_dump(const char *level, const char *prefix_str, int prefix_type, int rowsize,
		    int groupsize, const void *buf, size_t len, bool ascii);
#ifdef DEBUG
#define print_hex_dump_debug(prefix_str, prefix_type, rowsize, groupsize, buf, len, ascii) \
	print_hex_dump(KERN_DEBUG, prefix_str, prefix_type, rowsize, groupsize, buf, len, ascii)
#else
static inline void print_hex_dump_debug(const char *prefix_str, int prefix_type, int rowsize,
					int groupsize, const void *buf, size_t len, bool ascii)
{
}
#endif
#define print_hex_dump_bytes(prefix_str, prefix_type, buf, len) \
	print_hex_dump_debug(prefix_str, prefix_type, 16, 1, buf, len, true)

/*
 * Record hooks. The log-buffer hook gets every stored record formatted as the
 * console shows it (with time), with type 1, then 8, then 9 (a record with a
 * facility written by init), then 3 (levels 0..3); installing it replays the
 * records already stored. The auto-comment hook gets the same text of every
 * record that carries a comment class, with the class index; it runs only
 * while a log-buffer hook is installed. Both run under logbuf_lock.
 */
typedef void (*printk_hook_logbuf_fn)(const char *text, size_t size, int type);
typedef void (*printk_hook_auto_comm_fn)(int class_idx, const char *text, size_t size);
void register_hook_logbuf(printk_hook_logbuf_fn fn);
void register_set_auto_comm_buf(printk_hook_auto_comm_fn fn);

/* panic_notifier_list is reached through <linux/kernel.h> as in 5.4. */
struct atomic_notifier_head;
extern struct atomic_notifier_head panic_notifier_list;

/* printk_ratelimited() needs the rate-limit state wherever printk.h is. */
#include <linux/ratelimit.h>
