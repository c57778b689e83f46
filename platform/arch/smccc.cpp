// SPDX-License-Identifier: GPL-2.0
/*
 * The secure monitor behind __arm_smccc_smc: records each call and answers
 * from the test's script (queued results, then a handler per function id),
 * then from the secure world's own services (secure_mem.cpp).
 *
 * Lock order: smc_lock is a leaf; handlers run without it, so a handler may
 * translate addresses or read memory the caller passed.
 */
#include <deque>
#include <map>
#include <mutex>
#include <linux/kernel.h>
#include <linux/export.h>
#include <linux/arm-smccc.h>
#include <sim/arch.h>

namespace {

struct monitor {
	std::mutex lock;
	std::map<unsigned long, sim::smc_handler> handlers;
	std::map<unsigned long, std::deque<arm_smccc_res>> queued;
	std::vector<sim::smc_call> calls;
	u64 next_seq = 1;
};

monitor &mon()
{
	static monitor *m = new monitor;
	return *m;
}

} // namespace

bool secure_world_call(const unsigned long (&args)[8], struct arm_smccc_res *res);

void __arm_smccc_smc(unsigned long a0, unsigned long a1, unsigned long a2, unsigned long a3,
		     unsigned long a4, unsigned long a5, unsigned long a6, unsigned long a7,
		     struct arm_smccc_res *res, struct arm_smccc_quirk *quirk)
{
	sim::smc_call call{0, {a0, a1, a2, a3, a4, a5, a6, a7}, {}, false};
	monitor &m = mon();
	sim::smc_handler handler;
	bool answered = false;
	{
		std::lock_guard guard(m.lock);
		auto q = m.queued.find(a0);
		if (q != m.queued.end() && !q->second.empty()) {
			call.res = q->second.front();
			q->second.pop_front();
			answered = true;
		} else if (auto h = m.handlers.find(a0); h != m.handlers.end()) {
			handler = h->second;
		}
	}
	if (!answered && handler) {
		handler(call.args, &call.res);
		answered = true;
	}
	if (!answered)
		answered = secure_world_call(call.args, &call.res);
	call.unknown = !answered;
	if (res)
		*res = call.res;
	if (quirk && quirk->id == ARM_SMCCC_QUIRK_QCOM_A6)
		quirk->state.a6 = 0;
	std::lock_guard guard(m.lock);
	call.seq = m.next_seq++;
	m.calls.push_back(call);
}
EXPORT_SYMBOL(__arm_smccc_smc);

namespace sim {

void smc_set_handler(unsigned long fid, smc_handler fn)
{
	monitor &m = mon();
	std::lock_guard guard(m.lock);
	if (fn)
		m.handlers[fid] = std::move(fn);
	else
		m.handlers.erase(fid);
}

void smc_queue_result(unsigned long fid, const arm_smccc_res &res)
{
	monitor &m = mon();
	std::lock_guard guard(m.lock);
	m.queued[fid].push_back(res);
}

std::vector<smc_call> smc_calls()
{
	monitor &m = mon();
	std::lock_guard guard(m.lock);
	return m.calls;
}

void smc_clear()
{
	monitor &m = mon();
	std::lock_guard guard(m.lock);
	m.handlers.clear();
	m.queued.clear();
	m.calls.clear();
}

} // namespace sim
