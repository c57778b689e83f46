/*
 * Boots the simulated machine, loads snapk and checks what the dbg_snapshot writers and the text
 * hooks leave in its memory region. Records are read as raw bytes at literal offsets, so a shift
 * in the layout shows up as a failure. A typical test saves a ring's index, triggers an event,
 * then decodes the entry at the saved index. The region pointer is null until load_snapk has run,
 * so that call has to precede every access to the region. Pmsg builds on the same fixture and
 * feeds the user-space log through its device node.
 */
#include <gtest/gtest.h>
#include <linux/kernel.h>
#include <linux/debug-snapshot.h>
#include <linux/hrtimer.h>
#include <linux/interrupt.h>
#include <linux/platform_device.h>
#include <linux/sched.h>
#include <linux/sched/clock.h>
#include <linux/fs.h>
#include <linux/smp.h>
#include <linux/timer.h>
#include <linux/workqueue.h>
#include <sim/boot.h>
#include <sim/cpu.h>
#include <sim/irq.h>
#include <sim/machine.h>
#include <sim/nodes.h>
#include <sim/phys.h>
#include <sim/sched.h>
#include <sim/printk.h>
#include <sim/time.h>
#include <cstring>
#include <functional>
#include <string>
#include "debug/dbg_snapshot.h"

namespace {

/* snapk's region as the dump tools see it. */
constexpr phys_addr_t REGION = 0xb0100000;
constexpr size_t REGION_SIZE = 0x500000;
// Byte offsets from the start of the region: the rings, their index counters, the item table and
// the per-log items.
constexpr unsigned long LOG = 0x100000, LOG_MISC = 0x600, ITEMS = 0x200, LOG_ITEMS = 0x400;
constexpr unsigned long PMSG_TEXT = 0x40000, KLOG_TEXT = 0x1000;

// Boots with modules held back, so each test decides when snapk appears and can look at the state
// before it.
class Snapshot : public ::testing::Test {
protected:
	void SetUp() override
	{
		sim::boot_config cfg;
		cfg.load_modules = false;
		ASSERT_EQ(sim::boot(cfg), 0);
	}

	void load_snapk()
	{
		ASSERT_EQ(sim::module_modprobe("snapk"), 0);
		region = (u8 *)sim::phys_to_host(REGION, REGION_SIZE);
		ASSERT_NE(region, nullptr);
		// Set only once the snapshot driver's deferred probe has run, so this shows that loading
		// snapk was enough to trigger it.
		ASSERT_NE(orig_snapk_base, nullptr);
		sim::quiesce();
	}

	// Returns a reference because tests also write through it, to clear enable words and reset
	// counters.
	u32 &word(unsigned long off) { return *(u32 *)(region + off); }
	// Counts records and is not reduced to the ring size; entry() does that. With 4096 entries,
	// record 4097 sits in slot 1.
	u32 index(dss::ring_id r, int cpu) { return word(LOG_MISC + dss::rings[r].index + 4 * cpu); }
	/* Entry i of cpu's ring r. */
	u8 *entry(dss::ring_id r, int cpu, u32 i)
	{
		const dss::ring_layout &l = dss::rings[r];
		return region + LOG + l.base + cpu * l.cpu_stride + (i % l.entries) * l.entry;
	}
	template <typename T> static T at(const u8 *e, unsigned long off)
	{
		// Copied rather than cast, so any offset works whatever its alignment.
		T v;
		memcpy(&v, e + off, sizeof(v));
		return v;
	}

	/* The text snapk's hook kept of one type (1 kernel log, 2 pmsg), oldest first. */
	std::string kept_text(unsigned long off)
	{
		// The buffer starts with a 32-byte header: capacity at +4 and a 64-bit write position at
		// +8.
		u32 size = word(off + 4);
		u64 head;
		memcpy(&head, region + off + 8, 8);
		const char *data = (const char *)region + off + 32;
		std::string s;
		// The position keeps growing past the capacity, and only the last size bytes survive. With
		// size 100 and head 250, bytes 150 to 249 are read, from data[50] round to data[49].
		u64 start = head > size ? head - size : 0;
		for (u64 i = start; i < head; i++)
			s += data[i % size];
		return s;
	}

