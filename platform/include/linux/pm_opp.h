/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Operating performance points of a device, from its "operating-points-v2"
 * table in the device tree (children with "opp-hz" and "opp-microvolt").
 * Tables are built once and never change; references only count.
 */
#include <linux/err.h>
#include <linux/types.h>

struct device;
struct dev_pm_opp;
struct cpufreq_frequency_table;

/* The lowest point at or above *freq (Hz); *freq becomes its rate. ERR_PTR(-ERANGE) when none. */
struct dev_pm_opp *dev_pm_opp_find_freq_ceil(struct device *dev, unsigned long *freq);
/* The highest point at or below *freq. */
struct dev_pm_opp *dev_pm_opp_find_freq_floor(struct device *dev, unsigned long *freq);
struct dev_pm_opp *dev_pm_opp_find_freq_exact(struct device *dev, unsigned long freq, bool available);
/* Voltage in uV; 0 for an error or missing point. */
unsigned long dev_pm_opp_get_voltage(struct dev_pm_opp *opp);
unsigned long dev_pm_opp_get_freq(struct dev_pm_opp *opp);
bool dev_pm_opp_is_turbo(struct dev_pm_opp *opp);
void dev_pm_opp_put(struct dev_pm_opp *opp);
int dev_pm_opp_get_opp_count(struct device *dev);

/* Builds dev's table from its of_node's "operating-points-v2"; 0 or -errno. */
int dev_pm_opp_of_add_table(struct device *dev);
/* A kcalloc'ed frequency table (kHz) of dev's points ending in CPUFREQ_TABLE_END. */
int dev_pm_opp_init_cpufreq_table(struct device *dev, struct cpufreq_frequency_table **table);
void dev_pm_opp_free_cpufreq_table(struct device *dev, struct cpufreq_frequency_table **table);
