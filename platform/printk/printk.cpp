// SPDX-License-Identifier: GPL-2.0
/*
 * The 5.4 record store: one log_buf ring of variable-sized records with
 * sequence numbers, the continuation buffer, level and comment-class parsing,
 * and the console loop that prints what the console has not seen yet.
 */
#include "printk_internal.h"
#include <linux/init.h>
#include <linux/export.h>
#include <linux/string.h>

int console_printk[4] = {
	CONSOLE_LOGLEVEL_DEFAULT, /* console_loglevel */
	MESSAGE_LOGLEVEL_DEFAULT, /* default_message_loglevel */
	CONSOLE_LOGLEVEL_MIN,     /* minimum_console_loglevel */
	CONSOLE_LOGLEVEL_DEFAULT, /* default_console_loglevel */
};

bool printk_time = true;

namespace {

constexpr u32 LOG_BUF_LEN_BUILD = 1u << CONFIG_LOG_BUF_SHIFT;
/* A record may take at most a quarter of the ring, so it is not dropped at once. */
constexpr u32 MAX_LOG_TAKE_PART = 4;
constexpr char trunc_msg[] = "<truncated>";

/* The ring and its positions: all under logbuf_lock. */
alignas(LOG_ALIGN) char __log_buf[LOG_BUF_LEN_BUILD];
char *log_buf = __log_buf;
u32 log_buf_len = LOG_BUF_LEN_BUILD;
u32 new_log_buf_len; /* set by log_buf_len=, applied by setup_log_buf() */

u64 log_first_seq;
u32 log_first_idx;
u64 log_next_seq;
u32 log_next_idx;
u64 console_seq;
u32 console_idx;

/* A line still being written with KERN_CONT fragments (under logbuf_lock). */
struct cont {
	char buf[LOG_LINE_MAX];
	size_t len; /* 0: unused */
	u32 caller_id; /* caller of the first fragment */
	u64 ts_nsec;   /* time of the first fragment */
	u8 level;      /* level (or 90 + class) of the first fragment */
	u8 facility;
	u8 flags;
} cont;

/* Formatting buffer of vprintk_store (under logbuf_lock). */
char textbuf[LOG_LINE_MAX];

std::atomic<bool> console_enabled;
std::atomic<bool> console_sem_held;

struct printk_log *log_at(u32 idx)
{
	return (struct printk_log *)(log_buf + idx);
}

char *log_text_mut(struct printk_log *msg)
{
	return (char *)msg + sizeof(struct printk_log);
}

char *log_dict_mut(struct printk_log *msg)
{
	return log_text_mut(msg) + msg->text_len;
}

/* Free contiguous space for a record, keeping room for a wrap marker. */
bool logbuf_has_space(u32 msg_size, bool empty)
{
	u32 free;

	if (log_next_idx > log_first_idx || empty)
		free = max(log_buf_len - log_next_idx, log_first_idx);
	else
		free = log_first_idx - log_next_idx;
	return free >= msg_size + sizeof(struct printk_log);
}

/* Drops the oldest records until msg_size fits. */
int log_make_free_space(u32 msg_size)
{
	while (log_first_seq < log_next_seq && !logbuf_has_space(msg_size, false)) {
		log_first_idx = log_next_locked(log_first_idx);
		log_first_seq++;
	}
	if (logbuf_has_space(msg_size, log_first_seq == log_next_seq))
		return 0;
	return -ENOMEM;
}

u32 msg_used_size(u16 text_len, u16 dict_len, u32 *pad_len)
{
	u32 size = sizeof(struct printk_log) + text_len + dict_len;

	*pad_len = (-size) & (LOG_ALIGN - 1);
	return size + *pad_len;
}

/* A record too long for the empty ring keeps its start and says so. */
u32 truncate_msg(u16 *text_len, u16 *trunc_msg_len, u16 *dict_len, u32 *pad_len)
{
	u32 max_text_len = log_buf_len / MAX_LOG_TAKE_PART;

	if (*text_len > max_text_len)
		*text_len = max_text_len;
	*trunc_msg_len = strlen(trunc_msg);
	*dict_len = 0;
	return msg_used_size(*text_len + *trunc_msg_len, 0, pad_len);
}

/* The writer's context, as the record's extended fields keep it. */
void fill_context(struct printk_log *msg)
{
	const char *comm = report_comm();

	memset(msg->comm, 0, sizeof(msg->comm));
	strscpy(msg->comm, comm, sizeof(msg->comm));
	msg->pid = (u32)report_pid();
	msg->cpu = (u8)report_cpu();
	msg->in_interrupt = report_in_interrupt() ? 1 : 0;
}

/* Appends one complete record; a level of 90 + n stores comment class n at level 0. */
int log_store(u32 caller_id, int facility, int level, u8 flags, u64 ts_nsec, const char *dict,
	      u16 dict_len, const char *text, u16 text_len)
{
	u32 size, pad_len;
	u16 trunc_msg_len = 0;

	size = msg_used_size(text_len, dict_len, &pad_len);
	if (log_make_free_space(size)) {
		size = truncate_msg(&text_len, &trunc_msg_len, &dict_len, &pad_len);
		if (log_make_free_space(size))
			return 0;
	}

	if (log_next_idx + size + sizeof(struct printk_log) > log_buf_len) {
		/* No room at the end: a zero-length header marks the wrap. */
		memset(log_buf + log_next_idx, 0, sizeof(struct printk_log));
		log_next_idx = 0;
	}

	struct printk_log *msg = log_at(log_next_idx);
	memcpy(log_text_mut(msg), text, text_len);
	msg->text_len = text_len;
	if (trunc_msg_len) {
		memcpy(log_text_mut(msg) + text_len, trunc_msg, trunc_msg_len);
		msg->text_len += trunc_msg_len;
	}
	if (dict_len)
		memcpy(log_dict_mut(msg), dict, dict_len);
	msg->dict_len = dict_len;
	msg->facility = facility;
	if (level >= LOGLEVEL_CLASS_BASE && level < LOGLEVEL_CLASS_BASE + COMMENT_CLASS_NR) {
		msg->level = LOGLEVEL_EMERG;
		msg->class_flag = 1;
		msg->class_idx = level - LOGLEVEL_CLASS_BASE;
	} else {
		msg->level = level & 7;
		msg->class_flag = 0;
		msg->class_idx = 0;
	}
	msg->flags = flags & 0x1f;
	msg->ts_nsec = ts_nsec ? ts_nsec : printk_clock();
	msg->caller_id = caller_id;
	fill_context(msg);
	memset(log_dict_mut(msg) + dict_len, 0, pad_len);
	msg->len = size;

	log_next_idx += msg->len;
	log_next_seq++;
	log_store_hooks_locked(msg);
	return msg->text_len;
}

void cont_flush(void)
{
	if (cont.len == 0)
		return;
	log_store(cont.caller_id, cont.facility, cont.level, cont.flags, cont.ts_nsec, NULL, 0,
		  cont.buf, cont.len);
	cont.len = 0;
}

/* Buffers a fragment; the line's level, class and time are the first fragment's. */
bool cont_add(u32 caller_id, int facility, int level, u8 flags, const char *text, size_t len)
{
	if (cont.len + len > sizeof(cont.buf)) {
		cont_flush();
		return false;
	}
	if (!cont.len) {
		cont.facility = facility;
		cont.level = level;
		cont.caller_id = caller_id;
		cont.ts_nsec = printk_clock();
		cont.flags = flags;
	}
	memcpy(cont.buf + cont.len, text, len);
	cont.len += len;
	if (flags & LOG_NEWLINE) {
		cont.flags |= LOG_NEWLINE;
		cont_flush();
	}
	return true;
}

size_t log_output(int facility, int level, u8 lflags, const char *dict, size_t dictlen,
		  const char *text, size_t text_len)
{
	const u32 caller_id = printk_caller_id();

	/* A fragment from the same caller joins the buffered line. */
	if (cont.len) {
		if (cont.caller_id == caller_id && (lflags & LOG_CONT)) {
			if (cont_add(caller_id, facility, level, lflags, text, text_len))
				return text_len;
		}
		cont_flush();
	}

	/* An empty fragment that could not join only flushes. */
	if (!text_len && (lflags & LOG_CONT))
		return 0;

	if (!(lflags & LOG_NEWLINE)) {
		if (cont_add(caller_id, facility, level, lflags, text, text_len))
			return text_len;
	}
	return log_store(caller_id, facility, level, lflags, 0, dict, dictlen, text, text_len);
}

/*
 * Formats the message and strips its prefixes: the first level or class
 * wins, 'c' marks a continuation. Under logbuf_lock.
 */
int vprintk_store(int facility, int level, const char *dict, size_t dictlen, const char *fmt,
		  va_list args)
{
	char *text = textbuf;
	int n = vsnprintf(text, sizeof(textbuf), fmt, args);
	size_t text_len = n < 0 ? 0 : min((size_t)n, sizeof(textbuf) - 1);
	u8 lflags = 0;

	if (text_len && text[text_len - 1] == '\n') {
		text_len--;
		lflags |= LOG_NEWLINE;
	}

	if (facility == 0) {
		int kern_level;

		while (text_len >= 2 && (kern_level = printk_get_level(text)) != 0) {
			switch (kern_level) {
			case '0' ... '7':
				if (level == LOGLEVEL_DEFAULT)
					level = kern_level - '0';
				break;
			case 'B' ... 'J':
				if (level == LOGLEVEL_DEFAULT)
					level = LOGLEVEL_CLASS_BASE + kern_level - 'A';
				break;
			case 'c':
				lflags |= LOG_CONT;
				break;
			}
			text_len -= 2;
			text += 2;
		}
	}

	if (level == LOGLEVEL_DEFAULT)
		level = default_message_loglevel;
	if (dict)
		lflags |= LOG_NEWLINE;

	return log_output(facility, level, lflags, dict, dictlen, text, text_len);
}

bool suppress_message_printing(int level)
{
	return level >= console_loglevel;
}

bool console_trylock(void)
{
	return !console_sem_held.exchange(true, std::memory_order_acquire);
}

/*
 * Prints every record the console has not seen and that is below the console
 * level, then releases the console; whoever finds records left retries.
 */
void console_unlock(void)
{
	static char text[LOG_LINE_MAX + PREFIX_MAX]; /* under console_sem */
	unsigned long flags;
	bool retry;

again:
	for (;;) {
		size_t len = 0;

		logbuf_lock_irqsave(flags);
		if (console_seq < log_first_seq) {
			len = snprintf(text, sizeof(text), "** %llu printk messages dropped **\n",
				       (unsigned long long)(log_first_seq - console_seq));
			console_seq = log_first_seq;
			console_idx = log_first_idx;
		}
		while (console_seq != log_next_seq &&
		       suppress_message_printing(log_from_idx_locked(console_idx)->level)) {
			console_idx = log_next_locked(console_idx);
			console_seq++;
		}
		if (console_seq == log_next_seq) {
			logbuf_unlock_irqrestore(flags);
			if (len)
				console_write_locked_out(text, len);
			break;
		}
		len += msg_print_text(log_from_idx_locked(console_idx), false, printk_time, text + len,
				      sizeof(text) - len);
		console_idx = log_next_locked(console_idx);
		console_seq++;
		logbuf_unlock_irqrestore(flags);
		console_write_locked_out(text, len);
	}
	console_sem_held.store(false, std::memory_order_release);

	/* A record stored after the last check and before the release is ours to print. */
	logbuf_lock_irqsave(flags);
	retry = console_seq != log_next_seq;
	logbuf_unlock_irqrestore(flags);
	if (retry && console_enabled.load(std::memory_order_relaxed) && console_trylock())
		goto again;
}

/*
 * printk from inside the store (a formatter or a lock report that prints)
 * cannot take logbuf_lock again: like printk_safe, such messages wait in a
 * per-thread buffer and are stored once the outer call released the lock.
 */
thread_local bool logbuf_held_here;
thread_local std::vector<std::string> printk_safe_pending;
constexpr size_t PRINTK_SAFE_MAX = 16;

int printk_safe_store(const char *fmt, va_list args)
{
	char buf[LOG_LINE_MAX];
	int n = vsnprintf(buf, sizeof(buf), fmt, args);

	if (n < 0 || printk_safe_pending.size() >= PRINTK_SAFE_MAX)
		return 0;
	printk_safe_pending.emplace_back(buf, min((size_t)n, sizeof(buf) - 1));
	return n;
}

int store_message(int facility, int level, const char *dict, size_t dictlen, const char *fmt,
		  va_list args, bool *pending_output)
{
	unsigned long flags;
	int printed_len;

	logbuf_lock_irqsave(flags);
	u64 curr_log_seq = log_next_seq;
	printed_len = vprintk_store(facility, level, dict, dictlen, fmt, args);
	*pending_output |= curr_log_seq != log_next_seq;
	logbuf_unlock_irqrestore(flags);
	return printed_len;
}

int store_fmt(bool *pending_output, const char *fmt, ...) __printf(2, 3);
int store_fmt(bool *pending_output, const char *fmt, ...)
{
	va_list args;
	int n;

	va_start(args, fmt);
	n = store_message(0, LOGLEVEL_DEFAULT, NULL, 0, fmt, args, pending_output);
	va_end(args);
	return n;
}

void printk_safe_flush(bool *pending_output)
{
	if (printk_safe_pending.empty())
		return;
	std::vector<std::string> msgs;
	msgs = std::move(printk_safe_pending);
	printk_safe_pending.clear();
	for (const std::string &m : msgs)
		store_fmt(pending_output, "%s", m.c_str());
}

} // namespace

