/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
#include <linux/compiler.h>
#include <asm/ptrace.h>
