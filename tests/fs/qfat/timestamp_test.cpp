/*
 * Checks the conversion between Unix seconds and FAT date fields in both directions, with the
 * mount options held in a qfat_time_ctx. The usual case turns a time into a TIME_INFO_T through
 * to_fat(), compares single fields and converts back with the same context, which returns the
 * starting second unless it was clamped. A month out of range and the packed on-disk words are
 * tested on hand-made values.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "fs/qfat/timestamp.h"

namespace {

qfat_time_ctx fat_utc() { return { .exfat = false, .tz_set = true, .time_offset = 0 }; }

TIME_INFO_T to_fat(const qfat_time_ctx &c, s64 t)
{
	TIME_INFO_T tp = {};
	__qfat_time_unix2fat(&c, t, &tp);
	return tp;
}

} // namespace

TEST(qfat_time, calendar_matches_gregorian_over_the_whole_range)
{
	qfat_time_ctx c = fat_utc();
	/* Every 3 days and 7 hours, plus odd seconds, 1980..2107; 2100 is no leap year. */
	for (s64 t = UNIX_SECS_1980; t < UNIX_SECS_2108; t += 3 * 86400 + 7 * 3600 + 13) {
		time_t tt = (time_t)t;
		struct tm g;
		gmtime_r(&tt, &g);
		TIME_INFO_T tp = to_fat(c, t);
		// Year counts from 1980 and tm_year from 1900, hence the 80; Month starts at 1 and tm_mon
		// at 0.
		ASSERT_EQ(tp.Year, g.tm_year - 80) << t;
		ASSERT_EQ(tp.Month, g.tm_mon + 1) << t;
		ASSERT_EQ(tp.Day, g.tm_mday) << t;
		ASSERT_EQ(tp.Hour, g.tm_hour) << t;
		ASSERT_EQ(tp.Minute, g.tm_min) << t;
		ASSERT_EQ(tp.Second, g.tm_sec) << t;
		// The step yields odd seconds too, so this fails if the fields are rounded to FAT's
		// two-second units.
		ASSERT_EQ(__qfat_time_fat2unix(&c, &tp), t);
	}
}

TEST(qfat_time, leap_days_around_2000_and_2100)
{
	qfat_time_ctx c = fat_utc();
	struct row {
		s64 t;
		u16 year, month, day;
	} rows[] = {
		{ 951782400, 20, 2, 29 },   /* 2000-02-29 */
		{ 4107542400, 120, 3, 1 },  /* 2100-03-01, the day after 02-28 */
		{ 4233686400, 124, 2, 29 }, /* 2104-02-29 */
	};
	for (const row &r : rows) {
		TIME_INFO_T tp = to_fat(c, r.t);
		EXPECT_EQ(tp.Year, r.year);
		EXPECT_EQ(tp.Month, r.month);
		EXPECT_EQ(tp.Day, r.day);
		EXPECT_EQ(__qfat_time_fat2unix(&c, &tp), r.t);
	}
}

TEST(qfat_time, times_outside_1980_to_2107_are_clamped)
{
	qfat_time_ctx c = fat_utc();
	// 0 lies in 1970, before the range, and 5000000000 in 2128, after it.
	TIME_INFO_T lo = to_fat(c, 0), hi = to_fat(c, 5000000000LL);
	EXPECT_EQ(__qfat_time_fat2unix(&c, &lo), UNIX_SECS_1980);
	EXPECT_EQ(lo.Year, 0);
	EXPECT_EQ(lo.Month, 1);
	EXPECT_EQ(lo.Day, 1);
	EXPECT_EQ(__qfat_time_fat2unix(&c, &hi), UNIX_SECS_2108 - 1);
	EXPECT_EQ(hi.Year, 127);
	EXPECT_EQ(hi.Second, 59);
}

