/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The event tracer seen from tests and tools (never included by system
 * code): enable events by name, read the records with their fields, and the
 * same texts tracefs serves (format files, the trace file).
 */
#include <linux/types.h>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct trace_field {
	std::string type; /* as the format file spells it before the name: "char", "__data_loc char[]" */
	std::string name; /* with the array bound for arrays: "comm[16]" */
	unsigned int offset;
	unsigned int size;
	bool is_signed;
};

struct trace_record {
	u64 seq;
	u64 ts_ns;
	int cpu;
	int pid;
	std::string comm;   /* the emitting task */
	std::string system;
	std::string event;
	int id;             /* common_type */
	std::string text;   /* the event's output: TP_printk text, without "name: " */
	std::vector<u8> raw; /* the record as tracefs readers parse it: common header, fields, dynamic data */
	/* trace-printk records (system "ftrace", event "print" or "bputs"): the caller and its symbol as the trace file shows it. */
	unsigned long ip = 0;
	std::string func;

	/* An integer field (or common_*), sign-extended when the field is signed. */
	std::optional<long long> field(const std::string &name) const;
	/* A character-array or __string field, up to its NUL. */
	std::optional<std::string> str(const std::string &name) const;
};

/* Every record in the buffers, in time order across CPUs. */
std::vector<trace_record> trace_records();
/* Only the records of one event. */
std::vector<trace_record> trace_records(const std::string &system, const std::string &event);
/* Only the trace-printk records (trace_printk, trace_puts), text without its final newline. */
std::vector<trace_record> trace_prints();
void trace_clear();

/* Enables or disables one event, or every event of system with event "*", or all with "*" "*". 0 or -ENOENT. */
int trace_enable(const std::string &system, const std::string &event, bool on);
bool trace_enabled(const std::string &system, const std::string &event);

struct trace_event_desc {
	std::string system;
	std::string name;
	int id;
	std::vector<trace_field> fields; /* the event's own, in order */
	std::string print_fmt;
};
std::vector<trace_event_desc> trace_events();

/* The events/<system>/<event>/format file text; empty for an unknown event. */
std::string trace_format(const std::string &system, const std::string &event);
/* The trace file text. */
std::string trace_text();

} // namespace sim
