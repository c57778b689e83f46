// SPDX-License-Identifier: GPL-2.0
/*
 * The record formatter of the console and the log readers: every line of a
 * record gets the prefix (syslog priority, time, caller id) and a newline.
 */
#include "printk_internal.h"

namespace {

size_t print_syslog(unsigned int level, char *buf)
{
	return snprintf(buf, PREFIX_MAX, "<%u>", level);
}

size_t print_time(u64 ts, char *buf, size_t size)
{
	unsigned long rem_nsec = do_div(ts, 1000000000);

	return snprintf(buf, size, "[%5lu.%06lu]", (unsigned long)ts, rem_nsec / 1000);
}

/* "T" and the pid for a task, "C" and the CPU for other contexts. */
size_t print_caller(u32 id, char *buf, size_t size)
{
	char caller[12];

	snprintf(caller, sizeof(caller), "%c%u", id & 0x80000000 ? 'C' : 'T', id & ~0x80000000);
	return snprintf(buf, size, "[%6s]", caller);
}

/* "I" for a record stored in interrupt context, then the CPU, command name and pid. */
size_t print_context(const struct printk_log *msg, char *buf, size_t size)
{
	char comm[sizeof(msg->comm) + 1];

	memcpy(comm, msg->comm, sizeof(msg->comm));
	comm[sizeof(msg->comm)] = '\0';
	return snprintf(buf, size, "%c[%1d:%15s:%5d]", msg->in_interrupt ? 'I' : ' ', msg->cpu, comm,
			(int)msg->pid);
}

/* The prefix of every line: syslog priority, time, writer context, caller id, a blank. */
size_t print_prefix(const struct printk_log *msg, bool syslog, bool time, char *buf)
{
	size_t len = 0;

	if (syslog)
		len = print_syslog((msg->facility << 3) | msg->level, buf);
	if (time)
		len += print_time(msg->ts_nsec, buf + len, PREFIX_MAX - len);
	len += print_context(msg, buf + len, PREFIX_MAX - len);
	len += print_caller(msg->caller_id, buf + len, PREFIX_MAX - len);
	len = min(len, (size_t)PREFIX_MAX - 2);
	buf[len++] = ' ';
	buf[len] = '\0';
	return len;
}

} // namespace

/* Returns the bytes written; a line that does not fit whole ends the output. */
size_t msg_print_text(const struct printk_log *msg, bool syslog, bool time, char *buf, size_t size)
{
	const char *text = log_text(msg);
	size_t text_size = msg->text_len;
	size_t len = 0;
	char prefix[PREFIX_MAX];
	const size_t prefix_len = print_prefix(msg, syslog, time, prefix);

	do {
		const char *next = (const char *)memchr(text, '\n', text_size);
		size_t text_len;

		if (next) {
			text_len = next - text;
			next++;
			text_size -= next - text;
		} else {
			text_len = text_size;
		}

		if (buf) {
			if (prefix_len + text_len + 1 >= size - len)
				break;
			memcpy(buf + len, prefix, prefix_len);
			len += prefix_len;
			memcpy(buf + len, text, text_len);
			len += text_len;
			buf[len++] = '\n';
		} else {
			len += prefix_len + text_len + 1;
		}
		text = next;
	} while (text);

	return len;
}
