/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Per-CPU variables (percpu-defs.h) and dynamically allocated per-CPU
 * memory: alloc_percpu(type) returns CPU 0's copy of NR_CPUS zeroed copies,
 * reached through per_cpu_ptr()/this_cpu_ptr() like a per-CPU variable.
 */
#include <linux/compiler.h>
#include <linux/types.h>
#include <linux/preempt.h>
#include <linux/smp.h>
#include <linux/percpu-defs.h>

void __percpu *__alloc_percpu(size_t size, size_t align);
void __percpu *__alloc_percpu_gfp(size_t size, size_t align, gfp_t gfp);
void free_percpu(void __percpu *ptr);

#define alloc_percpu(type) ((type __percpu *)__alloc_percpu(sizeof(type), __alignof__(type)))
#define alloc_percpu_gfp(type, gfp) ((type __percpu *)__alloc_percpu_gfp(sizeof(type), __alignof__(type), (gfp)))
