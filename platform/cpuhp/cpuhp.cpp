// SPDX-License-Identifier: GPL-2.0
/* CPU hot-plug state registry (see linux/cpuhotplug.h). */
#include <map>
#include <mutex>
#include <string>

#include <linux/cpuhotplug.h>
#include <linux/cpumask.h>
#include <linux/errno.h>
#include <linux/export.h>

namespace {

// Keeps a mutex-protected map from state number to callbacks and runs the multi-instance ones over
// the online CPUs as instances come and go. Setup claims a number and returns it; a caller that
// asked for a dynamic range must keep that number for its later add, remove and teardown calls.
struct hp_state {
	std::string name;
	int (*startup_multi)(unsigned int, struct hlist_node *);
	int (*teardown_multi)(unsigned int, struct hlist_node *);
	int (*startup)(unsigned int);
	int (*teardown)(unsigned int);
};

std::mutex states_lock;
std::map<int, hp_state> states;

int claim_state(enum cpuhp_state state, hp_state s)
{
	std::lock_guard<std::mutex> g(states_lock);
	int first = state, last = state;

	if (state == CPUHP_BP_PREPARE_DYN)
		last = CPUHP_BP_PREPARE_DYN_END - 1;
	else if (state == CPUHP_AP_ONLINE_DYN)
		last = CPUHP_AP_ONLINE_DYN_END - 1;
	// For a fixed state the range is that one number, and a taken slot gives -EBUSY. A dynamic
	// state takes the lowest free number in its range, or -ENOSPC when the range is full.
	for (int i = first; i <= last; i++) {
		if (!states.count(i)) {
			states[i] = s;
			return i;
		}
	}
	return first == last ? -EBUSY : -ENOSPC;
}

bool get_state(int state, hp_state *out)
{
	std::lock_guard<std::mutex> g(states_lock);
	auto it = states.find(state);

	if (it == states.end())
		return false;
	*out = it->second;
	// The caller gets a copy, so callbacks run without states_lock and may themselves use the
	// registry.
	return true;
}

} // namespace

int cpuhp_setup_state_multi(enum cpuhp_state state, const char *name,
			    int (*startup)(unsigned int cpu, struct hlist_node *node),
			    int (*teardown)(unsigned int cpu, struct hlist_node *node))
{
	return claim_state(state, { name ? name : "", startup, teardown, nullptr, nullptr });
}
EXPORT_SYMBOL(cpuhp_setup_state_multi);

int cpuhp_state_add_instance(enum cpuhp_state state, struct hlist_node *node)
{
	hp_state s;
	unsigned int cpu;

	if (!get_state(state, &s))
		return -EINVAL;
	if (!s.startup_multi)
		return 0;
	for_each_online_cpu(cpu) {
		int err = s.startup_multi(cpu, node);
		if (!err)
			continue;
		unsigned int done;
		// Undoes only the CPUs that succeeded: if CPU 2 of 0 to 3 fails, teardown runs on 0 and 1,
		// and CPU 3 was never started.
		for_each_online_cpu(done) {
			if (done >= cpu)
				break;
			if (s.teardown_multi)
				s.teardown_multi(done, node);
		}
		return err;
	}
	return 0;
}
EXPORT_SYMBOL(cpuhp_state_add_instance);

int cpuhp_state_remove_instance(enum cpuhp_state state, struct hlist_node *node)
{
	hp_state s;
	unsigned int cpu;

	if (!get_state(state, &s))
		return -EINVAL;
	if (s.teardown_multi)
		for_each_online_cpu(cpu)
			s.teardown_multi(cpu, node);
	return 0;
}
EXPORT_SYMBOL(cpuhp_state_remove_instance);

void cpuhp_remove_multi_state(enum cpuhp_state state)
{
	std::lock_guard<std::mutex> g(states_lock);

	// Only forgets the callbacks; no teardown runs here, so instances have to be removed first.
	states.erase(state);
}
EXPORT_SYMBOL(cpuhp_remove_multi_state);

int cpuhp_setup_state_nocalls(enum cpuhp_state state, const char *name, int (*startup)(unsigned int cpu),
			      int (*teardown)(unsigned int cpu))
{
	// Records the callbacks without running startup on CPUs that are already online.
	return claim_state(state, { name ? name : "", nullptr, nullptr, startup, teardown });
}
EXPORT_SYMBOL(cpuhp_setup_state_nocalls);

void cpuhp_remove_state_nocalls(enum cpuhp_state state)
{
	cpuhp_remove_multi_state(state);
}
