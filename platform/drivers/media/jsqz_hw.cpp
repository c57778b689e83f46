// SPDX-License-Identifier: GPL-2.0
/*
 * The fake JPEG squeezer block behind the "morvane,quarna-jsqz" node (see
 * sim/jsqz.h for its behaviour). Made at subsys initcall, after the tree's
 * platform devices exist and before any driver probes: the register window,
 * the IOMMU domain of its device and the interrupt number.
 *
 * Lock order: hw_lock is a leaf; the interrupt is raised from the
 * simulation loop with no lock held.
 */
#include <deque>
#include <mutex>
#include "../../time/simloop.h"
#include <linux/kernel.h>
#include <linux/init.h>
#include <linux/of.h>
#include <linux/of_address.h>
#include <linux/of_irq.h>
#include <linux/of_platform.h>
#include <linux/platform_device.h>
#include <linux/pm.h>
#include <linux/sched/clock.h>
#include <sim/clk.h>
#include <sim/dma.h>
#include <sim/irq.h>
#include <sim/jsqz.h>
#include <sim/phys.h>
#include <sim/pm.h>

namespace {

// Simulates a JPEG squeezer behind an MMIO window whose hooks drive it. A write to 0xa8 with bit 0
// set, while 0xa0 is 1, starts a task: it takes the next script, does its memory transfers at once
// and parks its register results. A timed event later copies those into the window, sets 0xa4 and
// raises the interrupt. All state sits in one shared object, through which the functions in
// namespace sim queue scripts and read back runs and bad accesses.
constexpr size_t WINDOW_SIZE = 0x158;

// lock guards results, scripts, runs and bad; win, dev, clk and irq are filled in once by
// jsqz_hw_init().
struct jsqz_hw {
	std::mutex lock;
	sim::mmio_window *win = nullptr;
	struct device *dev = nullptr;
	struct clk *clk = nullptr;
	unsigned int irq = 0;
	u64 delay_ns = 50000;
	bool reset_low = false;
	struct sim_event ev = {};
	/* What the running task's completion will show in the registers (offset, value). */
	std::vector<std::pair<u32, u32>> results;
	std::deque<sim::jsqz_script> scripts;
	std::vector<sim::jsqz_run> runs;
	std::vector<std::string> bad;
};

jsqz_hw &hw()
{
	static auto *h = new jsqz_hw;
	return *h;
}

// Only records the access; the hooks still carry it out. The clock is tested first, so with the
// clock off a write of width 4 to 0xa8 logs "w4 +0x0a8 clock off", suspended or not.
void check_access(char op, u32 offset, unsigned width)
{
	jsqz_hw &h = hw();
	const char *why = nullptr;
	if (h.clk && !sim::clk_is_enabled(h.clk))
		why = "clock off";
	else if (h.dev && sim::pm_runtime_state(h.dev).status == RPM_SUSPENDED)
		why = "suspended";
	if (!why)
		return;
	char buf[64];
	snprintf(buf, sizeof(buf), "%c%u +0x%03x %s", op, width, offset, why);
	std::lock_guard<std::mutex> g(h.lock);
	h.bad.push_back(buf);
}

void irq_event(struct sim_event *ev, u64 seq)
{
	jsqz_hw &h = hw();
	/* The block's results become visible when it finishes. */
	std::vector<std::pair<u32, u32>> results;
	{
		std::lock_guard<std::mutex> g(h.lock);
		results.swap(h.results);
	}
	// Results go in before 0xa4 and the interrupt, so that a handler finds finished values.
	for (const auto &r : results)
		h.win->set_reg(r.first, r.second);
	h.win->set_reg(0xa4, 1);
	sim::raise_irq(h.irq, 0);
}

void reset_block(jsqz_hw &h)
{
	// The pending completion goes first; left queued, it would set 0xa4 and raise the interrupt
	// after the reset.
	simloop::remove(&h.ev);
	{
		std::lock_guard<std::mutex> g(h.lock);
		h.results.clear();
	}
	for (u32 off = 0x1c; off < 0x9c; off += 4)
		h.win->set_reg(off, 0);
	h.win->set_reg(0xa4, 0);
	h.win->set_reg(0xbc, 0);
	h.win->set_reg(0x150, 0);
}

bool dma(jsqz_hw &h, u64 iova, void *buf, size_t len, bool write)
{
	return !len || sim::iommu_dma_access(h.dev, iova, buf, len, write) == 0;
}

using reg_values = std::vector<std::pair<u32, u32>>;

void run_sqz(jsqz_hw &h, sim::jsqz_run &r, const sim::jsqz_script &s, u32 *status, reg_values &out)
{
	u32 lines = r.format == 0 ? (r.height + 1) / 2 : r.height;
	r.src_iova = h.win->reg(0x00);
	// The last row counts only its width, not a full stride: 100 wide, stride 128 and 10 rows is
	// 128 * 9 + 100 = 1252 bytes.
	r.src_len = r.height ? (u64)r.stride * (r.height - 1) + r.width : 0;
	r.chroma_iova = h.win->reg(0x04);
	r.chroma_len = lines ? (u64)r.stride * (lines - 1) + round_up(r.width, 2) : 0;
	std::vector<u8> luma(r.src_len), chroma(r.chroma_len);
	if (!dma(h, r.src_iova, luma.data(), luma.size(), false) ||
	    !dma(h, r.chroma_iova, chroma.data(), chroma.size(), false)) {
		r.faulted = true;
		*status |= 1u << 16;
		return;
	}
	// Without scripted words the bytes count up from 1, lowest byte first: word 0 is 0x04030201
	// and word 31 is 0x807f7e7d. The 32 words fill 0x1c to 0x98, the range reset_block() clears.
	for (u32 i = 0; i < 32; i++) {
		u32 b = i * 4 + 1;
		u32 word = s.have_words ? s.words[i] : b | (b + 1) << 8 | (b + 2) << 16 | (b + 3) << 24;
		out.emplace_back(0x1c + 4 * i, word);
	}
}

void run_msqz(jsqz_hw &h, sim::jsqz_run &r, const sim::jsqz_script &s, u32 *status, reg_values &out)
{
	// One output byte per 16x16 block, partial ones included: 1920x1080 gives 120 * 68 = 8160
	// bytes, and the last row of blocks averages just 8 lines.
	u32 mbw = DIV_ROUND_UP(r.width, 16), mbh = DIV_ROUND_UP(r.height, 16);
	r.src_iova = h.win->reg(0x00);
	r.src_len = r.height ? (u64)r.stride * (r.height - 1) + r.width : 0;
	r.dst_iova = h.win->reg(0x154);
	r.dst_len = (u64)mbw * mbh;
	std::vector<u8> src(r.src_len), dst(r.dst_len);
	if (!dma(h, r.src_iova, src.data(), src.size(), false)) {
		r.faulted = true;
		*status |= 1u << 16;
		return;
	}
	u32 result = 0;
	for (u32 my = 0; my < mbh; my++)
		for (u32 mx = 0; mx < mbw; mx++) {
			u64 sum = 0, n = 0;
			for (u32 y = my * 16; y < min(r.height, my * 16 + 16); y++)
				for (u32 x = mx * 16; x < min(r.width, mx * 16 + 16); x++, n++)
					sum += src[(u64)y * r.stride + x];
			size_t i = (size_t)my * mbw + mx;
			dst[i] = s.have_dest ? (i < s.dest.size() ? s.dest[i] : 0) : (u8)(n ? sum / n : 0);
			result += dst[i];
		}
	if (!dma(h, r.dst_iova, dst.data(), dst.size(), true)) {
		r.faulted = true;
		*status |= 1u << 16;
		return;
	}
	out.emplace_back(0x150, s.have_result ? s.result : result);
}

// Runs the whole task inside the write hook; just the register results wait for irq_event(). A
// fault doesn't prevent completion: it sets bit 16 of the status, which is parked like any other
// result.
void start(jsqz_hw &h)
{
	sim::jsqz_script s;
	{
		std::lock_guard<std::mutex> g(h.lock);
		if (!h.scripts.empty()) {
			s = h.scripts.front();
			h.scripts.pop_front();
		}
	}
	sim::jsqz_run r = {};
	u32 geo = h.win->reg(0x0c), stride = h.win->reg(0xb0);
	// For example, 0x04380780 is 1920 wide and 1080 high.
	r.width = geo & 0x1fff;
	r.height = (geo >> 16) & 0xfff;
	// A nonzero 0xb0 holds the stride plus 0x10000, so 0x10780 gives 1920; zero means the rows are
	// packed.
	r.stride = stride ? stride - 0x10000 : r.width;
	r.format = h.win->reg(0x10);
	r.msqz = r.format == 2;
	u32 status = s.status;
	reg_values out;
	if (r.msqz)
		run_msqz(h, r, s, &status, out);
	else
		run_sqz(h, r, s, &status, out);
	out.emplace_back(0xbc, status);
	{
		std::lock_guard<std::mutex> g(h.lock);
		h.results = std::move(out);
		h.runs.push_back(r);
	}
	// With drop_irq this start queues no completion; a reset then clears its results, or the next
	// start replaces them.
	if (!s.drop_irq)
		simloop::requeue(&h.ev, sched_clock() + h.delay_ns);
}

void on_write(sim::mmio_window &w, u32 offset, unsigned width, u64 value)
{
	jsqz_hw &h = hw();
	check_access('w', offset, width);
	switch (offset) {
	case 0x9c:
		// A reset takes a zero write followed by a nonzero one; a nonzero write alone is just
		// stored.
		if (value == 0)
			h.reset_low = true;
		else if (h.reset_low) {
			h.reset_low = false;
			reset_block(h);
		}
		w.store(offset, width, value);
		return;
	case 0xa4:
		// Write one to clear: the value itself is not stored, so the other bits have no effect.
		if (value & 1)
			w.set_reg(0xa4, 0);
		return;
	case 0xa8:
		w.store(offset, width, value);
		if ((value & 1) && w.reg(0xa0) == 1)
			start(h);
		return;
	default:
		w.store(offset, width, value);
	}
}

u64 on_read(sim::mmio_window &w, u32 offset, unsigned width)
{
	check_access('r', offset, width);
	return w.load(offset, width);
}

int __init jsqz_hw_init(void)
{
	struct device_node *np = of_find_compatible_node(NULL, NULL, "morvane,quarna-jsqz");
	if (!np)
		return 0;
	jsqz_hw &h = hw();
	struct resource res;
	if (of_address_to_resource(np, 0, &res) == 0) {
		h.win = sim::mmio_add(res.start, WINDOW_SIZE, "jsqz");
		if (h.win) {
			h.win->set_write_hook(on_write);
			h.win->set_read_hook(on_read);
		}
	}
	h.irq = irq_of_parse_and_map(np, 0);
	h.clk = sim::clk_lookup(np, "gate");
	h.ev.run = irq_event;
	h.ev.cpu = 0;
	if (struct platform_device *pdev = of_find_device_by_node(np)) {
		h.dev = &pdev->dev;
		sim::iommu_attach(h.dev, sim::iommu_domain_new(0x80000000ULL));
	}
	of_node_put(np);
	return 0;
}
subsys_initcall(jsqz_hw_init);

} // namespace

namespace sim {

mmio_window *jsqz_window() { return hw().win; }
struct device *jsqz_device() { return hw().dev; }
unsigned int jsqz_irq() { return hw().irq; }

// Each start takes one script, oldest first; with none queued it uses a default-constructed one.
void jsqz_queue_script(const jsqz_script &s)
{
	std::lock_guard<std::mutex> g(hw().lock);
	hw().scripts.push_back(s);
}

void jsqz_set_irq_delay_ns(u64 ns)
{
	hw().delay_ns = ns;
}

std::vector<jsqz_run> jsqz_runs()
{
	std::lock_guard<std::mutex> g(hw().lock);
	return hw().runs;
}

std::vector<std::string> jsqz_bad_accesses()
{
	std::lock_guard<std::mutex> g(hw().lock);
	return hw().bad;
}

} // namespace sim
