// SPDX-License-Identifier: GPL-2.0
/* The tracer's control interface for tests and tools (sim/trace.h). */
#include <linux/kernel.h>
#include <linux/trace_events.h>
#include <sim/trace.h>

#include "trace_internal.h"

using namespace trace_internal;

namespace {

// Turns the tracer's raw records into self-contained sim::trace_record values and passes control
// requests on to the event registry. trace_records takes a snapshot and make_record decodes each
// header and text, while the raw bytes are kept. Typed access comes later: field and str look up
// the layout by the record's event ID and read those bytes, so they find nothing once that event
// is removed from the registry.
std::string field_name(const field &f)
{
	size_t bracket = f.type.find('[');
	if (f.type.starts_with("__data_loc") || bracket == std::string::npos)
		return f.name;
	// An array bound moves from the type to the name: type "char[16]" with name "comm" gives
	// "comm[16]", and field_type gives "char". A __data_loc type keeps its brackets.
	return f.name + f.type.substr(bracket);
}

std::string field_type(const field &f)
{
	size_t bracket = f.type.find('[');
	if (f.type.starts_with("__data_loc") || bracket == std::string::npos)
		return f.type;
	return f.type.substr(0, bracket);
}

const field *record_field(const sim::trace_record &rec, const std::string &name)
{
	const event *ev = event_by_id(rec.id);
	if (!ev)
		return nullptr;
	const field *f = find_field(ev, name);
	// This bounds check covers the field's own bytes for both field and str, which copy from raw
	// without testing the offset again.
	if (!f || f->offset < 0 || f->size <= 0 || (size_t)f->offset + f->size > rec.raw.size())
		return nullptr;
	return f;
}

sim::trace_record make_record(const record &r)
{
	sim::trace_record out{};
	// The data must begin with a full trace_entry header, whose type selects the decoding below.
	const auto *ent = (const trace_entry *)r.data.data();
	out.seq = r.seq;
	out.ts_ns = r.ts;
	out.cpu = r.cpu;
	out.pid = ent->pid;
	out.comm.assign(r.comm, strnlen(r.comm, sizeof(r.comm)));
	out.id = ent->type;
	out.raw = r.data;
	std::string func, text;
	// A record that is neither a readable print nor a registered event keeps its system, event and
	// text empty.
	if (is_print_type(ent->type) && print_parts(r.data.data(), r.data.size(), &out.ip, &func, &text)) {
		out.system = "ftrace";
		out.event = ent->type == TYPE_PRINT ? "print" : "bputs";
		out.func = func;
		if (!text.empty() && text.back() == '\n')
			text.pop_back();
		out.text = text;
	} else if (const event *ev = event_by_id(ent->type)) {
		out.system = ev->system;
		out.event = ev->call->name;
		std::string line = record_line(ev, r.data.data(), r.data.size());
		std::string prefix = out.event + ": ";
		// The event name is already in out.event, so a leading "name: " is cut from the text.
		out.text = line.starts_with(prefix) ? line.substr(prefix.size()) : line;
	}
	return out;
}

} // namespace

namespace sim {

std::optional<long long> trace_record::field(const std::string &name) const
{
	const trace_internal::field *f = record_field(*this, name);
	// Arrays and values wider than 8 bytes do not fit the integer result.
	if (!f || f->type.find('[') != std::string::npos || f->size > 8)
		return std::nullopt;
	u64 v = 0;
	memcpy(&v, raw.data() + f->offset, f->size);
	// Sign-extends narrow values: a signed one-byte 0xff has bit 7 set, so the upper 56 bits are
	// filled and the result is -1. Size 8 is excluded because a shift by 64 is undefined.
	if (f->is_signed && f->size < 8 && (v >> (f->size * 8 - 1)) & 1)
		v |= ~0ULL << (f->size * 8);
	return (long long)v;
}

std::optional<std::string> trace_record::str(const std::string &name) const
{
	const trace_internal::field *f = record_field(*this, name);
	if (!f)
		return std::nullopt;
	const char *base = (const char *)raw.data();
	if (f->type.starts_with("__data_loc")) {
		u32 loc;
		memcpy(&loc, base + f->offset, sizeof(loc));
		// The low half is the offset from the start of the record and the high half the length:
		// 0x00050020 means 5 bytes at offset 32. This target lies outside the field itself, so it
		// needs its own bounds check.
		size_t off = loc & 0xffff, len = loc >> 16;
		if (off + len > raw.size())
			return std::nullopt;
		return std::string(base + off, strnlen(base + off, len));
	}
	if (f->type.find('[') == std::string::npos)
		return std::nullopt;
	// The length is capped at the field size, so an array filled without a terminator is still
	// read correctly.
	return std::string(base + f->offset, strnlen(base + f->offset, f->size));
}

std::vector<trace_record> trace_records()
{
	std::vector<trace_record> out;
	for (const record &r : snapshot())
		out.push_back(make_record(r));
	return out;
}

std::vector<trace_record> trace_records(const std::string &system, const std::string &event)
{
	std::vector<trace_record> out;
	for (trace_record &r : trace_records())
		if (r.system == system && r.event == event)
			out.push_back(std::move(r));
	return out;
}

std::vector<trace_record> trace_prints()
{
	std::vector<trace_record> out;
	for (trace_record &r : trace_records())
		if (is_print_type((unsigned short)r.id))
			out.push_back(std::move(r));
	return out;
}

void trace_clear()
{
	clear_buffers();
}

// "*" matches any system or any event name. The first failure ends the loop, and events already
// switched stay switched. An event already in the wanted state counts as a match, and -ENOENT
// means nothing matched.
int trace_enable(const std::string &system, const std::string &event, bool on)
{
	bool any = false;
	for (trace_internal::event *ev : all_events()) {
		if ((system != "*" && ev->system != system) || (event != "*" && event != ev->call->name))
			continue;
		any = true;
		if (int ret = set_enabled(ev, on))
			return ret;
	}
	return any ? 0 : -ENOENT;
}

bool trace_enabled(const std::string &system, const std::string &event)
{
	// Names are compared exactly here; "*" is no wildcard as it is in trace_enable.
	const trace_internal::event *ev = find_event(system, event);
	return ev && is_enabled(ev);
}

std::vector<trace_event_desc> trace_events()
{
	std::vector<trace_event_desc> out;
	for (const trace_internal::event *ev : all_events()) {
		trace_event_desc d{ev->system, ev->call->name, ev->call->event.type, {}, ev->call->print_fmt};
		// Only the event's own fields are listed; the common header fields are left out, though
		// field can still read them by name.
		for (const trace_internal::field &f : ev->fields)
			d.fields.push_back(trace_field{field_type(f), field_name(f), (unsigned)f.offset,
						       (unsigned)f.size, f.is_signed != 0});
		out.push_back(std::move(d));
	}
	return out;
}

std::string trace_format(const std::string &system, const std::string &event)
{
	const trace_internal::event *ev = find_event(system, event);
	return ev ? format_text(ev) : std::string();
}

std::string trace_text()
{
	return trace_file_text();
}

} // namespace sim
