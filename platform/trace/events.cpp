// SPDX-License-Identifier: GPL-2.0
/*
 * The registry of trace events: IDs, field descriptions, enabling (the
 * event's recorder attached to its tracepoint, as the kernel's event
 * enable does) and the tracefs format text.
 */
#include <memory>
#include <mutex>
#include <linux/kernel.h>
#include <linux/export.h>
#include <linux/trace_events.h>

#include "trace_internal.h"

namespace trace_internal {
namespace {

/* IDs of registered events start after the tracer's built-in record types. */
constexpr int FIRST_EVENT_ID = 100;

// Owns the registered events and links each one to its trace_event_call through call->priv. Adding
// an event lets define_fields fill the field list through trace_define_field, then assigns the ID,
// publishes the event in the registry and creates its tracefs entry. Removal goes the other way,
// with the probe detached before the event is destroyed. The lock guards the list, the ID counter
// and the enabled flags; unique_ptr keeps event addresses stable while the vector grows.
struct registry {
	std::mutex lock; /* events_lock */
	std::vector<std::unique_ptr<event>> events;
	int next_id = FIRST_EVENT_ID;
};

registry &reg()
{
	static registry *r = new registry;
	return *r;
}

void emit_field(std::string &out, const field &f)
{
	char line[256];
	/* "char comm[16]" is stored as type "char[16]" and shown with the bound after the name. */
	size_t bracket = f.type.find('[');
	// A __data_loc type is printed whole, since its brackets belong to the type.
	if (f.type.starts_with("__data_loc"))
		bracket = std::string::npos;
	if (bracket == std::string::npos)
		scnprintf(line, sizeof(line), "\tfield:%s %s;\toffset:%u;\tsize:%u;\tsigned:%d;\n",
			  f.type.c_str(), f.name.c_str(), f.offset, f.size, !!f.is_signed);
	else
		scnprintf(line, sizeof(line), "\tfield:%.*s %s%s;\toffset:%u;\tsize:%u;\tsigned:%d;\n",
			  (int)bracket, f.type.c_str(), f.name.c_str(), f.type.c_str() + bracket, f.offset,
			  f.size, !!f.is_signed);
	out += line;
}

} // namespace

const std::vector<field> &common_fields()
{
	static const std::vector<field> *fields = new std::vector<field>{
		{"unsigned short", "common_type", offsetof(trace_entry, type), sizeof(unsigned short), 0, FILTER_OTHER},
		{"unsigned char", "common_flags", offsetof(trace_entry, flags), sizeof(unsigned char), 0, FILTER_OTHER},
		{"unsigned char", "common_preempt_count", offsetof(trace_entry, preempt_count), sizeof(unsigned char), 0, FILTER_OTHER},
		{"int", "common_pid", offsetof(trace_entry, pid), sizeof(int), 1, FILTER_OTHER},
	};
	return *fields;
}

// The list is a copy, but the pointers still belong to the registry and dangle once
// trace_remove_event_call destroys their event.
std::vector<event *> all_events()
{
	registry &r = reg();
	std::lock_guard guard(r.lock);
	std::vector<event *> v;
	for (auto &e : r.events)
		v.push_back(e.get());
	return v;
}

event *find_event(const std::string &system, const std::string &name)
{
	registry &r = reg();
	std::lock_guard guard(r.lock);
	for (auto &e : r.events)
		if (e->system == system && name == e->call->name)
			return e.get();
	return nullptr;
}

event *event_by_id(int id)
{
	registry &r = reg();
	std::lock_guard guard(r.lock);
	for (auto &e : r.events)
		if (e->call->event.type == id)
			return e.get();
	return nullptr;
}

int set_enabled(event *ev, bool on)
{
	registry &r = reg();
	std::lock_guard guard(r.lock);
	// Repeating a request succeeds without touching the tracepoint, so a probe is never registered
	// twice through here.
	if (ev->enabled == on)
		return 0;
	struct trace_event_call *call = ev->call;
	// Probe and call identify the registration together, so unregistering must pass the same pair.
	int ret = on ? tracepoint_probe_register(call->tp, call->klass->probe, call)
		     : tracepoint_probe_unregister(call->tp, call->klass->probe, call);
	// The flag follows the tracepoint only on success; after an error it keeps its old value and
	// the call can be repeated.
	if (!ret)
		ev->enabled = on;
	return ret;
}

bool is_enabled(const event *ev)
{
	registry &r = reg();
	std::lock_guard guard(r.lock);
	return ev->enabled;
}

/* The kernel's format file: header, common fields, a blank line, the event's fields, print fmt. */
std::string format_text(const event *ev)
{
	std::string out;
	char line[256];
	scnprintf(line, sizeof(line), "name: %s\nID: %d\nformat:\n", ev->call->name, ev->call->event.type);
	out += line;
	for (const field &f : common_fields())
		emit_field(out, f);
	out += '\n';
	for (const field &f : ev->fields)
		emit_field(out, f);
	out += "\nprint fmt: ";
	// Appended directly rather than through line, so a long print format is not cut at 256 bytes.
	out += ev->call->print_fmt;
	out += '\n';
	return out;
}

const field *find_field(const event *ev, const std::string &name)
{
	// The event's own fields are searched first and win over a common field of the same name.
	for (const field &f : ev->fields)
		if (f.name == name)
			return &f;
	for (const field &f : common_fields())
		if (f.name == name)
			return &f;
	return nullptr;
}

} // namespace trace_internal

