/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* The ioctl command encoding: the host's uapi header (asm-generic layout, as arm64 uses). */
#include_next <linux/ioctl.h>
