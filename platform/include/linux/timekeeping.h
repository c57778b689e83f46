/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Clock reads, all from the one virtual nanosecond clock: monotonic, boot
 * time and raw are the same (the simulated phone never suspends), real time
 * is monotonic plus the wall-clock offset set by sim::set_wall_clock().
 */
#include <linux/compiler.h>
#include <linux/types.h>
#include <linux/time64.h>

ktime_t ktime_get(void);
ktime_t ktime_get_real(void);
ktime_t ktime_get_boottime(void);
ktime_t ktime_get_raw(void);
ktime_t ktime_get_coarse(void);
ktime_t ktime_get_coarse_real(void);
time64_t ktime_get_seconds(void);
time64_t ktime_get_real_seconds(void);
void ktime_get_ts64(struct timespec64 *ts);
void ktime_get_real_ts64(struct timespec64 *tv);
void ktime_get_boottime_ts64(struct timespec64 *ts);
void ktime_get_raw_ts64(struct timespec64 *ts);
void ktime_get_coarse_real_ts64(struct timespec64 *ts);
void ktime_get_coarse_ts64(struct timespec64 *ts);
void getboottime64(struct timespec64 *ts);

static inline u64 ktime_get_ns(void) { return ktime_get(); }
static inline u64 ktime_get_real_ns(void) { return ktime_get_real(); }
static inline u64 ktime_get_boottime_ns(void) { return ktime_get_boottime(); }
static inline u64 ktime_get_boot_ns(void) { return ktime_get_boottime(); }
static inline u64 ktime_get_raw_ns(void) { return ktime_get_raw(); }
static inline u64 ktime_get_coarse_ns(void) { return ktime_get_coarse(); }
static inline u64 ktime_get_mono_fast_ns(void) { return ktime_get(); }
static inline u64 ktime_get_raw_fast_ns(void) { return ktime_get(); }
static inline u64 ktime_get_boot_fast_ns(void) { return ktime_get(); }
static inline u64 ktime_get_real_fast_ns(void) { return ktime_get_real(); }
static inline void ktime_get_real_ts(struct timespec64 *ts) { ktime_get_real_ts64(ts); }
#define get_seconds() ktime_get_real_seconds()
