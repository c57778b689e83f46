/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* Memory reports: the task dump, the free-area line, and the lmkd counters. */

extern int lmkd_count;
extern int lmkd_cricount;

void mm_debug_dump_tasks(void);
void mm_debug_show_free_areas(void);
void dov_mm_exit(void);
void klmkd_debug_exit(void);
