/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* Migration modes and isolation modes, as in Linux 5.4. */

enum migrate_mode {
	MIGRATE_ASYNC,
	MIGRATE_SYNC_LIGHT,
	MIGRATE_SYNC,
	MIGRATE_SYNC_NO_COPY,
};

typedef unsigned int isolate_mode_t;
#define ISOLATE_UNMAPPED ((isolate_mode_t)0x2)
#define ISOLATE_ASYNC_MIGRATE ((isolate_mode_t)0x4)

#define MIGRATEPAGE_SUCCESS 0
