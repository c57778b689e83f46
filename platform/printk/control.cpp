// SPDX-License-Identifier: GPL-2.0
/* The record store as tests and tools see it. */
#include "printk_internal.h"
#include <sim/printk.h>

namespace {

// Copies the record ring into plain C++ values and renders them as text. log_records() walks the
// ring under the logbuf lock, and dmesg_text() formats that copy once the lock is dropped. The
// other functions forward to the console and log buffer code.
sim::log_record to_record(const struct printk_log *msg, u64 seq)
{
	return {
		.seq = seq,
		.ts_nsec = msg->ts_nsec,
		.level = msg->level,
		.cls = msg->class_flag ? (char)('A' + msg->class_idx) : '\0',
		.text = std::string(log_text(msg), msg->text_len),
	};
}

} // namespace

namespace sim {

std::vector<log_record> log_records()
{
	std::vector<log_record> out;
	unsigned long flags;

	logbuf_lock_irqsave(flags);
	struct printk_ring r = printk_ring_locked();
	out.reserve(r.next_seq - r.first_seq);
	u32 idx = r.first_idx;
	for (u64 seq = r.first_seq; seq < r.next_seq; seq++) {
		const struct printk_log *msg = log_from_idx_locked(idx);
		out.push_back(to_record(msg, seq));
		idx = log_next_locked(idx);
	}
	logbuf_unlock_irqrestore(flags);
	return out;
}

/* Like dmesg: the time of the record in front of each of its lines. */
std::string dmesg_text()
{
	std::string out;

	for (const log_record &rec : log_records()) {
		char ts[32];
		u64 sec = rec.ts_nsec;
		// do_div() leaves the quotient in sec and returns the remainder: 1234567890 ns gives 1 and
		// 234567890, printed as 1.234567.
		unsigned long rem_nsec = do_div(sec, 1000000000);

		snprintf(ts, sizeof(ts), "[%5lu.%06lu] ", (unsigned long)sec, rem_nsec / 1000);
		size_t pos = 0;
		// The body runs at least once, so an empty record still gets a stamped line; "a\n" gives
		// two, the second blank.
		do {
			size_t nl = rec.text.find('\n', pos);
			size_t end = nl == std::string::npos ? rec.text.size() : nl;
			out += ts;
			out.append(rec.text, pos, end - pos);
			out += '\n';
			pos = nl == std::string::npos ? std::string::npos : nl + 1;
		} while (pos != std::string::npos);
	}
	return out;
}

void set_console(bool on)
{
	console_set_enabled(on);
}

void log_clear()
{
	log_discard_all();
}

void set_log_buf_len(u64 size)
{
	log_buf_len_update(size);
	setup_log_buf(0);
}

} // namespace sim
