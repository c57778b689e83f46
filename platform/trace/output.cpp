// SPDX-License-Identifier: GPL-2.0
/*
 * Trace text: trace_seq, and the `trace` file in ftrace's layout (nop
 * tracer, irq-info columns, time in seconds with microseconds).
 */
#include <memory>
#include <linux/kernel.h>
#include <linux/export.h>
#include <linux/trace_events.h>
#include <linux/trace_seq.h>

#include "trace_internal.h"

// Builds trace text at two levels: bounded appends to a trace_seq, and whole strings for the trace
// file. The appends share the full flag: once a piece does not fit, later ones do nothing, so the
// buffer keeps an unbroken prefix of the output. trace_file_text writes the header, then turns
// each record of a snapshot into one line; for events, record_line prepares a fresh trace_seq and
// lets the event's output function fill it.
void trace_seq_vprintf(struct trace_seq *s, const char *fmt, va_list args)
{
	if (s->full)
		return;
	// Room counts the terminating NUL, so the longest text accepted is room - 1 characters.
	size_t room = sizeof(s->buffer) - s->len;
	va_list copy;
	// Formatting consumes a va_list, so a copy is used and the caller's args stay usable.
	va_copy(copy, args);
	int n = vsnprintf(s->buffer + s->len, room, fmt, copy);
	va_end(copy);
	if (n < 0 || (size_t)n >= room) {
		/* Dropped whole, as the kernel's seq_buf does. */
		s->buffer[s->len] = '\0';
		s->full = 1;
		return;
	}
	s->len += n;
}
EXPORT_SYMBOL_GPL(trace_seq_vprintf);

void trace_seq_printf(struct trace_seq *s, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	trace_seq_vprintf(s, fmt, args);
	va_end(args);
}
EXPORT_SYMBOL_GPL(trace_seq_printf);

void __trace_seq_printf_event(struct trace_seq *s, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	trace_seq_vprintf(s, fmt, args);
	va_end(args);
}
EXPORT_SYMBOL_GPL(__trace_seq_printf_event);

void trace_seq_puts(struct trace_seq *s, const char *str)
{
	// Going through "%s" keeps percent signs in str literal and makes the string fit whole or not
	// at all.
	trace_seq_printf(s, "%s", str);
}
EXPORT_SYMBOL_GPL(trace_seq_puts);

void trace_seq_putc(struct trace_seq *s, unsigned char c)
{
	if (s->full)
		return;
	// Needs space for the character and the NUL after it.
	if (s->len + 1 >= sizeof(s->buffer)) {
		s->full = 1;
		return;
	}
	s->buffer[s->len++] = (char)c;
	s->buffer[s->len] = '\0';
}
EXPORT_SYMBOL_GPL(trace_seq_putc);