DEFINE_RAW_SPINLOCK(logbuf_lock);

/* Interrupts off, then the lock; the thread is in printk-safe context meanwhile. */
void logbuf_lock_irqsave_(unsigned long *flags)
{
	raw_spin_lock_irqsave(&logbuf_lock, *flags);
	logbuf_held_here = true;
}

void logbuf_unlock_irqrestore_(unsigned long flags)
{
	logbuf_held_here = false;
	raw_spin_unlock_irqrestore(&logbuf_lock, flags);
}

struct printk_ring printk_ring_locked(void)
{
	return {log_buf, log_buf_len, log_first_seq, log_first_idx, log_next_seq, log_next_idx};
}

/* A zero-length header is the wrap marker: the record is at the start. */
const struct printk_log *log_from_idx_locked(u32 idx)
{
	const struct printk_log *msg = log_at(idx);

	if (!msg->len)
		return log_at(0);
	return msg;
}

u32 log_next_locked(u32 idx)
{
	const struct printk_log *msg = log_at(idx);

	if (!msg->len)
		return log_at(0)->len;
	return idx + msg->len;
}

/* The store of every printk: format, store, then let the console catch up. */
int vprintk_emit(int facility, int level, const char *dict, size_t dictlen, const char *fmt,
		 va_list args)
{
	bool pending_output = false;
	int printed_len;

	if (logbuf_held_here)
		return printk_safe_store(fmt, args);

	if (level == LOGLEVEL_SCHED)
		level = LOGLEVEL_DEFAULT;

	printed_len = store_message(facility, level, dict, dictlen, fmt, args, &pending_output);
	printk_safe_flush(&pending_output);

	if (pending_output && console_enabled.load(std::memory_order_relaxed) && console_trylock())
		console_unlock();
	return printed_len;
}
EXPORT_SYMBOL(vprintk_emit);

