/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Calendar time: the broken-down form is the host's struct tm (as
 * time64_to_tm fills it), the timezone is sys_tz (struct timezone).
 */
#include <linux/compiler.h>
#include <linux/types.h>
#include <linux/time64.h>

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
