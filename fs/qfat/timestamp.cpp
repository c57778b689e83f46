// SPDX-License-Identifier: GPL-2.0
/*
 * Calendar arithmetic of FAT time stamps: years 1980..2107, a leap year every
 * fourth year from 1980 except 2100 (year 120 from 1980).
 */
#include "timestamp.h"

namespace {

constexpr s64 SECS_PER_MIN = 60;
constexpr s64 SECS_PER_HOUR = 3600;
constexpr s64 SECS_PER_DAY = 86400;
constexpr u32 YEAR_2100 = 120;

/* Days before month m (index 1..12); 0 for 0 and for 13..15. */
constexpr s32 accum_days_in_year[16] = {
	0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 0, 0, 0,
};

bool is_leap(u32 year)
{
	return (year & 3) == 0 && year != YEAR_2100;
}

/* Leap days in the years before year (from 1980). */
s64 leap_days_before(u32 year)
{
	s64 n = (year + 3) / 4;

	if (year > YEAR_2100)
		n--;
	return n;
}

/* Seconds to add to UTC for the stored local time of a FAT volume. */
s64 local_shift(const struct qfat_time_ctx *ctx)
{
	if (ctx->tz_set)
		return (s64)ctx->time_offset * SECS_PER_MIN;
	return -(s64)ctx->sys_minuteswest * SECS_PER_MIN;
}

} // namespace

void __qfat_time_unix2fat(const struct qfat_time_ctx *ctx, s64 second, TIME_INFO_T *tp)
{
	s64 day, rem;
	u32 year, month;

	if (ctx->exfat) {
		tp->Timezone = 0x80;
	} else {
		tp->Timezone = 0;
		second += local_shift(ctx);
	}

	if (second < UNIX_SECS_1980) {
		tp->Second = tp->Minute = tp->Hour = 0;
		tp->Day = 1;
		tp->Month = 1;
		tp->Year = 0;
		return;
	}
	if (second >= UNIX_SECS_2108) {
		tp->Second = 59;
		tp->Minute = 59;
		tp->Hour = 23;
		tp->Day = 31;
		tp->Month = 12;
		tp->Year = 127;
		return;
	}

	second -= UNIX_SECS_1980;
	day = second / SECS_PER_DAY;
	rem = second % SECS_PER_DAY;
	tp->Hour = (u16)(rem / SECS_PER_HOUR);
	tp->Minute = (u16)(rem % SECS_PER_HOUR / SECS_PER_MIN);
	tp->Second = (u16)(rem % SECS_PER_MIN);

	for (year = 0; year < 127; year++) {
		s64 len = is_leap(year) ? 366 : 365;

		if (day < len)
			break;
		day -= len;
	}
	for (month = 1; month < 12; month++) {
		s64 next = accum_days_in_year[month + 1] + (is_leap(year) && month + 1 > 2 ? 1 : 0);

		if (day < next)
			break;
	}
	day -= accum_days_in_year[month] + (is_leap(year) && month > 2 ? 1 : 0);
	tp->Year = (u16)year;
	tp->Month = (u16)month;
	tp->Day = (u16)(day + 1);
}

s64 __qfat_time_fat2unix(const struct qfat_time_ctx *ctx, const TIME_INFO_T *tp)
{
	s64 days, secs;

	days = (s64)tp->Year * 365 + leap_days_before(tp->Year) + accum_days_in_year[tp->Month & 15];
	if (is_leap(tp->Year) && tp->Month > 2)
		days++;
	days += (s64)tp->Day - 1;
	secs = days * SECS_PER_DAY + UNIX_SECS_1980 + tp->Hour * SECS_PER_HOUR + tp->Minute * SECS_PER_MIN +
	       tp->Second;

	if (tp->Timezone & 0x80) {
		u8 off = tp->Timezone & 0x7F;

		if (off & 0x40)
			secs += (s64)(0x80 - off) * 900;
		else
			secs -= (s64)off * 900;
	} else {
		secs -= local_shift(ctx);
	}
	return secs;
}
