// SPDX-License-Identifier: GPL-2.0
/*
 * The tracer's printk path, as ftrace's: trace_printk and trace_puts texts
 * stored in the same per-CPU ring as events, as "print" records (the text
 * copied in) or "bputs" records (a pointer to a constant string), each with
 * the caller's address; the trace file shows them as "<caller>: <text>".
 */
#include <linux/kernel.h>
#include <linux/export.h>
#include <linux/kallsyms.h>
#include <linux/string.h>
#include <linux/trace_events.h>

#include "trace_internal.h"

using namespace trace_internal;

namespace {

/* Bound of one trace_printk text, as ftrace's TRACE_BUF_SIZE. */
constexpr size_t TRACE_BUF_SIZE = 1024;

/* After the common header: the caller, then the text (print) or its address (bputs). */
struct print_body {
	unsigned long ip;
	char buf[];
};

struct bputs_body {
	unsigned long ip;
	const char *str;
};

/* Stores a print record of size (<= TRACE_BUF_SIZE) bytes of str, ending in one newline as ftrace adds it. */
int store_print(unsigned long ip, const char *str, size_t size)
{
	alignas(print_body) char body[sizeof(print_body) + TRACE_BUF_SIZE + 2];
	auto *pb = (print_body *)body;
	pb->ip = ip;
	memcpy(pb->buf, str, size);
	size_t len = size;
	if (len == 0 || pb->buf[len - 1] != '\n')
		pb->buf[len++] = '\n';
	pb->buf[len] = '\0';
	return write_builtin(TYPE_PRINT, body, sizeof(print_body) + len + 1) ? (int)size : 0;
}

} // namespace

namespace trace_internal {

bool is_print_type(unsigned short type)
{
	return type == TYPE_PRINT || type == TYPE_BPUTS;
}

bool print_parts(const u8 *data, size_t len, unsigned long *ip, std::string *func, std::string *text)
{
	const auto *ent = (const trace_entry *)data;
	if (len < sizeof(trace_entry) + sizeof(unsigned long))
		return false;
	const u8 *body = data + sizeof(trace_entry);
	size_t body_len = len - sizeof(trace_entry);
	memcpy(ip, body, sizeof(*ip));
	if (ent->type == TYPE_PRINT) {
		const char *buf = (const char *)body + offsetof(print_body, buf);
		text->assign(buf, strnlen(buf, body_len - offsetof(print_body, buf)));
	} else if (ent->type == TYPE_BPUTS && body_len >= sizeof(bputs_body)) {
		bputs_body b;
		memcpy(&b, body, sizeof(b));
		text->assign(b.str ? b.str : "");
	} else {
		return false;
	}
	/* As ftrace's seq_print_ip_sym without the sym-offset option. */
	char sym[KSYM_NAME_LEN] = "0";
	if (*ip && !(kallsyms_lookup(*ip, NULL, NULL, NULL, sym) && sym[0]))
		scnprintf(sym, sizeof(sym), "0x%08lx", *ip);
	func->assign(sym);
	return true;
}

} // namespace trace_internal

/* Whether the ring keeps records: the tracefs tracing_on switch. */
int tracing_is_on(void)
{
	return trace_internal::tracing_on() ? 1 : 0;
}
EXPORT_SYMBOL_GPL(tracing_is_on);

/* Copies size bytes of str into a print record (a newline added when missing); size, or 0 when not stored. */
int __trace_puts(unsigned long ip, const char *str, int size)
{
	if (!str || size < 0 || (size_t)size > TRACE_BUF_SIZE)
		return 0;
	return store_print(ip, str, (size_t)size);
}
EXPORT_SYMBOL_GPL(__trace_puts);

/* Records only the address of a constant string; 1 when stored, else 0. */
int __trace_bputs(unsigned long ip, const char *str)
{
	if (!str)
		return 0;
	bputs_body b{ip, str};
	return write_builtin(TYPE_BPUTS, &b, sizeof(b)) ? 1 : 0;
}
EXPORT_SYMBOL_GPL(__trace_bputs);

/* Formats into a TRACE_BUF_SIZE buffer (longer texts cut) and stores it as print record; its length or 0. */
int __trace_printk(unsigned long ip, const char *fmt, ...)
{
	if (!tracing_is_on())
		return 0;
	char buf[TRACE_BUF_SIZE];
	va_list args;
	va_start(args, fmt);
	int n = vscnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	/* Unlike trace_puts, the text is stored as formatted: no newline added. */
	size_t len = sizeof(print_body) + n + 1;
	alignas(print_body) char body[sizeof(print_body) + TRACE_BUF_SIZE];
	auto *pb = (print_body *)body;
	pb->ip = ip;
	memcpy(pb->buf, buf, n + 1);
	return write_builtin(TYPE_PRINT, body, len) ? n : 0;
}
EXPORT_SYMBOL_GPL(__trace_printk);
