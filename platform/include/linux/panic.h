/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The panic path's switches and the taint mask. panic() itself, panic_timeout
 * and oops_in_progress are declared in <linux/kernel.h>.
 */
#include <linux/compiler.h>

extern int panic_on_warn;

/* Counts nested oops and panic reports; set while one is being printed. */
void bust_spinlocks(int yes);
void oops_enter(void);
void oops_exit(void);
void print_oops_end_marker(void);

#define TAINT_PROPRIETARY_MODULE 0
#define TAINT_FORCED_MODULE 1
#define TAINT_CPU_OUT_OF_SPEC 2
#define TAINT_FORCED_RMMOD 3
#define TAINT_MACHINE_CHECK 4
#define TAINT_BAD_PAGE 5
#define TAINT_USER 6
#define TAINT_DIE 7
#define TAINT_OVERRIDDEN_ACPI_TABLE 8
#define TAINT_WARN 9
#define TAINT_CRAP 10
#define TAINT_FIRMWARE_WORKAROUND 11
#define TAINT_OOT_MODULE 12
#define TAINT_UNSIGNED_MODULE 13
#define TAINT_SOFTLOCKUP 14
#define TAINT_LIVEPATCH 15
#define TAINT_AUX 16
#define TAINT_RANDSTRUCT 17
#define TAINT_FLAGS_COUNT 18

enum lockdep_ok {
	LOCKDEP_STILL_OK,
	LOCKDEP_NOW_UNRELIABLE,
};

void add_taint(unsigned flag, enum lockdep_ok lockdep_ok);
int test_taint(unsigned flag);
unsigned long get_taint(void);
/* "Not tainted", or "Tainted: " and one letter (or blank) per flag. */
const char *print_tainted(void);