int vprintk(const char *fmt, va_list args)
{
	return vprintk_emit(0, LOGLEVEL_DEFAULT, NULL, 0, fmt, args);
}
EXPORT_SYMBOL(vprintk);

int printk(const char *fmt, ...)
{
	va_list args;
	int r;

	va_start(args, fmt);
	r = vprintk(fmt, args);
	va_end(args);
	return r;
}
EXPORT_SYMBOL(printk);

/* The console is a try-lock here, so deferring its output is not needed. */
int printk_deferred(const char *fmt, ...)
{
	va_list args;
	int r;

	va_start(args, fmt);
	r = vprintk_emit(0, LOGLEVEL_SCHED, NULL, 0, fmt, args);
	va_end(args);
	return r;
}

/* Prints what is pending even when another context holds the console. */
void console_flush_on_panic(enum con_flush_mode mode)
{
	unsigned long flags;

	if (!console_enabled.load(std::memory_order_relaxed))
		return console_flush_host();
	console_trylock();
	if (mode == CONSOLE_REPLAY_ALL) {
		logbuf_lock_irqsave(flags);
		console_seq = log_first_seq;
		console_idx = log_first_idx;
		logbuf_unlock_irqrestore(flags);
	}
	console_unlock();
	console_flush_host();
}

/*
 * A quiet console (the shell and tests keep it off) still shows how the
 * machine died: the records from @before lines ahead of sequence @from up to
 * the last one go to the host console once, as a phone's console shows them.
 */
