// SPDX-License-Identifier: GPL-2.0
/* Calendar conversions of the kernel's time64_to_tm() and mktime64(). */
#include <linux/export.h>
#include <linux/kernel.h>
#include <linux/time.h>

namespace {

constexpr int SECS_PER_HOUR = 60 * 60;
constexpr int SECS_PER_DAY = SECS_PER_HOUR * 24;

/* Day of the year at which each month starts, for common and leap years. */
constexpr unsigned short mon_yday[2][13] = {
	{ 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365 },
	{ 0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366 },
};

bool is_leap(long year)
{
	return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

/* Floor division, also for negative numerators. */
long math_div(long a, long b)
{
	return a / b - (a % b < 0);
}

long leaps_between(long y1, long y2)
{
	long leaps1 = math_div(y1 - 1, 4) - math_div(y1 - 1, 100) + math_div(y1 - 1, 400);
	long leaps2 = math_div(y2 - 1, 4) - math_div(y2 - 1, 100) + math_div(y2 - 1, 400);

	return leaps2 - leaps1;
}

} // namespace

void time64_to_tm(time64_t totalsecs, int offset, struct tm *result)
{
	long days = (long)(totalsecs / SECS_PER_DAY);
	int rem = (int)(totalsecs % SECS_PER_DAY);
	long y;
	const unsigned short *ip;

	if (rem < 0) {
		rem += SECS_PER_DAY;
		days--;
	}
	rem += offset;
	while (rem < 0) {
		rem += SECS_PER_DAY;
		--days;
	}
	while (rem >= SECS_PER_DAY) {
		rem -= SECS_PER_DAY;
		++days;
	}

	result->tm_hour = rem / SECS_PER_HOUR;
	rem %= SECS_PER_HOUR;
	result->tm_min = rem / 60;
	result->tm_sec = rem % 60;

	/* January 1, 1970 was a Thursday. */
	result->tm_wday = (int)((4 + days) % 7);
	if (result->tm_wday < 0)
		result->tm_wday += 7;

	y = 1970;
	while (days < 0 || days >= (is_leap(y) ? 366 : 365)) {
		long yg = y + math_div(days, 365);
		days -= (yg - y) * 365 + leaps_between(y, yg);
		y = yg;
	}

	result->tm_year = (int)(y - 1900);
	result->tm_yday = (int)days;

	ip = mon_yday[is_leap(y)];
	for (y = 11; days < ip[y]; y--)
		continue;
	days -= ip[y];
	result->tm_mon = (int)y;
	result->tm_mday = (int)days + 1;
	result->tm_isdst = 0;
}
EXPORT_SYMBOL(time64_to_tm);

time64_t mktime64(const unsigned int year0, const unsigned int mon0, const unsigned int day,
		  const unsigned int hour, const unsigned int min, const unsigned int sec)
{
	unsigned int mon = mon0, year = year0;

	/* March is the first month, so February's leap day falls at the end. */
	if (0 >= (int)(mon -= 2)) {
		mon += 12;
		year -= 1;
	}
	return ((((time64_t)(year / 4 - year / 100 + year / 400 + 367 * mon / 12 + day) + year * 365 - 719499) * 24 +
		 hour) * 60 + min) * 60 + sec;
}
EXPORT_SYMBOL(mktime64);
