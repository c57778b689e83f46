/*
 * Wraps one libtraceevent handle, which the reader owns from construction to destruction. parse()
 * teaches the handle an event's format; fields() and print() rely on that, so parsing has to come
 * first.
 */
#include "tep_reader.h"

#include <traceevent/event-parse.h>
#include <traceevent/trace-seq.h>
#include <cstring>

namespace tep_reader {

reader::reader() : tep_(tep_alloc())
{
	// Describes the recording machine to the library: 8-byte longs, 4 KiB pages, and the same byte
	// order on both sides, so values are not swapped.
	tep_set_long_size(tep_, 8);
	tep_set_page_size(tep_, 4096);
	tep_set_file_bigendian(tep_, TEP_LITTLE_ENDIAN);
	tep_set_local_bigendian(tep_, TEP_LITTLE_ENDIAN);
}

reader::~reader()
{
	tep_free(tep_);
}

int reader::parse(const std::string &format, const std::string &system)
{
	return (int)tep_parse_event(tep_, format.data(), format.size(), system.c_str());
}

std::vector<field> reader::fields(const std::string &system, const std::string &event) const
{
	std::vector<field> out;
	struct tep_event *ev = tep_find_event_by_name(tep_, system.c_str(), event.c_str());
	if (!ev)
		return out;
	for (struct tep_format_field *f = ev->format.fields; f; f = f->next)
		out.push_back({f->name, f->offset, f->size});
	return out;
}

std::string reader::print(const std::vector<uint8_t> &raw, int cpu) const
{
	// The record's data pointer is not const, so the library gets a private copy of the caller's
	// bytes.
	std::vector<uint8_t> copy(raw);
	struct tep_record rec;
	memset(&rec, 0, sizeof(rec));
	rec.data = copy.data();
	rec.size = (int)copy.size();
	rec.record_size = rec.size;
	rec.cpu = cpu;

	struct trace_seq s;
	trace_seq_init(&s);
	tep_print_event(tep_, &s, &rec, "%s", TEP_PRINT_INFO);
	trace_seq_terminate(&s);
	std::string text(s.buffer, s.len);
	trace_seq_destroy(&s);
	return text;
}

} // namespace tep_reader
