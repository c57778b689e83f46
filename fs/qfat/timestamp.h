/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Time stamps: Unix time <-> the calendar record of an entry (TIME_INFO_T),
 * honouring tz=UTC / time_offset and the platform's time zone, and the
 * packed FAT date and time words. No I/O, no locks; qfat.h has the
 * super-block forms qfat_time_fat2unix / qfat_time_unix2fat / tm_now.
 */
#include "qfat_types.h"

struct qfat_time_ctx {
	bool exfat;          /* exFAT stores UTC with an offset byte */
	bool tz_set;         /* tz=UTC or time_offset= given */
	s32 time_offset;     /* minutes east of UTC when tz_set */
	s32 sys_minuteswest; /* the platform's sys_tz.tz_minuteswest */
};

#define UNIX_SECS_1980 315532800LL
#define UNIX_SECS_2108 4354819200LL /* first second after 2107-12-31 23:59:59 */

/* Unix seconds -> calendar fields; MilliSecond is left as it is. */
void __qfat_time_unix2fat(const struct qfat_time_ctx *ctx, s64 sec, TIME_INFO_T *tp);
/* Calendar fields -> Unix seconds. */
s64 __qfat_time_fat2unix(const struct qfat_time_ctx *ctx, const TIME_INFO_T *tp);

/* FAT date and time words (2-second resolution). */
static inline u16 fat_pack_time(const TIMESTAMP_T *tp)
{
	return (u16)((tp->hours << 11) | (tp->minutes << 5) | (tp->seconds >> 1));
}

static inline u16 fat_pack_date(const TIMESTAMP_T *tp)
{
	return (u16)((tp->year << 9) | (tp->month << 5) | tp->day);
}

static inline void fat_unpack_time(TIMESTAMP_T *tp, u16 t, u16 d)
{
	tp->seconds = (u16)((t & 0x001F) << 1);
	tp->minutes = (u16)((t >> 5) & 0x003F);
	tp->hours = (u16)(t >> 11);
	tp->day = (u16)(d & 0x001F);
	tp->month = (u16)((d >> 5) & 0x000F);
	tp->year = (u16)(d >> 9);
}
