// SPDX-License-Identifier: GPL-2.0
/*
 * Fake device register windows: CPU-side register accesses (asm/io.h) and
 * device barriers (asm/barrier.h) recorded in one ordered log, device-side
 * hooks, and the window registry in the physical-address arena.
 *
 * Lock order: log_lock is a leaf. Hooks run with no lock held, so a hook may
 * touch registers, raise interrupts or queue timers.
 */
#include <deque>
#include <mutex>
#include <linux/kernel.h>
#include <linux/export.h>
#include <asm/io.h>
#include <sim/phys.h>

#include "../mm/phys_arena.h"

namespace {

/* Bound on the kept log: the latest accesses, enough for any golden log. */
constexpr size_t LOG_MAX = 1 << 20;

// One log for all windows, so accesses to different devices and the barriers between them keep
// their relative order. The lock guards both entries and next_seq. Numbering starts at 1, which
// lets 0 mean "nothing logged yet".
struct access_log {
	std::mutex lock;
	std::deque<sim::mmio_access> entries;
	u64 next_seq = 1;
};

access_log &the_log()
{
	// Allocated once and never freed, so accesses made while static objects are being destroyed
	// still find a live log.
	static access_log *l = new access_log;
	return *l;
}

// The caller's seq is ignored. Numbering and queueing happen under one lock hold, so entries stay
// in ascending seq order; when the log is full the oldest entry makes room.
void append(sim::mmio_access a)
{
	access_log &l = the_log();
	std::lock_guard guard(l.lock);
	a.seq = l.next_seq++;
	if (l.entries.size() == LOG_MAX)
		l.entries.pop_front();
	l.entries.push_back(a);
}

// The last number handed out, used as a mark: entries logged later have a greater seq.
u64 current_seq()
{
	access_log &l = the_log();
	std::lock_guard guard(l.lock);
	return l.next_seq - 1;
}

// Atomic so that a concurrent store of the same width is not seen half done. Relaxed gives no
// ordering; callers add their own fences. Any width other than 1, 2 or 4 is taken as 8.
u64 mem_load(const u8 *p, unsigned width)
{
	switch (width) {
	case 1: return __atomic_load_n(p, __ATOMIC_RELAXED);
	case 2: return __atomic_load_n((const u16 *)p, __ATOMIC_RELAXED);
	case 4: return __atomic_load_n((const u32 *)p, __ATOMIC_RELAXED);
	default: return __atomic_load_n((const u64 *)p, __ATOMIC_RELAXED);
	}
}

// Only the low bytes are kept: storing 0x1234 with width 1 leaves 0x34.
void mem_store(u8 *p, unsigned width, u64 v)
{
	switch (width) {
	case 1: __atomic_store_n(p, (u8)v, __ATOMIC_RELAXED); break;
	case 2: __atomic_store_n((u16 *)p, (u16)v, __ATOMIC_RELAXED); break;
	case 4: __atomic_store_n((u32 *)p, (u32)v, __ATOMIC_RELAXED); break;
	default: __atomic_store_n((u64 *)p, v, __ATOMIC_RELAXED); break;
	}
}

/* An access a device would fault on is a kernel bug: it dies loudly. */
[[noreturn]] void bad_access(const sim::mmio_window *w, u32 offset, unsigned width, const char *why)
{
	pr_emerg("mmio: %s %u-byte access at +%#x of window %s (size %#zx)\n", why, width, offset,
		 w->name().c_str(), w->size());
	BUG();
	__builtin_unreachable();
}

/* Window holding addr, with the access checked for bounds and alignment. */
sim::mmio_window *window_of(const volatile void *addr, unsigned width, u32 *offset)
{
	// Null means the address belongs to no register window, and the caller then treats it as plain
	// memory. *offset is set only for a window.
	phys_arena::region r;
	if (!phys_arena::find_host((const void *)addr, &r) || !r.mmio)
		return nullptr;
	size_t off = (const u8 *)addr - r.host;
	*offset = (u32)off;
	// Compared with the room left rather than by adding, so nothing can overflow: in a 0x100-byte
	// window, 4 bytes at 0xfe have only 2 left and die.
	if (width > r.size - off)
		bad_access(r.mmio, (u32)off, width, "out-of-window");
	// Widths are powers of two, so width - 1 masks the misaligned bits: 4 bytes at offset 6 give 6
	// & 3 = 2, an error.
	if (off & (width - 1))
		bad_access(r.mmio, (u32)off, width, "unaligned");
	return r.mmio;
}

} // namespace

