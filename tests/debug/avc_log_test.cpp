/*
 * Exercises the AVC log ring from both ends: records enter by writes to /proc/avc_msg, by
 * dov_avc_log() and by audit_log(), and are read back from the node. SetUp boots the simulated
 * kernel for each test, so the ring starts empty and its content can be compared byte for byte.
 * Kernel messages are checked apart from it, through the simulator's log records, because a record
 * may reach one place and not the other.
 */
#include <gtest/gtest.h>
#include <linux/kernel.h>
#include <linux/audit.h>
#include <linux/gfp.h>
#include <linux/dov_avc_log.h>
#include <sim/boot.h>
#include <sim/nodes.h>
#include <sim/printk.h>
#include <sim/time.h>
#include <string>
#include <thread>
#include <vector>

namespace {

class AvcLog : public ::testing::Test {
protected:
	void SetUp() override
	{
		sim::boot_config cfg;
		cfg.load_modules = false;
		ASSERT_EQ(sim::boot(cfg), 0);
	}

	static std::string ring()
	{
		std::string out;
		EXPECT_GE(sim::node_read("/proc/avc_msg", &out), 0);
		return out;
	}

	// Counts log records that contain the needle, not occurrences, so two hits in one record add
	// one. It searches the kernel log, not the ring.
	static int count(const std::string &needle)
	{
		int n = 0;
		for (const sim::log_record &r : sim::log_records())
			n += r.text.find(needle) != std::string::npos;
		return n;
	}
};

TEST_F(AvcLog, fresh_boot_starts_an_empty_ring_once)
{
	EXPECT_EQ(count("dov_avc_log_init: no old log found"), 1);
	EXPECT_EQ(count("for avc log"), 1);
	EXPECT_EQ(ring(), "");
	sim::node_entry st;
	ASSERT_EQ(sim::node_stat("/proc/avc_msg", &st), 0);
	EXPECT_EQ(st.mode, 0444u);
}

TEST_F(AvcLog, writes_append_text_numbers_are_ignored_and_a_page_is_refused)
{
	// The write reports all 3 bytes as taken although nothing is stored, so the ring has to be
	// read to tell the two cases apart.
	EXPECT_EQ(sim::node_write("/proc/avc_msg", "123"), 3);
	EXPECT_EQ(ring(), "");
	EXPECT_EQ(sim::node_write("/proc/avc_msg", "avc: denied { read }\n"), 21);
	EXPECT_EQ(sim::node_write("/proc/avc_msg", "second\n"), 7);
	EXPECT_EQ(ring(), "avc: denied { read }\nsecond\n");
	// One byte decides: 4096 is refused and 4095 is accepted, which pins the limit from both
	// sides.
	EXPECT_EQ(sim::node_write("/proc/avc_msg", std::string(4096, 'a')), -ENOMEM);
	EXPECT_EQ(sim::node_write("/proc/avc_msg", std::string(4095, 'a')), 4095);
}

TEST_F(AvcLog, append_past_twice_its_length_wraps_to_the_newest_record)
{
	std::string rec(500, 'x');
	rec += '\n';
	/* 501 bytes a record: the wrap comes with the record for which index + 1002 reaches 262144. */
	size_t fits = 0;
	// idx is the write position before each record. The last one that fits starts at 261021
	// (261021 + 1002 = 262023), so fits is 522; the next would start at 261522, and 261522 + 1002
	// = 262524 passes the limit.
	for (size_t idx = 0; idx + 2 * rec.size() < 262144; idx += rec.size())
		fits++;
	for (size_t i = 0; i < fits; i++)
		dov_avc_log("%s", rec.c_str());
	EXPECT_EQ(ring().size(), fits * rec.size());
	std::string newest = std::string(500, 'n') + "\n";
	dov_avc_log("%s", newest.c_str());
	EXPECT_TRUE(ring() == newest) << ring().size();
}

TEST_F(AvcLog, records_longer_than_511_are_cut)
{
	dov_avc_log("%s", std::string(700, 'q').c_str());
	EXPECT_EQ(ring(), std::string(511, 'q'));
}

TEST_F(AvcLog, audit_records_reach_the_ring_except_end_of_event_and_config)
{
	audit_log(NULL, GFP_KERNEL, AUDIT_AVC, "avc:  denied  { open } for pid=%d comm=\"%s\"", 77, "app");
	audit_log(NULL, GFP_KERNEL, 1320, "end of event");
	audit_log(NULL, GFP_KERNEL, 1325, "op=set");
	audit_log(NULL, GFP_KERNEL, 1300, "arch=c00000b7 syscall=56");
	// Let deferred audit work finish before the ring is read.
	sim::quiesce();
	EXPECT_EQ(ring(), "avc:  denied  { open } for pid=77 comm=\"app\"\narch=c00000b7 syscall=56\n");
	EXPECT_EQ(count("audit: type=1400 avc:  denied  { open }"), 1);
	// Type 1320 stays out of the ring but is still printed to the kernel log.
	EXPECT_EQ(count("audit: type=1320 end of event"), 1);
}

/* Two writers at once: every record lands whole, none overlaps another. */
TEST_F(AvcLog, concurrent_appends_never_share_a_stretch_of_the_ring)
{
	constexpr int per_thread = 200;
	auto writer = [](char c) {
		std::string rec(40, c);
		rec += '\n';
		for (int i = 0; i < per_thread; i++)
			sim::node_write("/proc/avc_msg", rec);
	};
	std::thread a(writer, 'a'), b(writer, 'b');
	a.join();
	b.join();
	std::string text = ring();
	// 2 * 200 * 41 = 16400 bytes, far below the wrap point, so a shorter text means a lost or
	// overwritten record.
	ASSERT_EQ(text.size(), 2u * per_thread * 41);
	for (size_t off = 0; off < text.size(); off += 41) {
		char c = text[off];
		ASSERT_TRUE(c == 'a' || c == 'b') << off;
		ASSERT_EQ(text.substr(off, 41), std::string(40, c) + "\n") << off;
	}
}

} // namespace
