/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Calendar time: the broken-down form struct tm (as time64_to_tm fills it),
 * the timezone sys_tz (struct timezone). Both are laid out as the C
 * library's, which the stand-in's own sources see under the same names: each
 * is defined once per source, by whichever header comes first.
 */
#include <linux/compiler.h>
#include <linux/types.h>
#include <linux/time64.h>

#ifndef __struct_tm_defined
#define __struct_tm_defined 1
struct tm {
	int tm_sec;
	int tm_min;
	int tm_hour;
	int tm_mday;
	int tm_mon;
	int tm_year;
	int tm_wday;
	int tm_yday;
	int tm_isdst;
	long tm_gmtoff;
	const char *tm_zone;
};
#endif

#ifndef _SYS_TIME_H
struct timezone {
	int tz_minuteswest;
	int tz_dsttime;
};
#endif

/* The system timezone (minutes west of Greenwich); 0 unless set. */
extern struct timezone sys_tz;

/*
 * Converts seconds since the epoch, shifted by offset seconds, to calendar
 * time: tm_year counts from 1900, tm_mon from 0, tm_yday from 0.
 */
void time64_to_tm(time64_t totalsecs, int offset, struct tm *result);
/* Seconds since the epoch of a Gregorian date (mon 1..12). */
time64_t mktime64(const unsigned int year, const unsigned int mon, const unsigned int day,
		  const unsigned int hour, const unsigned int min, const unsigned int sec);

#include <linux/jiffies.h>
#include <linux/timekeeping.h>
