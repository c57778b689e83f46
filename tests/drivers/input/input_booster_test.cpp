/*
 * Sends input events through a registered device and checks how they arrive, batch by batch, at a
 * notifier subscriber. Each test makes the device, subscribes the recorder and sends events closed
 * by a sync. It then calls sim::quiesce, so that the deferred work has run before the recorded
 * batches and the counters are read. TearDown ends the subscription before it unregisters the
 * device.
 */
#include <gtest/gtest.h>
#include <linux/input.h>
#include <linux/notifier.h>
#include <linux/printk.h>
#include <sim/boot.h>
#include <sim/printk.h>
#include <sim/time.h>
#include "drivers/input/input_booster.h"
#include <vector>

namespace {

struct seen_batch {
	const struct input_value *slot;
	std::vector<struct input_value> vals;
};
std::vector<seen_batch> seen;

// The values are copied during the callback because a later batch can reuse the slot; the slot's
// address is kept only to be compared.
int record(struct notifier_block *nb, unsigned long event, void *data)
{
	EXPECT_EQ(event, (unsigned long)IB_EVENT_BATCH);
	auto *b = (struct ib_event_batch *)data;
	seen.push_back({ b->vals, std::vector<struct input_value>(b->vals, b->vals + b->evt_cnt) });
	return NOTIFY_OK;
}
struct notifier_block recorder = { .notifier_call = record };

class input_booster : public ::testing::Test {
protected:
	struct input_dev *dev = nullptr;

	void SetUp() override
	{
		sim::boot_config cfg;
		cfg.load_modules = false;
		ASSERT_EQ(sim::boot(cfg), 0);
		ASSERT_NE(ib_evt_work, nullptr);
		seen.clear();
	}
	void TearDown() override
	{
		ib_notifier_unregister(&recorder);
		if (dev)
			input_unregister_device(dev);
	}
	void make_dev(int per_packet = 0)
	{
		dev = input_allocate_device();
		ASSERT_NE(dev, nullptr);
		dev->name = "touch";
		input_set_capability(dev, EV_KEY, KEY_MENU);
		input_set_capability(dev, EV_ABS, 0);
		// The size hint has to precede registration, where the input core sizes its value buffer.
		if (per_packet)
			input_set_events_per_packet(dev, per_packet);
		ASSERT_EQ(input_register_device(dev), 0);
	}
	// Produces n_abs + 2 values: the axis values 0 to n_abs - 1, the key and the report.
	void press(int n_abs)
	{
		for (int i = 0; i < n_abs; i++)
			input_event(dev, EV_ABS, 0, i);
		input_event(dev, EV_KEY, KEY_MENU, 1);
		input_sync(dev);
	}
	static int lines(const std::string &text)
	{
		int n = 0;
		for (const auto &r : sim::log_records())
			n += r.text == text && r.level == 6;
		return n;
	}
};

TEST_F(input_booster, hundredth_batch_logs_and_the_next_uses_slot_zero)
{
	make_dev();
	/* Without a subscriber the slots' work runs and does nothing. */
	press(0);
	sim::quiesce();
	EXPECT_EQ(ib_work_cnt, 1);
	ASSERT_EQ(ib_notifier_register(&recorder), 0);
	sim::log_clear();
	// The batch sent before subscribing was the first, so 99 more reach the hundredth.
	for (int i = 1; i < 100; i++) {
		press(0);
		sim::quiesce();
	}
	/* The line has no newline of its own: the next line ends it. */
	printk(KERN_INFO "test: next line\n");
	EXPECT_EQ(lines("evdev: [Input Booster] Ib_Work_Cnt(100), Event_Cnt(2)"), 1);
	EXPECT_EQ(ib_work_cnt, 0);
	press(1);
	sim::quiesce();
	// The recorder saw 99 batches from the loop and the one after it.
	ASSERT_EQ(seen.size(), 100u);
	EXPECT_EQ(seen.back().slot, ib_evt_work[0].vals);
	ASSERT_EQ(seen.back().vals.size(), 3u);
	EXPECT_EQ(seen.back().vals[0].type, EV_ABS);
	EXPECT_EQ(seen.back().vals[1].code, KEY_MENU);
	EXPECT_EQ(seen.back().vals[2].type, EV_SYN);
	// A hundred batches of key and report, then one with an extra axis value: 203 values.
	EXPECT_EQ(evdev_delivered(dev), 100u * 2 + 3);
}

TEST_F(input_booster, batch_longer_than_a_slot_reaches_subscribers_whole)
{
	make_dev(3000);
	ASSERT_EQ(ib_notifier_register(&recorder), 0);
	press(2499); /* 2,501 values with the key and the report */
	sim::quiesce();
	// A slot takes 1024 values, so 2501 split into 1024 + 1024 + 453, and each part adds one to
	// ib_work_cnt.
	ASSERT_EQ(seen.size(), 3u);
	EXPECT_EQ(seen[0].vals.size(), 1024u);
	EXPECT_EQ(seen[1].vals.size(), 1024u);
	EXPECT_EQ(seen[2].vals.size(), 453u);
	std::vector<struct input_value> all;
	for (auto &b : seen)
		all.insert(all.end(), b.vals.begin(), b.vals.end());
	for (int i = 0; i < 2499; i++)
		ASSERT_EQ(all[i].value, i) << i;
	EXPECT_EQ(all[2499].code, KEY_MENU);
	EXPECT_EQ(all[2500].type, EV_SYN);
	EXPECT_EQ(ib_work_cnt, 3);
	EXPECT_EQ(evdev_delivered(dev), 2501u);
}

} // namespace
