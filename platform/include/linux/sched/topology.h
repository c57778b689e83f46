/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Scheduling domains: per CPU a chain of domains from the CPU's coregroup
 * (MC, level 0) up to all CPUs (DIE, level 1), each with a ring of groups
 * (one per CPU at MC, one per coregroup at DIE) and their capacities.
 * Built at boot and never freed; flags are recomputed when capacities change.
 */
#include <linux/cpumask.h>
#include <linux/topology.h>

#define SD_LOAD_BALANCE 0x0001
#define SD_BALANCE_NEWIDLE 0x0002
#define SD_BALANCE_EXEC 0x0004
#define SD_BALANCE_FORK 0x0008
#define SD_BALANCE_WAKE 0x0010
#define SD_WAKE_AFFINE 0x0020
#define SD_ASYM_CPUCAPACITY 0x0040
#define SD_SHARE_CPUCAPACITY 0x0080
#define SD_SHARE_POWERDOMAIN 0x0100
#define SD_SHARE_PKG_RESOURCES 0x0200
#define SD_SERIALIZE 0x0400
#define SD_ASYM_PACKING 0x0800
#define SD_PREFER_SIBLING 0x1000
#define SD_OVERLAP 0x2000
#define SD_NUMA 0x4000

struct sched_group_capacity {
	unsigned long capacity;
	unsigned long min_capacity;
	unsigned long max_capacity;
	unsigned long next_update;
};

struct sched_group {
	struct sched_group *next;   /* ring */
	unsigned int group_weight;
	struct sched_group_capacity *sgc;
	struct cpumask span;
};

struct sched_domain {
	struct sched_domain *parent;
	struct sched_domain *child;
	struct sched_group *groups;
	unsigned long min_interval;
	unsigned long max_interval;
	unsigned int busy_factor;
	unsigned int imbalance_pct;
	unsigned long balance_interval;  /* ms */
	unsigned long last_balance;      /* jiffies */
	int flags;
	int level;
	const char *name;
	struct cpumask span;
};

static inline struct cpumask *sched_domain_span(struct sched_domain *sd) { return &sd->span; }
static inline struct cpumask *sched_group_span(struct sched_group *sg) { return &sg->span; }

/* True once some domain spans CPUs of different capacity. */
bool sched_asym_cpucapacity(void);
