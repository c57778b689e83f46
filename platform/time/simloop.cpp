// SPDX-License-Identifier: GPL-2.0
/*
 * The simulation loop's queue: a min-heap of entries by (virtual time,
 * queue order), run one at a time.
 */
#include <condition_variable>
#include <mutex>
#include <vector>
#include "simloop.h"
#include "../locking/context.h"
#include "../work/sched_core.h"
#include <linux/kernel.h>
#include <linux/printk.h>

namespace {

// Holds pointers to entries owned by their callers, and each queued entry carries its own heap
// position, so it can be unlinked without a search. requeue and the remove functions change the
// heap under the lock. run_one takes the root out, publishes it as running, and calls it with the
// lock released, so a callback may queue or remove entries, itself included. Threads waiting for
// an entry to finish sleep on the condition variable until run_one clears the running marks.
struct evq_state {
	std::mutex lock;
	std::condition_variable done; /* the running entry finished */
	std::vector<sim_event *> heap;
	u64 seq = 0;
	const sim_event *running = nullptr;
	const sim_ctx *running_on = nullptr;
};

evq_state &evq()
{
	static auto *q = new evq_state;
	return *q;
}

bool before(const sim_event *a, const sim_event *b)
{
	// Equal times fall back to seq, so entries due together run in the order they were queued.
	return a->when < b->when || (a->when == b->when && a->seq < b->seq);
}

void place(evq_state &q, size_t i, sim_event *ev)
{
	q.heap[i] = ev;
	// Slots count from 1, which leaves 0 to mean "not queued".
	ev->slot = (u32)(i + 1);
}

void sift_up(evq_state &q, size_t i)
{
	sim_event *ev = q.heap[i];
	while (i) {
		size_t parent = (i - 1) / 2;
		if (!before(ev, q.heap[parent]))
			break;
		place(q, i, q.heap[parent]);
		i = parent;
	}
	place(q, i, ev);
}

void sift_down(evq_state &q, size_t i)
{
	size_t n = q.heap.size();
	sim_event *ev = q.heap[i];
	for (;;) {
		size_t child = 2 * i + 1;
		if (child >= n)
			break;
		if (child + 1 < n && before(q.heap[child + 1], q.heap[child]))
			child++;
		if (!before(q.heap[child], ev))
			break;
		place(q, i, q.heap[child]);
		i = child;
	}
	place(q, i, ev);
}

/* True when ev sits in the heap (a stale or uninitialised slot is not trusted). */
bool queued_locked(evq_state &q, const sim_event *ev)
{
	return ev->slot && ev->slot <= q.heap.size() && q.heap[ev->slot - 1] == ev;
}

void unlink_locked(evq_state &q, sim_event *ev)
{
	size_t i = ev->slot - 1;
	sim_event *last = q.heap.back();
	q.heap.pop_back();
	ev->slot = 0;
	if (last == ev)
		return;
	// The last entry fills the hole, and may come from another subtree, so it can need to move
	// either way. With times 1, 10, 2, 11, 12, 3, removing 11 puts 3 below 10, and it must rise.
	place(q, i, last);
	if (i && before(last, q.heap[(i - 1) / 2]))
		sift_up(q, i);
	else
		sift_down(q, i);
}

} // namespace

namespace simloop {

bool requeue(struct sim_event *ev, u64 when)
{
	evq_state &q = evq();
	bool was;
	{
		std::lock_guard<std::mutex> g(q.lock);
		was = queued_locked(q, ev);
		if (was)
			unlink_locked(q, ev);
		// The sort keys change only while ev is outside the heap; changing them in place would
		// break the heap order.
		ev->when = when;
		ev->seq = ++q.seq;
		q.heap.push_back(ev);
		sift_up(q, q.heap.size() - 1);
	}
	sched_note_queued();
	return was;
}

bool remove(struct sim_event *ev)
{
	evq_state &q = evq();
	std::lock_guard<std::mutex> g(q.lock);
	if (!queued_locked(q, ev)) {
		ev->slot = 0;
		return false;
	}
	unlink_locked(q, ev);
	return true;
}

int try_remove_not_running(struct sim_event *ev)
{
	evq_state &q = evq();
	std::lock_guard<std::mutex> g(q.lock);
	// Tested before the queue, so an entry that re-queued itself while running gives -1 and stays
	// queued.
	if (q.running == ev)
		return -1;
	if (!queued_locked(q, ev)) {
		ev->slot = 0;
		return 0;
	}
	unlink_locked(q, ev);
	return 1;
}

bool is_running(const struct sim_event *ev)
{
	evq_state &q = evq();
	std::lock_guard<std::mutex> g(q.lock);
	return q.running == ev;
}

void wait_not_running(const struct sim_event *ev)
{
	evq_state &q = evq();
	std::unique_lock<std::mutex> l(q.lock);
	// The thread running the callback would sleep here forever, since only its own return clears
	// the mark.
	if (q.running == ev && q.running_on == &cur_ctx()) {
		l.unlock();
		sim_die("a callback waits for itself to finish (%ps)", (void *)ev->run);
	}
	q.done.wait(l, [&] { return q.running != ev; });
}

u64 next_when()
{
	evq_state &q = evq();
	std::lock_guard<std::mutex> g(q.lock);
	return q.heap.empty() ? U64_MAX : q.heap[0]->when;
}

u64 next_when_of(int cpu, void (*run)(struct sim_event *, u64))
{
	evq_state &q = evq();
	std::lock_guard<std::mutex> g(q.lock);
	u64 best = U64_MAX;
	for (const sim_event *ev : q.heap)
		if (ev->cpu == cpu && ev->run == run && ev->when < best)
			best = ev->when;
	return best;
}

bool run_one(u64 limit)
{
	evq_state &q = evq();
	sim_event *ev;
	void (*run)(struct sim_event *, u64);
	u64 seq;
	{
		std::lock_guard<std::mutex> g(q.lock);
		if (q.heap.empty() || q.heap[0]->when > limit)
			return false;
		ev = q.heap[0];
		unlink_locked(q, ev);
		// Copied under the lock because the callback may re-queue ev, which gives it a new seq, or
		// free it; ev is not read after the call.
		seq = ev->seq;
		run = ev->run;
		q.running = ev;
		q.running_on = &cur_ctx();
		simclock::set_at_least(ev->when);
	}
	run(ev, seq);
	{
		std::lock_guard<std::mutex> g(q.lock);
		q.running = nullptr;
		q.running_on = nullptr;
	}
	// Waiters may be watching different entries, so all of them wake and recheck.
	q.done.notify_all();
	return true;
}

} // namespace simloop
