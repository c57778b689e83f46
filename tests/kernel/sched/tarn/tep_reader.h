// libtraceevent, the tracing tools' own reader, over our tracefs texts and
// records. Kept apart from the kernel headers: both define struct trace_seq.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct tep_handle;

namespace tep_reader {

struct field {
	std::string name;
	int offset;
	int size;
};

class reader {
public:
	reader();
	~reader();
	reader(const reader &) = delete;
	reader &operator=(const reader &) = delete;

	// Parses one events/<system>/<event>/format text; 0 or libtraceevent's error.
	int parse(const std::string &format, const std::string &system);
	// The parsed event's own fields (common_* left out), in order; empty when unknown.
	std::vector<field> fields(const std::string &system, const std::string &event) const;
	// Prints a raw record (common header first) the way the tools show its info.
	std::string print(const std::vector<uint8_t> &raw, int cpu) const;

private:
	struct tep_handle *tep_;
};

} // namespace tep_reader