using namespace trace_internal;

int trace_define_field(struct trace_event_call *call, const char *type, const char *name,
		       int offset, int size, int is_signed, int filter_type)
{
	event *ev = (event *)call->priv;
	// priv is set only while an event is being added or is registered; outside that time there is
	// no field list to extend.
	if (!ev || !type || !name)
		return -EINVAL;
	ev->fields.push_back(field{type, name, offset, size, is_signed, filter_type});
	return 0;
}
EXPORT_SYMBOL_GPL(trace_define_field);

/* Registers an event: an ID, its fields (define_fields runs once, here) and its tracefs directory. */
int trace_add_event_call(struct trace_event_call *call)
{
	auto ev = std::make_unique<event>();
	ev->call = call;
	ev->system = call->klass->system;
	// Must be set before define_fields runs, because trace_define_field finds the event through
	// it.
	call->priv = ev.get();
	int ret = call->klass->define_fields ? call->klass->define_fields(call) : 0;
	if (ret) {
		// The unregistered event is freed on return, so the pointer to it is cleared. No ID has
		// been used up yet.
		call->priv = nullptr;
		return ret;
	}
	event *e = ev.get();
	{
		registry &r = reg();
		std::lock_guard guard(r.lock);
		// IDs count up from 100 and are not reused after removal, so an old record cannot be
		// decoded as a newer event.
		call->event.type = r.next_id++;
		r.events.push_back(std::move(ev));
	}
	// Runs after the lock is released, so it may use the lookups above, which take the same
	// non-recursive mutex.
	tracefs_add_event(e);
	return 0;
}
EXPORT_SYMBOL_GPL(trace_add_event_call);

int trace_remove_event_call(struct trace_event_call *call)
{
	event *ev = (event *)call->priv;
	if (!ev)
		return -ENOENT;
	// Takes the registry lock itself, so it has to come before the guard below.
	set_enabled(ev, false);
	// Waits for probes already in progress, which could otherwise still be using the event when it
	// is destroyed.
	tracepoint_synchronize_unregister();
	tracefs_remove_event(ev);
	registry &r = reg();
	std::lock_guard guard(r.lock);
	// Destroys the event, so ev must not be followed from here on. Clearing priv makes a second
	// removal return -ENOENT.
	std::erase_if(r.events, [ev](const std::unique_ptr<event> &e) { return e.get() == ev; });
	call->priv = nullptr;
	return 0;
}
EXPORT_SYMBOL_GPL(trace_remove_event_call);
