// printk with the record hooks: records per second with no hook (the
// baseline), with a snapshot-style log-buffer hook (copies every record into
// a ring, as the snapshot log does), and with the auto-comment capture
// behind it; and the time to replay a full 128 KiB log buffer when the
// log-buffer hook is installed. Hooks cannot be removed, so the cases run in
// this order in one process. The ratios to the baseline are printed.
#include <benchmark/benchmark.h>
#include <linux/kernel.h>
#include <linux/printk.h>
#include <linux/dov_debug_built.h>
#include <sim/boot.h>
#include <sim/printk.h>
#include <chrono>
#include <cstdio>

namespace {

/* The snapshot log's work per record: a copy into its own ring. */
char snap_ring[1 << 16];
size_t snap_pos;
void snapshot_hook(const char *text, size_t size, int type)
{
	if (type != 1)
		return;
	if (snap_pos + size > sizeof(snap_ring))
		snap_pos = 0;
	memcpy(snap_ring + snap_pos, text, size);
	snap_pos += size;
}


/* Host time per record of the no-hook case, for the ratio counters. */
double no_hook_ns;

template <class F> double ns_per_op(benchmark::State &state, F body)
{
	auto t0 = std::chrono::steady_clock::now();
	for (auto _ : state)
		body();
	auto t1 = std::chrono::steady_clock::now();
	return state.iterations() ? std::chrono::duration<double, std::nano>(t1 - t0).count() / state.iterations() : 0;
}

void set_ratio(benchmark::State &state, double ns)
{
	if (no_hook_ns > 0)
		state.counters["x_no_hook"] = ns / no_hook_ns;
}

void BM_printk_no_hook(benchmark::State &state)
{
	sim::set_console(false);
	int i = 0;
	no_hook_ns = ns_per_op(state, [&] { printk(KERN_INFO "bench: record %d value %s\n", i++, "ok"); });
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_printk_no_hook);

void BM_printk_snapshot_hook(benchmark::State &state)
{
	register_hook_logbuf(snapshot_hook);
	int i = 0;
	set_ratio(state, ns_per_op(state, [&] { printk(KERN_INFO "bench: record %d value %s\n", i++, "ok"); }));
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_printk_snapshot_hook);

/* Class records through the capture (the area of a booted node; slots fill, then drop). */
void BM_printk_auto_comment_hook(benchmark::State &state)
{
	static bool booted;
	if (!booted) {
		sim::boot_config cfg;
		cfg.load_modules = false;
		sim::boot(cfg);
		sim::module_modprobe("dov_debug");
		register_hook_logbuf(snapshot_hook);
		booted = true;
	}
	int i = 0;
	set_ratio(state, ns_per_op(state, [&] { printk(KERN_SOH "J" "bench: record %d value %s\n", i++, "ok"); }));
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_printk_auto_comment_hook);

/* Installing the hook replays every record of a full 128 KiB buffer. */
void BM_replay_full_buffer(benchmark::State &state)
{
	sim::log_clear();
	for (int i = 0; i < 4000; i++)
		printk(KERN_INFO "bench: filler record %d with some text to fill the ring\n", i);
	size_t records = sim::log_records().size();
	for (auto _ : state)
		register_hook_logbuf(snapshot_hook);
	state.counters["records"] = records;
	state.SetItemsProcessed(state.iterations() * records);
}
BENCHMARK(BM_replay_full_buffer)->Unit(benchmark::kMicrosecond);

} // namespace