namespace trace_internal {
namespace {

/* The irq-info columns: irqs-off, need-resched, hardirq/softirq, preempt depth. */
void lat_fmt(std::string &out, const trace_entry *ent)
{
	bool nmi = ent->flags & TRACE_FLAG_NMI;
	bool hardirq = ent->flags & TRACE_FLAG_HARDIRQ;
	bool softirq = ent->flags & TRACE_FLAG_SOFTIRQ;
	char irqs_off = (ent->flags & TRACE_FLAG_IRQS_OFF) ? 'd' :
			(ent->flags & TRACE_FLAG_IRQS_NOSUPPORT) ? 'X' : '.';
	char need_resched;
	// Both bits are tested together, since having the two set has its own letter.
	switch (ent->flags & (TRACE_FLAG_NEED_RESCHED | TRACE_FLAG_PREEMPT_RESCHED)) {
	case TRACE_FLAG_NEED_RESCHED | TRACE_FLAG_PREEMPT_RESCHED: need_resched = 'N'; break;
	case TRACE_FLAG_NEED_RESCHED: need_resched = 'n'; break;
	case TRACE_FLAG_PREEMPT_RESCHED: need_resched = 'p'; break;
	default: need_resched = '.'; break;
	}
	char hardsoft = (nmi && hardirq) ? 'Z' : nmi ? 'z' : (hardirq && softirq) ? 'H' :
			hardirq ? 'h' : softirq ? 's' : '.';
	char buf[16];
	// The depth is in hex and zero shows as a dot: irqs off in a hardirq at depth 1 gives "d.h1",
	// depth 10 ends in "a".
	if (ent->preempt_count)
		scnprintf(buf, sizeof(buf), "%c%c%c%x", irqs_off, need_resched, hardsoft, ent->preempt_count);
	else
		scnprintf(buf, sizeof(buf), "%c%c%c.", irqs_off, need_resched, hardsoft);
	out += buf;
}

void trace_header(std::string &out)
{
	u64 entries, written;
	buffer_counts(&entries, &written);
	char buf[128];
	out += "# tracer: nop\n#\n";
	scnprintf(buf, sizeof(buf), "# entries-in-buffer/entries-written: %llu/%llu   #P:%u\n",
		  (unsigned long long)entries, (unsigned long long)written, ctx_online_cpus());
	out += buf;
	out += "#\n";
	/* The column legend of the irq-info layout without TGIDs. */
	const std::string pad(28, ' ');
	// The 29 characters before the legend match the width of "%16s-%-5d [%03d] " in
	// trace_file_text, so the arrows stand over the flag columns.
	out += "#" + pad + "  _-----=> irqs-off\n";
	out += "#" + pad + " / _----=> need-resched\n";
	out += "#" + pad + "| / _---=> hardirq/softirq\n";
	out += "#" + pad + "|| / _--=> preempt-depth\n";
	out += "#" + pad + "||| /     delay\n";
	out += "#           TASK-PID   CPU#  ||||    TIMESTAMP  FUNCTION\n";
	out += "#              | |       |   ||||       |         |\n";
}

} // namespace

std::string record_line(const event *ev, const u8 *data, size_t len)
{
	auto seq = std::make_unique<trace_seq>();
	trace_seq_init(seq.get());
	/*
	 * Zeroes after the record: a %s of a character array the emitter left
	 * unterminated stops there instead of running off the record.
	 */
	std::vector<u8> padded(len + 64, 0);
	memcpy(padded.data(), data, len);
	ev->call->output(seq.get(), ev->call, padded.data());
	std::string line(seq->buffer, seq->len);
	if (!line.empty() && line.back() == '\n')
		line.pop_back();
	return line;
}

std::string trace_file_text()
{
	std::string out;
	trace_header(out);
	// The snapshot holds copies, so output functions run with no ring lock held.
	for (const record &rec : snapshot()) {
		const auto *ent = (const trace_entry *)rec.data.data();
		// The 17th byte stays zero and terminates a name that fills all 16.
		char comm[17] = {};
		memcpy(comm, rec.comm, 16);
		const char *shown = ent->pid == 0 ? "<idle>" : comm[0] ? comm : "<...>";
		// Nanoseconds to microseconds, then split at a million: 5000042000 becomes 5000042 and
		// prints as 5.000042.
		u64 usecs = rec.ts / 1000;
		char buf[96];
		scnprintf(buf, sizeof(buf), "%16s-%-5d [%03d] ", shown, ent->pid, rec.cpu);
		out += buf;
		lat_fmt(out, ent);
		scnprintf(buf, sizeof(buf), " %5lu.%06lu: ", (unsigned long)(usecs / 1000000),
			  (unsigned long)(usecs % 1000000));
		out += buf;
		const event *ev = event_by_id(ent->type);
		unsigned long ip;
		std::string func, text;
		// Print records are tried first because their text is decoded here, not by an event's
		// output function; one that print_parts rejects falls through to the lookup result.
		if (is_print_type(ent->type) && print_parts(rec.data.data(), rec.data.size(), &ip, &func, &text)) {
			if (!text.empty() && text.back() == '\n')
				text.pop_back();
			out += func + ": " + text;
		} else if (ev) {
			out += record_line(ev, rec.data.data(), rec.data.size());
		} else {
			scnprintf(buf, sizeof(buf), "Unknown type %d", ent->type);
			out += buf;
		}
		// The branches above strip one trailing newline from the text, so this one ends the line
		// without leaving a blank one.
		out += '\n';
	}
	return out;
}

} // namespace trace_internal
