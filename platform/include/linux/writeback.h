/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* Writeback tunables of mm/page-writeback.c that file systems read. */

/* Interval of the periodic writeback, in centiseconds (default 500). */
extern unsigned int dirty_writeback_interval;