namespace sim {

// Takes ownership of mem, which the destructor passes to free(), so it must come from the malloc
// family. Starting since_seq_ at the current number keeps barriers logged before the window
// existed out of its log.
mmio_window::mmio_window(std::string name, phys_addr_t base, size_t size, u8 *mem)
	: name_(std::move(name)), base_(base), size_(size), mem_(mem), since_seq_(current_seq())
{
}

mmio_window::~mmio_window()
{
	free(mem_);
}

// Device-side access: no hook is run and nothing is logged, so a hook can use load() and store()
// on its own window without calling itself. The offset is tested first so that size_ - offset
// cannot wrap.
u64 mmio_window::load(u32 offset, unsigned width) const
{
	if (offset >= size_ || width > size_ - offset)
		bad_access(this, offset, width, "device-side out-of-window");
	return mem_load(mem_ + offset, width);
}

void mmio_window::store(u32 offset, unsigned width, u64 value)
{
	if (offset >= size_ || width > size_ - offset)
		bad_access(this, offset, width, "device-side out-of-window");
	mem_store(mem_ + offset, width, value);
}

// A write hook replaces the store to backing memory. If the register should read back what was
// written, the hook must call store() itself. An empty function restores the plain store.
void mmio_window::set_write_hook(write_hook fn)
{
	write_hook_ = std::move(fn);
}

void mmio_window::set_read_hook(read_hook fn)
{
	read_hook_ = std::move(fn);
}

u64 mmio_window::cpu_read(u32 offset, unsigned width, bool relaxed)
{
	// A read hook supplies the value in place of the backing memory, and may return more bits than
	// were asked for: 0x12345 read with width 2 becomes 0x2345. Width 8 skips the mask because a
	// shift by 64 is undefined.
	u64 v = read_hook_ ? read_hook_(*this, offset, width) : mem_load(mem_ + offset, width);
	if (width < 8)
		v &= (1ULL << (width * 8)) - 1;
	// Logged after the hook, since the value is needed, so accesses the hook makes come earlier in
	// the log. cpu_write() logs first, and its hook's accesses follow.
	append(mmio_access{0, this, base_ + offset, offset, (u8)width, 'r', relaxed, v, nullptr});
	/* __iormb(): later reads stay after the device read. */
	if (!relaxed)
		std::atomic_thread_fence(std::memory_order_acquire);
	return v;
}

void mmio_window::cpu_write(u32 offset, unsigned width, u64 value, bool relaxed)
{
	/* __iowmb(): earlier stores reach memory before the device sees the write. */
	if (!relaxed)
		std::atomic_thread_fence(std::memory_order_release);
	append(mmio_access{0, this, base_ + offset, offset, (u8)width, 'w', relaxed, value, nullptr});
	if (write_hook_)
		write_hook_(*this, offset, width, value);
	else
		mem_store(mem_ + offset, width, value);
}

// Returns a copy of this window's entries since its mark. Barriers belong to no window, so every
// one after the mark is included, even if issued for another device.
std::vector<mmio_access> mmio_window::log() const
{
	access_log &l = the_log();
	std::lock_guard guard(l.lock);
	std::vector<mmio_access> out;
	for (const mmio_access &a : l.entries)
		if (a.seq > since_seq_ && (a.window == this || a.op == 'b'))
			out.push_back(a);
	return out;
}

std::string mmio_window::log_text() const
{
	std::string text;
	for (const mmio_access &a : log()) {
		text += to_string(a);
		text += '\n';
	}
	return text;
}

// Moves only this window's mark. The shared entries stay for mmio_log() and the other windows.
void mmio_window::clear_log()
{
	since_seq_ = current_seq();
}

// The value is padded to two hex digits per byte, and "r" after the width marks a relaxed access:
// a relaxed 4-byte write of 1 at 0x10 prints as "w4r +0x010 0x00000001".
std::string to_string(const mmio_access &a)
{
	char buf[96];
	if (a.op == 'b')
		std::snprintf(buf, sizeof(buf), "b %s", a.barrier);
	else
		std::snprintf(buf, sizeof(buf), "%c%u%s +0x%03x 0x%0*llx", a.op, a.width, a.relaxed ? "r" : "",
			      a.offset, 2 * a.width, (unsigned long long)a.value);
	return buf;
}

mmio_window *mmio_add(phys_addr_t base, size_t size, const char *name)
{
	if (!size)
		return nullptr;
	// aligned_alloc() wants a size that is a multiple of the alignment. The window keeps the
	// requested size, so the padding up to the page end is not part of it.
	size_t backing = PAGE_ALIGN(size);
	u8 *mem = (u8 *)aligned_alloc(PAGE_SIZE, backing);
	if (!mem)
		return nullptr;
	memset(mem, 0, backing);
	auto *w = new mmio_window(name ? name : "mmio", base, size, mem);
	// Nonzero means the arena refused the range. Deleting the window also frees mem, so a separate
	// free() here would be a double free.
	if (phys_arena::add(base, size, mem, false, w)) {
		delete w;
		return nullptr;
	}
	return w;
}

// Order matters: the range leaves the arena first so new lookups miss it, then the log entries
// pointing at the window go, and only then is it deleted. The caller must make sure no access is
// still running in it.
void mmio_remove(mmio_window *w)
{
	phys_arena::region r;
	bool owned;
	if (!w || !phys_arena::remove(w->base(), &r, &owned))
		return;
	{
		access_log &l = the_log();
		std::lock_guard guard(l.lock);
		std::erase_if(l.entries, [w](const mmio_access &a) { return a.window == w; });
	}
	delete w;
}

std::vector<mmio_access> mmio_log()
{
	access_log &l = the_log();
	std::lock_guard guard(l.lock);
	return {l.entries.begin(), l.entries.end()};
}

// next_seq is not reset: the windows' marks would then lie above the new numbers and hide fresh
// entries from their logs.
void mmio_log_clear()
{
	access_log &l = the_log();
	std::lock_guard guard(l.lock);
	l.entries.clear();
}

} // namespace sim

