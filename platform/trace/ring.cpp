// SPDX-License-Identifier: GPL-2.0
/*
 * The trace ring: one overwriting byte ring per CPU, as the kernel's ring
 * buffer in overwrite mode (the oldest records make room for new ones).
 *
 * A record is assembled in a per-thread slot (reserve), then copied into
 * its CPU's ring under that ring's lock (commit), so an event emitted while
 * another is being assembled (a probe that traces) nests instead of
 * deadlocking; like the kernel's four recursion contexts, nesting deeper
 * than four drops the record.
 */
#include <array>
#include <atomic>
#include <mutex>
#include <linux/kernel.h>
#include <linux/export.h>
#include <linux/cpumask.h>
#include <linux/spinlock.h>
#include <linux/trace_events.h>

#include "trace_internal.h"

namespace trace_internal {
namespace {

/* Largest record, as the kernel's one-page ring buffer data limit. */
constexpr size_t MAX_EVENT = 4072;
constexpr int NEST_MAX = 4;
constexpr size_t RING_BYTES = 1 << 20; /* per CPU */
constexpr u32 PAD_FLAG = 0x80000000u;

/* Header of a record in the ring, followed by the event data padded to 8 bytes. */
struct slot_hdr {
	u32 len;      /* whole slot; PAD_FLAG marks the filler before a wrap */
	u32 data_len;
	u64 ts;
	u64 seq;
	char comm[16];
};
static_assert(sizeof(slot_hdr) % 8 == 0);

/*
 * A ring's lock: taken by its CPU's writers for a few copies, and by readers
 * for a snapshot, so a writer spins instead of paying a host mutex's two
 * atomic operations and, when contended, a system call.
 */
struct ring_lock {
	std::atomic<bool> held{false};