TEST(qfat_time, fat_stores_local_time_by_option_or_system_zone)
{
	/* tz=UTC: 1980-01-01 00:00:00 is stored and read back unchanged. */
	qfat_time_ctx utc = fat_utc();
	TIME_INFO_T tp = to_fat(utc, UNIX_SECS_1980);
	EXPECT_EQ(tp.Hour, 0);
	EXPECT_EQ(tp.Timezone, 0);
	EXPECT_EQ(__qfat_time_fat2unix(&utc, &tp), UNIX_SECS_1980);

	/* No option, system zone 60 minutes west: stored an hour earlier. */
	qfat_time_ctx west = { .exfat = false, .tz_set = false, .sys_minuteswest = 60 };
	// 1980-01-02 05:00 UTC, far enough above the lower bound that the shift west is not clamped.
	s64 t = UNIX_SECS_1980 + 86400 + 5 * 3600;
	tp = to_fat(west, t);
	EXPECT_EQ(tp.Day, 2);
	EXPECT_EQ(tp.Hour, 4);
	EXPECT_EQ(__qfat_time_fat2unix(&west, &tp), t);

	/* time_offset=+120 minutes. */
	qfat_time_ctx east = { .exfat = false, .tz_set = true, .time_offset = 120 };
	tp = to_fat(east, t);
	EXPECT_EQ(tp.Hour, 7);
	EXPECT_EQ(__qfat_time_fat2unix(&east, &tp), t);
}

TEST(qfat_time, exfat_utc_offset_byte_wins_over_mount_offset)
{
	qfat_time_ctx ex = { .exfat = true, .tz_set = true, .time_offset = 300 };
	s64 t = 1700000000;
	TIME_INFO_T tp = to_fat(ex, t);
	// Bit 7 marks the offset as valid and the other bits are zero: the fields hold UTC, and the
	// 300 minutes of the mount are not applied.
	EXPECT_EQ(tp.Timezone, 0x80);
	EXPECT_EQ(__qfat_time_fat2unix(&ex, &tp), t);

	/* Offsets recorded by other systems: +1:00 (0x84) and -5:00 (0xEC). */
	TIME_INFO_T plus = tp, minus = tp;
	// The low seven bits are a signed count of quarter hours: 4 is +60 minutes, 0x80 - 20 = 0x6C
	// is -20, or -300 minutes. The fields are local time, so going to UTC subtracts the offset.
	plus.Timezone = 0x80 | 4;
	minus.Timezone = 0x80 | (0x80 - 20);
	EXPECT_EQ(__qfat_time_fat2unix(&ex, &plus), t - 3600);
	EXPECT_EQ(__qfat_time_fat2unix(&ex, &minus), t + 5 * 3600);
}

TEST(qfat_time, month_field_beyond_12_reads_without_overflow)
{
	qfat_time_ctx c = fat_utc();
	TIME_INFO_T tp = { .Year = 1, .Month = 15, .Day = 1 };
	// Month 15 adds no days: the result is 1981-01-01, 366 days after the start of leap year 1980.
	EXPECT_EQ(__qfat_time_fat2unix(&c, &tp), UNIX_SECS_1980 + 366 * 86400);
}

TEST(qfat_time, packed_fat_words_round_trip)
{
	// Seconds are packed in units of two, so an even value is needed to come back unchanged.
	TIMESTAMP_T ts = { .seconds = 58, .minutes = 59, .hours = 23, .day = 31, .month = 12, .year = 127 };
	TIMESTAMP_T back = {};
	fat_unpack_time(&back, fat_pack_time(&ts), fat_pack_date(&ts));
	EXPECT_EQ(back.seconds, 58);
	EXPECT_EQ(back.minutes, 59);
	EXPECT_EQ(back.hours, 23);
	EXPECT_EQ(back.day, 31);
	EXPECT_EQ(back.month, 12);
	EXPECT_EQ(back.year, 127);
	// 127 << 9 | 12 << 5 | 31 = 0xFE00 + 0x180 + 0x1F.
	EXPECT_EQ(fat_pack_date(&ts), 0xFF9F);
}
