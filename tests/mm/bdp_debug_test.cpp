/*
 * Throttles a simulated backing device and compares its bdp_debug and max_bdp_debug nodes with
 * text built here. The fixture adds a disk so that the device's sysfs directory exists, throttle()
 * cuts a length in jiffies into steps whose figures derive from a tag, and line() renders the
 * record expected for that tag. The start time is part of a record, so tests sample jiffies right
 * before the call that is to be recorded.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mm/bdp_debug.h"

#include <linux/blkdev.h>
#include <linux/dirty_throttle.h>
#include <linux/genhd.h>
#include <linux/jiffies.h>
#include <sim/boot.h>
#include <sim/nodes.h>
#include <sim/printk.h>
#include <sim/writeback.h>

namespace {

const std::string HEADER = "start_time, elapsed_ms, g_thresh, g_dirty, wb_thresh, wb_dirty, avg_bw, "
			   "timelist_dirty, timelist_inodes\n";

/* A driver's disk, whose queue's backing device carries the record. */
class DirtyThrottle : public ::testing::Test {
protected:
	int major = 0;
	struct gendisk *disk = nullptr;
	struct request_queue *q = nullptr;
	std::string dir;

	void SetUp() override
	{
		sim::boot_config cfg;
		cfg.load_modules = false;
		ASSERT_EQ(sim::boot(cfg), 0);
		major = register_blkdev(0, "tdisk");
		ASSERT_GT(major, 0);
		q = blk_alloc_queue(GFP_KERNEL);
		disk = alloc_disk(1);
		ASSERT_TRUE(q && disk);
		disk->major = major;
		disk->first_minor = 0;
		disk->queue = q;
		snprintf(disk->disk_name, sizeof(disk->disk_name), "tdisk0");
		add_disk(disk);
		dir = "/sys/class/bdi/" + std::to_string(major) + ":0/";
	}

	void TearDown() override
	{
		// TearDown also runs after an assertion has ended SetUp early, and disk is still null if
		// that happened before alloc_disk.
		if (!disk)
			return;
		del_gendisk(disk);
		put_disk(disk);
		blk_cleanup_queue(q);
		unregister_blkdev(major, "tdisk");
	}

	std::string node(const std::string &name)
	{
		std::string out;
		EXPECT_EQ(sim::node_read(dir + name, &out), 0) << name;
		return out;
	}

	/* A throttled call of total jiffies in steps of at most MAX_PAUSE;
	 * figures tagged with tag. */
	void throttle(unsigned long total, unsigned long tag)
	{
		std::vector<sim::throttle_step> steps;
		while (total) {
			// Steps stay one jiffy below MAX_PAUSE, since a full MAX_PAUSE step is what draws the
			// warning tested further down. With 4 ms jiffies MAX_PAUSE is 50, so 250 becomes five
			// steps of 49 and one of 5.
			unsigned long p = std::min(total, (unsigned long)MAX_PAUSE - 1);
			steps.push_back({ tag, tag + 1, tag + 2, tag + 3, tag + 4, p });
			total -= p;
		}
		sim::dirty_throttle(q->backing_dev_info, steps);
	}
};

std::string line(unsigned long start, unsigned long ms, unsigned long tag)
{
	char buf[256];
	snprintf(buf, sizeof(buf), "%lu, %lu, %lu, %lu, %lu, %lu, %lu, 0, 0\n", start, ms, tag, tag + 1, tag + 2,
		 tag + 3, tag + 4);
	return buf;
}

TEST_F(DirtyThrottle, a_second_of_throttling_is_recorded_and_less_is_not)
{
	EXPECT_EQ(node("bdp_debug"), HEADER);
	unsigned long start = jiffies;
	throttle(249, 10); /* 996 ms */
	EXPECT_EQ(node("bdp_debug"), HEADER);
	start = jiffies;
	throttle(250, 20);
	EXPECT_EQ(node("bdp_debug"), HEADER + line(start, 1000, 20));
	EXPECT_EQ(node("max_bdp_debug"), HEADER + line(start, 1000, 20));
}

TEST_F(DirtyThrottle, ring_keeps_the_last_twenty_in_slot_order_and_the_longest)
{
	std::vector<unsigned long> starts;
	for (unsigned long i = 0; i < 25; i++) {
		starts.push_back((unsigned long)jiffies);
		/* The 4th call is the longest; the 22nd ties it and, being newer, wins. */
		throttle(i == 3 || i == 21 ? 500 : 250, 100 * i);
	}
	std::string want = HEADER;
	for (unsigned long slot = 0; slot < 20; slot++) {
		// Call i lands in slot i % 20. Calls 20 to 24 have overwritten slots 0 to 4, while slots 5
		// to 19 still hold calls 5 to 19; slot 1, for example, holds call 21.
		unsigned long i = slot < 5 ? slot + 20 : slot;
		want += line(starts[i], i == 3 || i == 21 ? 2000 : 1000, 100 * i);
	}
	EXPECT_EQ(node("bdp_debug"), want);
	EXPECT_EQ(node("max_bdp_debug"), HEADER + line(starts[21], 2000, 2100));
}

TEST_F(DirtyThrottle, pausing_for_the_longest_step_warns_with_the_figures)
{
	sim::log_clear();
	std::vector<sim::throttle_step> steps = { { 1000, 1200, 300, 400, 25600, MAX_PAUSE },
						  { 1000, 1100, 300, 350, 25600, MAX_PAUSE } };
	sim::dirty_throttle(q->backing_dev_info, steps);
	std::string log = sim::dmesg_text();
	std::string dev = std::to_string(major) + ":0";
	EXPECT_THAT(log, ::testing::HasSubstr("dev: " + dev + ", paused 0, g-thresh 1000, g-dirty 1200, bdi-thresh 300, "
					      "bdi-dirty 400, bdi-bw 25600 timelist_dirty 0, timelist_inodes 0\n"));
	// The paused figure is the time spent before the step, so it is 0 in the first warning and one
	// MAX_PAUSE, 200 ms, in the second.
	EXPECT_THAT(log, ::testing::HasSubstr("dev: " + dev + ", paused 200, g-thresh 1000, g-dirty 1100"));
	/* 400 ms in all: no record. */
	EXPECT_EQ(node("bdp_debug"), HEADER);
}

TEST(DirtyThrottlePlain, devices_without_the_record_show_only_the_header)
{
	sim::boot_config cfg;
	cfg.load_modules = false;
	ASSERT_EQ(sim::boot(cfg), 0);
	struct backing_dev_info bdi = {};
	bdi_init(&bdi);
	ASSERT_EQ(bdi_register(&bdi, "plain"), 0);
	// Six full pauses make 1200 ms, which is over the one second that earns a record on the disk's
	// device.
	sim::dirty_throttle(&bdi, { { 1, 2, 3, 4, 5, MAX_PAUSE }, { 1, 2, 3, 4, 5, MAX_PAUSE },
				    { 1, 2, 3, 4, 5, MAX_PAUSE }, { 1, 2, 3, 4, 5, MAX_PAUSE },
				    { 1, 2, 3, 4, 5, MAX_PAUSE }, { 1, 2, 3, 4, 5, MAX_PAUSE } });
	std::string out;
	EXPECT_EQ(sim::node_read("/sys/class/bdi/plain/bdp_debug", &out), 0);
	EXPECT_EQ(out, HEADER);
	EXPECT_EQ(sim::node_read("/sys/class/bdi/plain/max_bdp_debug", &out), 0);
	EXPECT_EQ(out, HEADER);
	bdi_unregister(&bdi);
}

} // namespace