	void lock()
	{
		while (held.exchange(true, std::memory_order_acquire))
			while (held.load(std::memory_order_relaxed))
				__sim_cpu_relax();
	}
	void unlock() { held.store(false, std::memory_order_release); }
};

struct cpu_ring {
	ring_lock lock;
	std::vector<u8> buf; /* allocated on the first record */
	u64 head = 0;        /* byte positions, only growing; offset = pos % RING_BYTES */
	u64 tail = 0;
	u64 entries = 0;
	u64 overrun = 0;
};

struct rings {
	std::array<cpu_ring, NR_CPUS> cpu;
	std::atomic<u64> next_seq{1};
	std::atomic<bool> on{true};
};

rings &the_rings()
{
	static rings *r = new rings;
	return *r;
}

struct nest_slots {
	int depth = 0;
	alignas(8) u8 slot[NEST_MAX][MAX_EVENT];
};

thread_local nest_slots nest;

/* Drops the oldest slot. Called with the ring's lock held. */
void evict_one_locked(cpu_ring &r)
{
	slot_hdr h;
	memcpy(&h, &r.buf[r.head % RING_BYTES], sizeof(h.len));
	if (!(h.len & PAD_FLAG)) {
		r.entries--;
		r.overrun++;
	}
	r.head += h.len & ~PAD_FLAG;
}

/* Claims n contiguous bytes at the tail, evicting as needed. Called with the lock held. */
u8 *claim_locked(cpu_ring &r, size_t n)
{
	size_t off = r.tail % RING_BYTES;
	if (off + n > RING_BYTES) {
		u32 pad = (u32)(RING_BYTES - off);
		while (r.tail + pad - r.head > RING_BYTES)
			evict_one_locked(r);
		u32 marker = pad | PAD_FLAG;
		memcpy(&r.buf[off], &marker, sizeof(marker));
		r.tail += pad;
		off = 0;
	}
	while (r.tail + n - r.head > RING_BYTES)
		evict_one_locked(r);
	r.tail += n;
	return &r.buf[off];
}

void ring_write(int cpu, u64 ts, const char comm[16], const void *data, size_t len)
{
	rings &all = the_rings();
	if (cpu < 0 || cpu >= NR_CPUS)
		cpu = 0;
	cpu_ring &r = all.cpu[cpu];
	size_t n = sizeof(slot_hdr) + ALIGN(len, (size_t)8);
	slot_hdr h{(u32)n, (u32)len, ts, 0, {}};
	memcpy(h.comm, comm, sizeof(h.comm));
	std::lock_guard guard(r.lock);
	if (r.buf.empty())
		r.buf.resize(RING_BYTES);
	/* The sequence is taken under the ring lock so one CPU's records stay in sequence order. */
	h.seq = all.next_seq.fetch_add(1, std::memory_order_relaxed);
	u8 *p = claim_locked(r, n);
	memcpy(p, &h, sizeof(h));
	memcpy(p + sizeof(h), data, len);
	r.entries++;
}

} // namespace

std::vector<record> snapshot()
{
	rings &all = the_rings();
	std::vector<record> out;
	for (int cpu = 0; cpu < NR_CPUS; cpu++) {
		cpu_ring &r = all.cpu[cpu];
		std::lock_guard guard(r.lock);
		for (u64 pos = r.head; pos < r.tail;) {
			const u8 *p = &r.buf[pos % RING_BYTES];
			slot_hdr h;
			memcpy(&h, p, sizeof(h.len));
			if (h.len & PAD_FLAG) {
				pos += h.len & ~PAD_FLAG;
				continue;
			}
			memcpy(&h, p, sizeof(h));
			record rec{h.ts, h.seq, cpu, {}, std::vector<u8>(p + sizeof(h), p + sizeof(h) + h.data_len)};
			memcpy(rec.comm, h.comm, sizeof(rec.comm));
			out.push_back(std::move(rec));
			pos += h.len;
		}
	}
	std::stable_sort(out.begin(), out.end(), [](const record &a, const record &b) {
		return a.ts != b.ts ? a.ts < b.ts : a.seq < b.seq;
	});
	return out;
}

void clear_buffers()
{
	rings &all = the_rings();
	for (cpu_ring &r : all.cpu) {
		std::lock_guard guard(r.lock);
		r.head = r.tail = 0;
		r.entries = r.overrun = 0;
	}
}

void buffer_counts(u64 *entries, u64 *written)
{
	rings &all = the_rings();
	*entries = *written = 0;
	for (cpu_ring &r : all.cpu) {
		std::lock_guard guard(r.lock);
		*entries += r.entries;
		*written += r.entries + r.overrun;
	}
}

void set_tracing_on(bool on)
{
	the_rings().on.store(on, std::memory_order_relaxed);
}

bool tracing_on()
{
	return the_rings().on.load(std::memory_order_relaxed);
}

bool write_builtin(unsigned short type, const void *body, size_t len)
{
	size_t total = sizeof(trace_entry) + len;
	if (!tracing_on() || total > MAX_EVENT || nest.depth >= NEST_MAX)
		return false;
	u8 *p = nest.slot[nest.depth++];
	trace_entry ent{type, ctx_flags(), ctx_preempt_count(), ctx_pid()};
	memcpy(p, &ent, sizeof(ent));
	memcpy(p + sizeof(ent), body, len);
	char comm[16];
	ctx_comm(comm);
	ring_write(ctx_cpu(), ctx_clock(), comm, p, total);
	nest.depth--;
	return true;
}

} // namespace trace_internal

using namespace trace_internal;

void *trace_event_buffer_reserve(struct trace_event_buffer *fbuffer, struct trace_event_call *call,
				 unsigned long len)
{
	fbuffer->entry = nullptr;
	if (!tracing_on() || len > MAX_EVENT || len < sizeof(trace_entry) || nest.depth >= NEST_MAX)
		return nullptr;
	fbuffer->call = call;
	fbuffer->len = len;
	fbuffer->slot = nest.depth++;
	auto *ent = (trace_entry *)nest.slot[fbuffer->slot];
	memset(ent, 0, len);
	ent->type = (unsigned short)call->event.type;
	ent->flags = ctx_flags();
	ent->preempt_count = ctx_preempt_count();
	ent->pid = ctx_pid();
	fbuffer->entry = ent;
	return ent;
}
EXPORT_SYMBOL_GPL(trace_event_buffer_reserve);

void trace_event_buffer_commit(struct trace_event_buffer *fbuffer)
{
	if (!fbuffer->entry)
		return;
	char comm[16];
	ctx_comm(comm);
	ring_write(ctx_cpu(), ctx_clock(), comm, fbuffer->entry, fbuffer->len);
	nest.depth--;
	fbuffer->entry = nullptr;
}
EXPORT_SYMBOL_GPL(trace_event_buffer_commit);
