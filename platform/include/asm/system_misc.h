/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
#include <linux/compiler.h>

struct pt_regs;

/*
 * The oops: "Internal error: msg: err [#n]", the die notifiers, the registers
 * and the call trace. The stand-in cannot end the current task, so an oops
 * always ends in panic("Fatal exception"), as with panic_on_oops.
 */
[[noreturn]] void die(const char *msg, struct pt_regs *regs, int err);
