// User memory for the copy functions of <linux/uaccess.h>.
#pragma once
#include <cstddef>

namespace sim {

// Marks host memory [ptr, ptr + len) as user memory until user_unmap(ptr).
// Ranges may overlap; each map is undone by one unmap of the same start.
void user_map(const void *ptr, size_t len);
void user_unmap(const void *ptr);

// The next n user accesses (each copy, get_user, put_user, clear_user or
// strncpy_from_user call counts one) fault as if the memory were not there.
void user_fault_next(unsigned n);

// Counts user accesses that faulted, injected or not.
unsigned long user_faults();

// A user buffer for the life of the object.
struct user_region {
	user_region(const void *ptr, size_t len) : ptr_(ptr) { user_map(ptr, len); }
	~user_region() { user_unmap(ptr_); }
	user_region(const user_region &) = delete;
	user_region &operator=(const user_region &) = delete;

private:
	const void *ptr_;
};

} // namespace sim
