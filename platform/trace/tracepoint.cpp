// SPDX-License-Identifier: GPL-2.0
/*
 * Tracepoint registry and probe attachment (linux/tracepoint.h), as the
 * kernel's: probes sorted by priority, published as a new NULL-terminated
 * array each time, the key on while any probe is attached.
 *
 * Lock order: tracepoints_mutex is a leaf (probes are never called under it).
 */
#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>
#include <linux/bit_spinlock.h> /* __sim_cpu_relax(): the pause of a spinning CPU */
#include <linux/kernel.h>
#include <linux/export.h>
#include <linux/tracepoint.h>

std::atomic<unsigned long> __tracepoint_sync_phase{0};
std::atomic<long> __tracepoint_sync_readers[2];
EXPORT_SYMBOL(__tracepoint_sync_phase);
EXPORT_SYMBOL(__tracepoint_sync_readers);

namespace {

struct tracepoints {
	std::mutex lock;
	std::vector<struct tracepoint *> all;
	/* Every array ever published: a caller may still walk a replaced one. */
	std::vector<std::unique_ptr<tracepoint_func[]>> arrays;
	std::mutex sync_lock; /* one phase flip at a time */
};

tracepoints &tps()
{
	static tracepoints *t = new tracepoints;
	return *t;
}

std::vector<tracepoint_func> current_funcs(const struct tracepoint *tp)
{
	std::vector<tracepoint_func> v;
	for (tracepoint_func *f = tp->funcs.load(std::memory_order_relaxed); f && f->func; f++)
		v.push_back(*f);
	return v;
}

/* Publishes v as tp's probe array (NULL for none) and sets the key. Called with the lock held. */
void publish_locked(tracepoints &t, struct tracepoint *tp, const std::vector<tracepoint_func> &v)
{
	tracepoint_func *arr = nullptr;
	if (!v.empty()) {
		auto owned = std::make_unique<tracepoint_func[]>(v.size() + 1);
		std::copy(v.begin(), v.end(), owned.get());
		owned[v.size()] = tracepoint_func{nullptr, nullptr, 0};
		arr = owned.get();
		t.arrays.push_back(std::move(owned));
	}
	tp->funcs.store(arr, std::memory_order_release);
	tp->key.store(arr != nullptr, std::memory_order_release);
}

} // namespace

void tracepoint_add(struct tracepoint *tp)
{
	tracepoints &t = tps();
	std::lock_guard guard(t.lock);
	t.all.push_back(tp);
}
EXPORT_SYMBOL(tracepoint_add);

void tracepoint_remove(struct tracepoint *tp)
{
	tracepoints &t = tps();
	std::lock_guard guard(t.lock);
	std::erase(t.all, tp);
}
EXPORT_SYMBOL(tracepoint_remove);

int tracepoint_probe_register_prio(struct tracepoint *tp, void *probe, void *data, int prio)
{
	if (!tp || !probe)
		return -EINVAL;
	tracepoints &t = tps();
	std::lock_guard guard(t.lock);
	std::vector<tracepoint_func> v = current_funcs(tp);
	for (const tracepoint_func &f : v)
		if (f.func == probe && f.data == data)
			return -EEXIST;
	/* After every probe of the same or a higher priority. */
	auto pos = std::find_if(v.begin(), v.end(), [prio](const tracepoint_func &f) { return f.prio < prio; });
	v.insert(pos, tracepoint_func{probe, data, prio});
	publish_locked(t, tp, v);
	return 0;
}
EXPORT_SYMBOL_GPL(tracepoint_probe_register_prio);

int tracepoint_probe_register(struct tracepoint *tp, void *probe, void *data)
{
	return tracepoint_probe_register_prio(tp, probe, data, TRACEPOINT_DEFAULT_PRIO);
}
EXPORT_SYMBOL_GPL(tracepoint_probe_register);

int tracepoint_probe_unregister(struct tracepoint *tp, void *probe, void *data)
{
	if (!tp || !probe)
		return -EINVAL;
	tracepoints &t = tps();
	std::lock_guard guard(t.lock);
	std::vector<tracepoint_func> v = current_funcs(tp);
	auto it = std::find_if(v.begin(), v.end(),
			       [&](const tracepoint_func &f) { return f.func == probe && f.data == data; });
	if (it == v.end())
		return -ENOENT;
	v.erase(it);
	publish_locked(t, tp, v);
	return 0;
}
EXPORT_SYMBOL_GPL(tracepoint_probe_unregister);

void for_each_kernel_tracepoint(void (*fct)(struct tracepoint *tp, void *priv), void *priv)
{
	std::vector<struct tracepoint *> all;
	{
		tracepoints &t = tps();
		std::lock_guard guard(t.lock);
		all = t.all;
	}
	for (struct tracepoint *tp : all)
		fct(tp, priv);
}
EXPORT_SYMBOL_GPL(for_each_kernel_tracepoint);

void tracepoint_synchronize_unregister(void)
{
	tracepoints &t = tps();
	std::lock_guard guard(t.sync_lock);
	unsigned int old = __tracepoint_sync_phase.fetch_add(1) & 1;
	while (__tracepoint_sync_readers[old].load(std::memory_order_acquire))
		__sim_cpu_relax();
}
EXPORT_SYMBOL_GPL(tracepoint_synchronize_unregister);