// Memory outside any window is read directly and not logged. For a non-relaxed read the fence
// comes after the load, so later accesses cannot move ahead of it.
u64 __sim_mmio_read(const volatile void __iomem *addr, unsigned width, bool relaxed)
{
	u32 off;
	if (sim::mmio_window *w = window_of(addr, width, &off))
		return w->cpu_read(off, width, relaxed);
	u64 v = mem_load((const u8 *)addr, width);
	if (!relaxed)
		std::atomic_thread_fence(std::memory_order_acquire);
	return v;
}
EXPORT_SYMBOL(__sim_mmio_read);

// The fence comes before the store here, so earlier writes, such as a descriptor in memory, are
// visible before the write that announces them.
void __sim_mmio_write(volatile void __iomem *addr, unsigned width, u64 value, bool relaxed)
{
	u32 off;
	if (sim::mmio_window *w = window_of(addr, width, &off))
		return w->cpu_write(off, width, value, relaxed);
	if (!relaxed)
		std::atomic_thread_fence(std::memory_order_release);
	mem_store((u8 *)addr, width, value);
}
EXPORT_SYMBOL(__sim_mmio_write);

void __sim_io_barrier(const char *kind)
{
	std::atomic_thread_fence(std::memory_order_seq_cst);
	// With no window registered the barrier still orders memory but is not logged. The entry keeps
	// the kind pointer itself, so the string must outlive it; a literal does.
	if (phys_arena::have_mmio())
		append(sim::mmio_access{0, nullptr, 0, 0, 0, 'b', false, 0, kind});
}
EXPORT_SYMBOL(__sim_io_barrier);

/* arm64 __memcpy_fromio: byte reads to 8-byte alignment, 64-bit reads, trailing bytes. */
void memcpy_fromio(void *to, const volatile void __iomem *from, size_t count)
{
	// Alignment follows the I/O side. From an address ending in 6, 13 bytes go as 2 single bytes,
	// one 64-bit read and 3 single bytes. The ordinary buffer may then be misaligned, hence
	// memcpy() for each 8-byte value.
	u8 *dst = (u8 *)to;
	const volatile u8 *src = (const volatile u8 *)from;
	while (count && !IS_ALIGNED((unsigned long)src, 8)) {
		*dst++ = __raw_readb(src++);
		count--;
	}
	while (count >= 8) {
		u64 v = __raw_readq(src);
		memcpy(dst, &v, 8);
		src += 8;
		dst += 8;
		count -= 8;
	}
	while (count--)
		*dst++ = __raw_readb(src++);
}
EXPORT_SYMBOL(memcpy_fromio);

// Mirror of memcpy_fromio(): the destination is brought to 8-byte alignment, and the source is
// read through memcpy() as it may not be aligned.
void memcpy_toio(volatile void __iomem *to, const void *from, size_t count)
{
	volatile u8 *dst = (volatile u8 *)to;
	const u8 *src = (const u8 *)from;
	while (count && !IS_ALIGNED((unsigned long)dst, 8)) {
		__raw_writeb(*src++, dst++);
		count--;
	}
	while (count >= 8) {
		u64 v;
		memcpy(&v, src, 8);
		__raw_writeq(v, dst);
		src += 8;
		dst += 8;
		count -= 8;
	}
	while (count--)
		__raw_writeb(*src++, dst++);
}
EXPORT_SYMBOL(memcpy_toio);

void memset_io(volatile void __iomem *dst, int c, size_t count)
{
	volatile u8 *p = (volatile u8 *)dst;
	// Multiplying copies the byte into all eight positions: 0xab becomes 0xabababababababab. The
	// u8 cast matters for a negative c, as -1 must count as 0xff.
	u64 qc = 0x0101010101010101ULL * (u8)c;
	while (count && !IS_ALIGNED((unsigned long)p, 8)) {
		__raw_writeb((u8)c, p++);
		count--;
	}
	while (count >= 8) {
		__raw_writeq(qc, p);
		p += 8;
		count -= 8;
	}
	while (count--)
		__raw_writeb((u8)c, p++);
}
EXPORT_SYMBOL(memset_io);
