/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * CPU hot-plug states. The simulated CPUs never go off line, so a state's
 * start-up callback runs for every online CPU when the state (or, for a
 * multi-instance state, an instance) is added, and its teardown when it is
 * removed, in CPU order.
 */
#include <linux/types.h>
#include <linux/list.h>

enum cpuhp_state {
	CPUHP_INVALID = -1,
	CPUHP_OFFLINE = 0,
	CPUHP_ZCOMP_PREPARE = 40,
	CPUHP_BP_PREPARE_DYN = 50,
	CPUHP_BP_PREPARE_DYN_END = 70,
	CPUHP_AP_ONLINE_DYN = 150,
	CPUHP_AP_ONLINE_DYN_END = 180,
	CPUHP_ONLINE = 200,
};

/* A state number (the dynamic one given for *_DYN) or -errno. */
int cpuhp_setup_state_multi(enum cpuhp_state state, const char *name,
			    int (*startup)(unsigned int cpu, struct hlist_node *node),
			    int (*teardown)(unsigned int cpu, struct hlist_node *node));
/* Runs startup for every online CPU; on a failure the CPUs done are torn
 * down again and the error returned. */
int cpuhp_state_add_instance(enum cpuhp_state state, struct hlist_node *node);
int cpuhp_state_remove_instance(enum cpuhp_state state, struct hlist_node *node);
void cpuhp_remove_multi_state(enum cpuhp_state state);

/* A single-instance state whose callbacks are not run now. */
int cpuhp_setup_state_nocalls(enum cpuhp_state state, const char *name, int (*startup)(unsigned int cpu),
			      int (*teardown)(unsigned int cpu));
void cpuhp_remove_state_nocalls(enum cpuhp_state state);