	static bool logged(const std::string &needle)
	{
		for (const sim::log_record &r : sim::log_records())
			if (r.text.find(needle) != std::string::npos)
				return true;
		return false;
	}

	u8 *region = nullptr;
};

TEST_F(Snapshot, probe_waits_for_snapk_then_replays_the_log_into_its_hook)
{
	/* Deferred: nothing taken from the region, the writers return at once. */
	EXPECT_EQ(orig_snapk_base, nullptr);
	EXPECT_EQ(ref_hook_func, nullptr);
	dbg_snapshot_task(0, current);
	dbg_snapshot_irq(1, nullptr, nullptr, 0, DSS_FLAG_IN);
	EXPECT_EQ(pram_hook_pmsg((char *)"x", 1), -ENOMEM);

	load_snapk();
	EXPECT_TRUE(logged("dbg_snapshot_built_probe successful."));
	EXPECT_TRUE(logged("ramoops: debug-snapshot: pmsg logger buffer alloc success"));
	EXPECT_NE(orig_snapk_log_misc, nullptr);
	EXPECT_EQ(orig_snapk_log, region + LOG);
	/* Records stored before the hook reached it by the replay. */
	EXPECT_NE(kept_text(KLOG_TEXT).find("Booting Linux"), std::string::npos);
	/* And later ones as they are stored. */
	pr_info("after the snapshot hook\n");
	EXPECT_NE(kept_text(KLOG_TEXT).find("after the snapshot hook"), std::string::npos);
}

// One writer under test: call makes a single record and check decodes its own fields. The index
// step and the time stamp at offset 0 are common to all and checked in the loop.
struct writer_row {
	dss::ring_id ring;
	std::function<void()> call;
	std::function<void(const u8 *e)> check;
};

TEST_F(Snapshot, each_writer_fills_its_entry_at_the_fixed_layout)
{
	load_snapk();
	// The cpuidle record keeps the address of this name, not its text, as its check shows.
	static char state_name[] = "c2";
	// Distinct bytes show how the lock word is split: little-endian, 0x11 and 0x22 land in single
	// bytes and 0x4433 in the half word after them.
	static int lock_word = 0x44332211;
	// Passed by pointer, but the record holds the value found there.
	static s64 base_time = 123456789;
	struct task_struct *t = current;
	const int cpu = 5;
	writer_row rows[] = {
		{dss::TASK, [&] { dbg_snapshot_task(cpu, t); },
		 [&](const u8 *e) {
			 EXPECT_EQ(at<u64>(e, 8), (u64)(uintptr_t)t);
			 // Compares 15 bytes, the longest name comm can hold besides its terminator.
			 EXPECT_EQ(memcmp(e + 16, t->comm, 15), 0);
			 EXPECT_EQ(at<u32>(e, 32), (u32)t->pid);
		 }},
		{dss::WORK, [&] { dbg_snapshot_work((void *)0x1111, t, (void *)0x2222, DSS_FLAG_IN); },
		 [&](const u8 *e) {
			 EXPECT_EQ(at<u64>(e, 8), 0x1111u);
			 EXPECT_EQ(at<u64>(e, 16), 0x2222u);
			 EXPECT_EQ(memcmp(e + 24, t->comm, 15), 0);
			 EXPECT_EQ(at<u32>(e, 40), 1u);
		 }},
		{dss::CPUIDLE, [&] { dbg_snapshot_cpuidle(state_name, 2, 350, DSS_FLAG_OUT); },
		 [&](const u8 *e) {
			 EXPECT_EQ(at<u64>(e, 8), (u64)(uintptr_t)state_name);
			 EXPECT_EQ(at<u32>(e, 16), 2u);
			 EXPECT_EQ(at<u32>(e, 20), num_online_cpus());
			 EXPECT_EQ(at<u32>(e, 24), 350u);
			 EXPECT_EQ(at<u32>(e, 28), 3u);
		 }},
		{dss::IRQ, [&] { dbg_snapshot_irq(77, (void *)0x3333, (void *)0x4444, sched_clock() - 500, DSS_FLAG_OUT); },
		 [&](const u8 *e) {
			 EXPECT_EQ(at<u32>(e, 8), 77u);
			 EXPECT_EQ(at<u64>(e, 16), 0x3333u);
			 EXPECT_EQ(at<u64>(e, 24), 0x4444u);
			 // The writer stores elapsed time, not the start it was given. An exact 500 needs the
			 // simulated clock to stand still between the argument and the record, as does the
			 // time stamp check in the loop.
			 EXPECT_EQ(at<u64>(e, 32), 500u);
			 EXPECT_EQ(at<u32>(e, 40), 3u);
		 }},
		{dss::SPINLOCK, [&] { dbg_snapshot_spinlock(&lock_word, DSS_FLAG_IN); },
		 [&](const u8 *e) {
			 EXPECT_EQ(at<u64>(e, 8), (u64)jiffies);
			 EXPECT_EQ(at<u64>(e, 16), (u64)(uintptr_t)&lock_word);
			 EXPECT_EQ(e[24], 0x11);
			 EXPECT_EQ(e[25], 0x22);
			 EXPECT_EQ(at<u16>(e, 26), 0x4433);
			 EXPECT_EQ(at<u32>(e, 28), 1u);
			 EXPECT_NE(at<u64>(e, 32), 0u);
		 }},
		{dss::HRTIMER, [&] { dbg_snapshot_hrtimer((void *)0x5555, &base_time, (void *)0x6666, DSS_FLAG_IN); },
		 [&](const u8 *e) {
			 EXPECT_EQ(at<u64>(e, 8), 123456789u);
			 EXPECT_EQ(at<u64>(e, 16), 0x5555u);
			 EXPECT_EQ(at<u64>(e, 24), 0x6666u);
			 EXPECT_EQ(at<u32>(e, 32), 1u);
		 }},
	};
	sim::advance(1000000);
	for (writer_row &r : rows) {
		// Most writers take no CPU argument and record for the current one, so the scope must be
		// entered before the call.
		sim::cpu_scope on(cpu);
		// Read before the call: the old index names the slot about to be written.
		u32 i = index(r.ring, cpu);
		r.call();
		EXPECT_EQ(index(r.ring, cpu), i + 1) << r.ring;
		const u8 *e = entry(r.ring, cpu, i);
		EXPECT_EQ(at<u64>(e, 0), sched_clock()) << r.ring;
		r.check(e);
	}
}

TEST_F(Snapshot, rings_wrap_at_their_size)
{
	load_snapk();
	struct {
		dss::ring_id ring;
		// Written out instead of taken from dss::rings, so a changed ring size there makes the
		// test fail.
		u32 size;
		void (*call)(u64 i);
		unsigned long field; /* where the call's i lands */
	} rows[] = {
		{dss::IRQ, 4096, [](u64 i) { dbg_snapshot_irq((int)i, nullptr, nullptr, 0, DSS_FLAG_IN); }, 8},
		{dss::WORK, 1024, [](u64 i) { dbg_snapshot_work(nullptr, current, (void *)i, DSS_FLAG_IN); }, 16},
		{dss::HRTIMER, 1024, [](u64 i) {
			 s64 now = 0;
			 dbg_snapshot_hrtimer((void *)i, &now, nullptr, DSS_FLAG_IN);
		 }, 16},
	};
	const int cpu = 6;
	sim::cpu_scope on(cpu);
	for (auto &r : rows) {
		// From zero, call i fills slot i - 1. For the interrupt ring, 4097 calls leave 4097 in
		// slot 0, 2 in slot 1 and 4096 in slot 4095.
		word(LOG_MISC + dss::rings[r.ring].index + 4 * cpu) = 0;
		for (u64 i = 1; i <= r.size + 1; i++)
			r.call(i);
		/* Record size + 1 overwrote the first; the second is still record 2. */
		EXPECT_EQ(at<u32>(entry(r.ring, cpu, 0), r.field), r.size + 1) << r.ring;
		EXPECT_EQ(at<u32>(entry(r.ring, cpu, 1), r.field), 2u) << r.ring;
		EXPECT_EQ(at<u32>(entry(r.ring, cpu, r.size - 1), r.field), r.size) << r.ring;
	}
}

TEST_F(Snapshot, enable_words_stop_one_ring_or_all)
{
	load_snapk();
	const int cpu = 3;
	sim::cpu_scope on(cpu);
	auto record_all = [] {
		s64 now = 0;
		dbg_snapshot_irq(1, nullptr, nullptr, 0, DSS_FLAG_IN);
		dbg_snapshot_work(nullptr, current, nullptr, DSS_FLAG_IN);
		dbg_snapshot_hrtimer(nullptr, &now, nullptr, DSS_FLAG_IN);
	};
	struct {
		const char *what;
		// Log items are 40 bytes apart with the enable word at +0x20, so the interrupt log's is
		// 0x400 + 160 + 0x20 = 0x4c0. The last two rows switch off a whole group.
		unsigned long off;
		bool irq, work, hrtimer;
	} rows[] = {
		{"interrupt log (4)", LOG_ITEMS + 40 * 4 + 0x20, false, true, true},
		{"work log (1)", LOG_ITEMS + 40 * 1 + 0x20, true, false, true},
		{"hrtimer log (6)", LOG_ITEMS + 40 * 6 + 0x20, true, true, false},
		{"kernel-event item", ITEMS + 0x120, false, false, false},
		{"global", 0x18, false, false, false},
	};
	for (auto &r : rows) {
		word(r.off) = 0;
		u32 irq = index(dss::IRQ, cpu), work = index(dss::WORK, cpu), hr = index(dss::HRTIMER, cpu);
		record_all();
		EXPECT_EQ(index(dss::IRQ, cpu) - irq, r.irq ? 1u : 0u) << r.what;
		EXPECT_EQ(index(dss::WORK, cpu) - work, r.work ? 1u : 0u) << r.what;
		EXPECT_EQ(index(dss::HRTIMER, cpu) - hr, r.hrtimer ? 1u : 0u) << r.what;
		// Switched back on so that the next row tests its own word alone.
		word(r.off) = 1;
	}
}

TEST_F(Snapshot, task_writer_refuses_a_cpu_past_the_platform_limit)
{
	load_snapk();
	// The panic happens in a child process, so the test run survives it. NR_CPUS is the first
	// number out of range.
	EXPECT_EXIT(dbg_snapshot_task(NR_CPUS, current), ::testing::ExitedWithCode(sim::EXIT_PANIC), "");
}

irqreturn_t count_irq_fn(int, void *data)
{
	++*(int *)data;
	return IRQ_HANDLED;
}

/* A tree with ten CPUs: interrupts on CPUs 8 and 9 are skipped and counted, not fatal. */
TEST(SnapshotWideTree, events_of_cpus_without_a_ring_are_counted)
{
	// Boots by itself because the fixture's SetUp would start the default tree.
	sim::boot_config cfg;
	cfg.load_modules = false;
	cfg.dts_path = std::string(Q8_SOURCE_DIR) + "/dts/test/quarna8-10cpus.dts";
	ASSERT_EQ(sim::boot(cfg), 0);
	ASSERT_EQ(num_possible_cpus(), 10u);
	ASSERT_EQ(sim::module_modprobe("snapk"), 0);
	sim::quiesce();
	u8 *region = (u8 *)sim::phys_to_host(REGION, REGION_SIZE);
	ASSERT_NE(region, nullptr);
	auto irq_index = [&](int cpu) { return *(u32 *)(region + LOG_MISC + dss::rings[dss::IRQ].index + 4 * cpu); };

	static int runs;
	ASSERT_EQ(request_irq(901, count_irq_fn, 0, "wide", &runs), 0);
	u32 before7 = irq_index(7);
	int skipped = atomic_read(&dss_cpu_skipped);
	// The CPUs without a ring go first; CPU 7 then shows that recording still works after the
	// skips.
	sim::raise_irq(901, 9);
	sim::raise_irq(901, 8);
	sim::raise_irq(901, 7);
	EXPECT_EQ(runs, 3);
	EXPECT_EQ(irq_index(7) - before7, 2u);           /* entry and exit on CPU 7 */
	// A lower bound, because other events on those CPUs may be counted too.
	EXPECT_GE(atomic_read(&dss_cpu_skipped) - skipped, 4); /* two each on CPUs 8 and 9 */
	free_irq(901, &runs);
}

/* The platform's paths reach the writers. */
int g_work_runs, g_timer_runs, g_hrtimer_runs, g_ipi_runs, g_irq_runs;
void sample_work_fn(struct work_struct *) { g_work_runs++; }
DECLARE_WORK(sample_work, sample_work_fn);
void sample_timer_fn(struct timer_list *) { g_timer_runs++; }
enum hrtimer_restart sample_hrtimer_fn(struct hrtimer *)
{
	// Not restarted, so exactly one expiry gives exactly one entry and one exit record.
	g_hrtimer_runs++;
	return HRTIMER_NORESTART;
}
void sample_ipi_fn(void *) { g_ipi_runs++; }
irqreturn_t sample_irq_fn(int, void *)
{
	g_irq_runs++;
	return IRQ_HANDLED;
}

TEST_F(Snapshot, platform_paths_call_the_writers)
{
	load_snapk();
	// Static, so the timer structures outlive the function while the kernel may still point at
	// them.
	static struct timer_list timer;
	static struct hrtimer hrt;
	static call_single_data_t csd = {.func = sample_ipi_fn};
	timer_setup(&timer, sample_timer_fn, 0);
	hrtimer_init(&hrt, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	hrt.function = sample_hrtimer_fn;
	// The handler ignores its data; &timer only serves as the cookie that free_irq must be given
	// again.
	ASSERT_EQ(request_irq(900, sample_irq_fn, 0, "sample", &timer), 0);

	/* Everything below runs on CPU 0 (the cross-CPU call on CPU 1); rings are compared before and after. */
	u32 irq0 = index(dss::IRQ, 0), work0 = index(dss::WORK, 0), hr0 = index(dss::HRTIMER, 0);
	u32 irq1 = index(dss::IRQ, 1);
	{
		// The timers are armed on the current CPU, so without the scope their records could land
		// in another CPU's ring.
		sim::cpu_scope on(0);
		mod_timer(&timer, jiffies + 2);
		hrtimer_start(&hrt, ms_to_ktime(1), HRTIMER_MODE_REL);
		schedule_work_on(0, &sample_work);
		/* A call to another CPU is queued and run there from its interrupt. */
		smp_call_function_single_async(1, &csd);
	}
	sim::raise_irq(900, 0);
	// Lets both timers expire and the queued work run before the counters are checked.
	sim::advance(20 * 1000000);
	ASSERT_EQ(g_work_runs, 1);
	ASSERT_EQ(g_timer_runs, 1);
	ASSERT_EQ(g_hrtimer_runs, 1);
	ASSERT_EQ(g_ipi_runs, 1);
	ASSERT_EQ(g_irq_runs, 1);

	/* Entry and exit records with the function of each. */
	auto count = [&](dss::ring_id r, u32 from, std::function<bool(const u8 *)> match, int cpu = 0) {
		int n = 0;
		for (u32 i = from; i != index(r, cpu); i++)
			n += match(entry(r, cpu, i));
		return n;
	};
	// Knows only the saved indexes of CPUs 0 and 1, so other CPU numbers would start at the wrong
	// place. A null fn matches any function.
	auto irq_rec = [&](u32 number, const void *fn, int cpu = 0) {
		return count(dss::IRQ, cpu ? irq1 : irq0, [&](const u8 *e) {
			return at<u32>(e, 8) == number && (!fn || at<u64>(e, 16) == (u64)(uintptr_t)fn);
		}, cpu);
	};
	// Software timers and cross-CPU calls share the interrupt ring under reserved numbers, with
	// the callback as the function.
	EXPECT_EQ(irq_rec(DSS_IRQ_TIMER, (void *)sample_timer_fn), 2);
	EXPECT_EQ(irq_rec(DSS_IRQ_SMP_CALL, (void *)sample_ipi_fn, 1), 2);
	// For a device interrupt the record names the flow handler, not the handler passed to
	// request_irq.
	EXPECT_EQ(irq_rec(900, (void *)handle_simple_irq), 2);
	EXPECT_EQ(count(dss::WORK, work0, [](const u8 *e) { return at<u64>(e, 16) == (u64)(uintptr_t)sample_work_fn; }), 2);
	EXPECT_EQ(count(dss::HRTIMER, hr0, [](const u8 *e) { return at<u64>(e, 24) == (u64)(uintptr_t)sample_hrtimer_fn; }), 2);
	free_irq(900, &timer);
}

TEST_F(Snapshot, context_switches_record_the_next_task)
{
	load_snapk();
	/* Short runs: a little CPU at its lowest operating point is many times slower than full capacity. */
	struct task_struct *p = sim::spawn("snaptask", sim::script().run(100000).sleep(2000000).loop(3), {.cpu = 2, .cpus = 1u << 2});
	ASSERT_NE(p, nullptr);
	u32 from = index(dss::TASK, 2);
	sim::advance(30 * 1000000ULL);
	int to_task = 0, to_idle = 0;
	for (u32 i = from; i != index(dss::TASK, 2); i++) {
		const u8 *e = entry(dss::TASK, 2, i);
		// Nine bytes include the terminator, so a longer name with the same start does not match.
		to_task += at<u64>(e, 8) == (u64)(uintptr_t)p && at<u32>(e, 32) == (u32)p->pid &&
			   !memcmp(e + 16, "snaptask", 9);
		to_idle += is_idle_task((const struct task_struct *)(uintptr_t)at<u64>(e, 8));
	}
	// Three runs mean at least three switches to the task, and the sleeps between them at least
	// two to idle.
	EXPECT_GE(to_task, 3);
	EXPECT_GE(to_idle, 2);
}

TEST_F(Snapshot, a_missing_pointer_keeps_the_writers_off)
{
	load_snapk();
	struct device *dev = bus_find_device_by_name(&platform_bus_type, NULL, "debug_snapshot_built");
	ASSERT_NE(dev, nullptr);
	// Unbinding lets the probe run a second time, against the damaged pointer table.
	device_release_driver(dev);
	u64 *table = (u64 *)(region + 0x100);
	table[1] = 0; /* the item table */
	// Drops the messages of the first, successful probe, which would otherwise break the checks
	// below.
	sim::log_clear();
	// 1 means the driver bound: a missing pointer does not fail the probe, it only leaves the
	// writers inactive.
	ASSERT_EQ(device_attach(dev), 1);
	EXPECT_TRUE(logged("dbg_snapshot_built_probe: is not accessible."));
	EXPECT_FALSE(logged("orig_snapk_items"));
	EXPECT_FALSE(logged("successful"));
	u32 before = index(dss::IRQ, 0);
	{
		sim::cpu_scope on(0);
		dbg_snapshot_irq(5, nullptr, nullptr, 0, DSS_FLAG_IN);
	}
	EXPECT_EQ(index(dss::IRQ, 0), before);
	// Gives back the reference taken by the lookup by name.
	put_device(dev);
}

/* One user-space log entry as the logger writes it: five chunks. */
class Pmsg : public Snapshot {
protected:
	void SetUp() override
	{
		Snapshot::SetUp();
		load_snapk();
		fd = sim::node_open("/dev/pmsg0", O_WRONLY);
		ASSERT_GE(fd, 0);
	}
	void TearDown() override { sim::node_close(fd); }

public:
	// One write is one chunk, and the receiver tells chunks apart by their length, so a part must
	// not be split or merged. Public because the table rows call it from lambdas.
	void chunk(const void *data, size_t len) { ASSERT_EQ(sim::node_write(fd, data, len), (long)len); }
	void entry(u8 log_id, u8 prio, const char *tag, const char *msg, u16 pid = 4242, u16 tid = 4343)
	{
		// The pid sits in the last two bytes, low byte first: 4242 is 0x1092, stored as 0x92,
		// 0x10.
		u8 transport[7] = {'l', 0, 0, 0, 0, (u8)pid, (u8)(pid >> 8)};
		// Log id, two tid bytes, then seconds at 3 and nanoseconds at 7, which makes 11 bytes. The
		// times are unaligned, hence memcpy.
		u8 header[11] = {log_id, (u8)tid, (u8)(tid >> 8)};
		u32 sec = 86400 * 31 + 3600 * 5 + 60 * 6 + 7, nsec = 890123456; /* Feb 1st, 05:06:07.890 */
		memcpy(header + 3, &sec, 4);
		memcpy(header + 7, &nsec, 4);
		chunk(transport, 7);
		chunk(header, 11);
		chunk(&prio, 1);
		chunk(tag, strlen(tag) + 1);
		chunk(msg, strlen(msg) + 1);
	}
	std::string text() { return kept_text(PMSG_TEXT); }

protected:
	int fd = -1;
};

TEST_F(Pmsg, main_log_entry_becomes_one_line)
{
	entry(0, 4, "MyTag", "hello world");
	std::string t = text();
	ASSERT_GE(t.size(), 2u);
	// A line opens with its newline instead of ending with one.
	EXPECT_EQ(t.substr(0, 2), "\n[");
	/* The writer's own time stamp (UTC), pid and tid, then priority, tag and message without NULs. */
	const std::string tail = "] 02-01 05:06:07.890  4242  4343 I MyTaghello world";
	ASSERT_GE(t.size(), tail.size());
	EXPECT_EQ(t.substr(t.size() - tail.size()), tail);
	EXPECT_EQ(t.find('\0'), std::string::npos);
	/* The prefix: kernel time, CPU and the writer's command name in 16 columns. */
	EXPECT_EQ(t[7], '.');
	// The newline and bracket take 0 and 1, five columns of seconds 2 to 6, the dot 7 and six
	// digits 8 to 13. The CPU digit is at 16.
	EXPECT_EQ(t.find("]["), 14u);
	EXPECT_EQ(t[17], ':');
}

TEST_F(Pmsg, reformatting_cases)
{
	struct row {
		const char *what;
		std::function<void(Pmsg *)> write;
		std::string want;
	} rows[] = {
		{"event log gives no text", [](Pmsg *p) { p->entry(2, 4, "tag", "binary"); }, ""},
		{"priority 9 shows ?", [](Pmsg *p) {
			 u8 prio = 9;
			 p->chunk(&prio, 1);
		 }, "? "},
		{"every priority letter", [](Pmsg *p) {
			 for (u8 prio = 0; prio <= 8; prio++)
				 p->chunk(&prio, 1);
		 }, "! . V D I W E F S "},
		{"4-byte chunk without NUL is skipped", [](Pmsg *p) { p->chunk("abcd", 4); }, ""},
		{"4-byte chunk with NUL is text", [](Pmsg *p) { p->chunk("abc", 4); }, "abc"},
		{"other transport header: 6 bytes", [](Pmsg *p) { p->chunk("xyzuvwq", 7); }, "xyzuvw"},
		{"log id 8 or more: 10 bytes of the header", [](Pmsg *p) {
			 // The literal is split because a hex escape would otherwise swallow the digits after
			 // it. Of the 11 bytes the last, A, is dropped.
			 p->chunk("\x09" "123456789A", 11);
		 }, "\x09" "123456789"},
	};
	for (row &r : rows) {
		/* Back to the main log between rows. */
		u8 header[11] = {0};
		// Log id 0 undoes a row such as the event log one, after which text would stay suppressed.
		// The length is taken afterwards, so whatever this header prints is not counted as the
		// row's output.
		sim::node_write(fd, header, 11);
		size_t before = text().size();
		r.write(this);
		EXPECT_EQ(text().substr(before), r.want) << r.what;
	}
}

} // namespace
