/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The physical-address arena and fake device register windows (test and
 * tool control; never included by system code).
 *
 * A physical range is backed by host memory: reserved memory by the
 * --reserved file mapping, a fixed device window or the simulated DRAM by
 * memory of their own. ioremap()/memremap()/phys_to_virt() resolve through
 * this registry. Register windows (mmio_add) are ranges whose CPU-side
 * accesses (readl/writel and friends) are logged in order, together with the
 * device barriers, and may be intercepted by hooks that play the device.
 */
#include <linux/types.h>
#include <functional>
#include <string>
#include <vector>

namespace sim {

/*
 * Registers host memory at [base, base + size). With host NULL the arena
 * provides zeroed, page-aligned backing of its own. Returns the host address,
 * or NULL when the range is empty, wraps, or overlaps a registered range.
 */
void *phys_map(phys_addr_t base, size_t size, void *host);
/* Removes the range registered at base (its own backing is released). */
void phys_unmap(phys_addr_t base);
/* Host address of [phys, phys + size) when one registered range holds it all, else NULL. */
void *phys_to_host(phys_addr_t phys, size_t size);
/* Physical address of host memory inside a registered range; false otherwise. */
bool host_to_phys(const void *host, phys_addr_t *phys);

class mmio_window;

/* One entry of the register access log. */
struct mmio_access {
	u64 seq;                    /* global order of accesses and barriers */
	const mmio_window *window;  /* NULL for a barrier */
	phys_addr_t addr;           /* physical address accessed */
	u32 offset;                 /* offset inside the window */
	u8 width;                   /* bytes: 1, 2, 4 or 8 (0 for a barrier) */
	char op;                    /* 'r' read, 'w' write, 'b' barrier */
	bool relaxed;               /* _relaxed/__raw_ form (no implied barrier) */
	u64 value;                  /* value read or written */
	const char *barrier;        /* "mb", "rmb", "wmb", "dma_rmb", "dma_wmb", "dsb(st)", "isb", ... */
};

/* "w4 +0x010 0x00000001", "r4 +0x014 0x00000000", "b wmb": one line of a golden log. */
std::string to_string(const mmio_access &a);

class mmio_window {
public:
	/*
	 * Runs on every CPU-side write instead of the plain store: the hook plays
	 * the device and updates the registers itself (store()).
	 */
	using write_hook = std::function<void(mmio_window &w, u32 offset, unsigned width, u64 value)>;
	/* Runs on every CPU-side read; its result is what the CPU reads. */
	using read_hook = std::function<u64(mmio_window &w, u32 offset, unsigned width)>;

	const std::string &name() const { return name_; }
	phys_addr_t base() const { return base_; }
	size_t size() const { return size_; }
	void *host() const { return mem_; }

	/* Device-side register access: not logged, no hooks. */
	u64 load(u32 offset, unsigned width) const;
	void store(u32 offset, unsigned width, u64 value);
	u32 reg(u32 offset) const { return (u32)load(offset, 4); }
	void set_reg(u32 offset, u32 value) { store(offset, 4, value); }

	void set_write_hook(write_hook fn);
	void set_read_hook(read_hook fn);

	/* This window's accesses and every barrier since it was added or last cleared, in order. */
	std::vector<mmio_access> log() const;
	/* log() as to_string() lines joined by '\n'. */
	std::string log_text() const;
	void clear_log();

	/* Internal: the accessors in platform/arch. */
	mmio_window(std::string name, phys_addr_t base, size_t size, u8 *mem);
	~mmio_window();
	u64 cpu_read(u32 offset, unsigned width, bool relaxed);
	void cpu_write(u32 offset, unsigned width, u64 value, bool relaxed);

private:
	std::string name_;
	phys_addr_t base_;
	size_t size_;
	u8 *mem_;
	u64 since_seq_ = 0;
	write_hook write_hook_;
	read_hook read_hook_;
};

/*
 * Adds a register window of size bytes at base, zero-filled. NULL when the
 * range overlaps a registered one. The window lives until mmio_remove().
 */
mmio_window *mmio_add(phys_addr_t base, size_t size, const char *name);
void mmio_remove(mmio_window *w);
/* The whole log (every window and barrier), in order; bounded to the latest entries. */
std::vector<mmio_access> mmio_log();
void mmio_log_clear();

} // namespace sim