void console_panic_tail(u64 from, unsigned int before)
{
	static char text[LOG_LINE_MAX + PREFIX_MAX];
	unsigned long flags;

	if (console_enabled.load(std::memory_order_relaxed))
		return;
	logbuf_lock_irqsave(flags);
	u64 seq = log_first_seq;
	u32 idx = log_first_idx;
	while (seq + before < from && seq < log_next_seq) {
		idx = log_next_locked(idx);
		seq++;
	}
	for (; seq < log_next_seq; seq++) {
		size_t len = msg_print_text(log_from_idx_locked(idx), false, printk_time, text, sizeof(text));
		idx = log_next_locked(idx);
		console_write_locked_out(text, len);
	}
	logbuf_unlock_irqrestore(flags);
	console_flush_host();
}

u64 log_next_seq_now(void)
{
	unsigned long flags;

	logbuf_lock_irqsave(flags);
	u64 seq = log_next_seq;
	logbuf_unlock_irqrestore(flags);
	return seq;
}

void console_set_enabled(bool on)
{
	unsigned long flags;

	logbuf_lock_irqsave(flags);
	if (on && !console_enabled.load(std::memory_order_relaxed)) {
		console_seq = log_next_seq;
		console_idx = log_next_idx;
	}
	console_enabled.store(on, std::memory_order_relaxed);
	logbuf_unlock_irqrestore(flags);
}

