/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* The arm64 die-chain events. */

enum die_val {
	DIE_UNUSED,
	DIE_OOPS = 1,
};
