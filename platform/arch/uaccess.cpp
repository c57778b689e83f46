// User-space copies: user memory is what tools and tests registered with
// sim::user_map(); everything else faults, like an unmapped user page.
#include <mutex>
#include <vector>

#include <linux/export.h>
#include <linux/uaccess.h>
#include <linux/slab.h>
#include <sim/uaccess.h>

namespace {

struct user_range {
	uintptr_t start;
	uintptr_t end;
};

// Registered ranges: few at a time, so a vector scanned under a mutex.
struct user_space {
	std::mutex lock;
	std::vector<user_range> ranges;
	std::atomic<unsigned> fail_next{0};
	std::atomic<unsigned long> faults{0};
};

user_space &uspace()
{
	static user_space *s = new user_space;
	return *s;
}

// Consumes one injected fault, if any is pending.
bool inject_fault()
{
	auto &s = uspace();
	unsigned n = s.fail_next.load();
	while (n) {
		if (s.fail_next.compare_exchange_weak(n, n - 1))
			return true;
	}
	return false;
}

// How many bytes from @addr on (at most @len) lie in user memory, walking
// across adjacent or overlapping ranges.
size_t user_span(uintptr_t addr, size_t len)
{
	auto &s = uspace();
	std::lock_guard<std::mutex> g(s.lock);
	uintptr_t pos = addr;
	uintptr_t want = addr + len < addr ? UINTPTR_MAX : addr + len;
	bool grew = true;
	while (pos < want && grew) {
		grew = false;
		for (const auto &r : s.ranges) {
			if (r.start <= pos && pos < r.end) {
				pos = r.end;
				grew = true;
			}
		}
	}
	return pos >= want ? len : pos - addr;
}

// Bytes of a user access that can be performed; counts a fault otherwise.
size_t user_access(const void *uptr, size_t len)
{
	if (!len)
		return 0;
	if (inject_fault()) {
		uspace().faults++;
		return 0;
	}
	size_t ok = user_span((uintptr_t)uptr, len);
	if (ok < len)
		uspace().faults++;
	return ok;
}

} // namespace

namespace sim {

void user_map(const void *ptr, size_t len)
{
	auto &s = uspace();
	std::lock_guard<std::mutex> g(s.lock);
	uintptr_t start = (uintptr_t)ptr;
	s.ranges.push_back({start, start + len});
}

void user_unmap(const void *ptr)
{
	auto &s = uspace();
	std::lock_guard<std::mutex> g(s.lock);
	for (auto it = s.ranges.end(); it != s.ranges.begin();) {
		--it;
		if (it->start == (uintptr_t)ptr) {
			s.ranges.erase(it);
			return;
		}
	}
}

void user_fault_next(unsigned n)
{
	uspace().fail_next = n;
}

unsigned long user_faults()
{
	return uspace().faults;
}

} // namespace sim

bool __access_ok(const void __user *addr, unsigned long size)
{
	if (!size)
		return true;
	return user_span((uintptr_t)addr, size) == size;
}

unsigned long copy_to_user(void __user *to, const void *from, unsigned long n)
{
	size_t ok = user_access(to, n);
	if (ok)
		memcpy(to, from, ok);
	return n - ok;
}

unsigned long copy_from_user(void *to, const void __user *from, unsigned long n)
{
	size_t ok = user_access(from, n);
	if (ok)
		memcpy(to, from, ok);
	if (ok < n)
		memset((char *)to + ok, 0, n - ok);
	return n - ok;
}

unsigned long clear_user(void __user *to, unsigned long n)
{
	size_t ok = user_access(to, n);
	if (ok)
		memset(to, 0, ok);
	return n - ok;
}

// Like the kernel's: stops at the first NUL or after @count bytes, and
// faults only when the bytes it needs are not user memory.
long strncpy_from_user(char *dst, const char __user *src, long count)
{
	if (count <= 0)
		return 0;
	if (inject_fault()) {
		uspace().faults++;
		return -EFAULT;
	}
	size_t avail = user_span((uintptr_t)src, (size_t)count);
	for (size_t i = 0; i < avail; i++) {
		dst[i] = src[i];
		if (!src[i])
			return (long)i;
	}
	if (avail == (size_t)count)
		return count;
	uspace().faults++;
	return -EFAULT;
}

long strnlen_user(const char __user *str, long n)
{
	if (n <= 0)
		return 0;
	if (inject_fault()) {
		uspace().faults++;
		return 0;
	}
	size_t avail = user_span((uintptr_t)str, (size_t)n);
	for (size_t i = 0; i < avail; i++) {
		if (!str[i])
			return (long)i + 1;
	}
	if (avail == (size_t)n)
		return n + 1;
	uspace().faults++;
	return 0;
}

void *memdup_user(const void __user *src, size_t len)
{
	void *p = kmalloc(len, GFP_KERNEL);
	if (!p)
		return ERR_PTR(-ENOMEM);
	if (copy_from_user(p, src, len)) {
		kfree(p);
		return ERR_PTR(-EFAULT);
	}
	return p;
}

void *memdup_user_nul(const void __user *src, size_t len)
{
	char *p = (char *)kmalloc(len + 1, GFP_KERNEL);
	if (!p)
		return ERR_PTR(-ENOMEM);
	if (copy_from_user(p, src, len)) {
		kfree(p);
		return ERR_PTR(-EFAULT);
	}
	p[len] = '\0';
	return p;
}

EXPORT_SYMBOL(__access_ok);
EXPORT_SYMBOL(copy_to_user);
EXPORT_SYMBOL(copy_from_user);
EXPORT_SYMBOL(clear_user);
EXPORT_SYMBOL(strncpy_from_user);
EXPORT_SYMBOL(strnlen_user);
EXPORT_SYMBOL(memdup_user);
EXPORT_SYMBOL(memdup_user_nul);