void log_discard_all(void)
{
	unsigned long flags;

	logbuf_lock_irqsave(flags);
	cont_flush();
	log_first_seq = log_next_seq;
	log_first_idx = log_next_idx;
	if (console_seq < log_first_seq) {
		console_seq = log_first_seq;
		console_idx = log_first_idx;
	}
	logbuf_unlock_irqrestore(flags);
}

/* log_buf_len=: only a size above the current one is taken, rounded up to a power of two. */
void log_buf_len_update(u64 size)
{
	if (size > LOG_BUF_LEN_MAX)
		size = LOG_BUF_LEN_MAX;
	if (size)
		size = std::bit_ceil(size);
	if (size > log_buf_len)
		new_log_buf_len = (u32)size;
}

/* Moves the records into a buffer of the size log_buf_len= asked for. */
void setup_log_buf(int early)
{
	unsigned long flags;
	u32 free, old_len;
	char *new_buf, *old_buf;

	if (!new_log_buf_len)
		return;
	new_buf = new (std::nothrow) char[new_log_buf_len]();
	if (!new_buf) {
		pr_err("log_buf_len: %u bytes not available\n", new_log_buf_len);
		return;
	}

	logbuf_lock_irqsave(flags);
	old_buf = log_buf;
	old_len = log_buf_len;
	memcpy(new_buf, old_buf, old_len);
	log_buf = new_buf;
	log_buf_len = new_log_buf_len;
	new_log_buf_len = 0;
	free = old_len - log_next_idx;
	logbuf_unlock_irqrestore(flags);

	if (old_buf != __log_buf)
		delete[] old_buf;
	pr_info("log_buf_len: %u bytes\n", log_buf_len);
	pr_info("early log buf free: %u(%u%%)\n", free, (free * 100) / old_len);
}

/*
 * log_buf_len=size[KMG]. start_kernel applies it right after the early
 * options; the stand-in's boot has no such step, so the handler does.
 */
static int log_buf_len_setup(char *str)
{
	if (!str)
		return -EINVAL;
	log_buf_len_update(memparse(str, &str));
	setup_log_buf(1);
	return 0;
}
early_param("log_buf_len", log_buf_len_setup);

char *log_buf_addr_get(void)
{
	return log_buf;
}

u32 log_buf_len_get(void)
{
	return log_buf_len;
}
