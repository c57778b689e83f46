/*
 * Exercises socket buffers and network devices through the calls a driver makes, with sim::
 * helpers building received frames and reading back what was delivered. The buffer tests follow
 * the data and tail pointers through reserve, put, push, pull and trim, then cover sharing by
 * clone, reallocation and queue order. The device tests cover name allocation, carrier and queue
 * state, and the receive path. Device names are shared state, so a test unregisters its devices
 * before it frees them.
 */
#include <gtest/gtest.h>
#include <linux/skbuff.h>
#include <linux/netdevice.h>
#include <linux/etherdevice.h>
#include <linux/rtnetlink.h>
#include <sim/net.h>
#include <sim/printk.h>
#include <cstring>
#include <string>

namespace {

TEST(skbuff, put_push_pull_trim_move_the_right_pointers)
{
	struct sk_buff *skb = alloc_skb(100, GFP_KERNEL);
	ASSERT_NE(skb, nullptr);
	EXPECT_EQ(skb->end - skb->head, 100);
	// Reserve while the buffer is still empty: it moves data and tail together. Of the 100 bytes,
	// 20 become headroom and 80 remain as tailroom.
	skb_reserve(skb, 20);
	EXPECT_EQ(skb_headroom(skb), 20u);
	EXPECT_EQ(skb_tailroom(skb), 80);
	memcpy(skb_put(skb, 10), "0123456789", 10);
	memcpy(skb_push(skb, 2), "ab", 2);
	EXPECT_EQ(skb->len, 12u);
	EXPECT_EQ(std::string((char *)skb->data, skb->len), "ab0123456789");
	// Length is 12 here; pulling 3 drops "ab0" and leaves the 9 bytes "123456789". The failed pull
	// moves nothing, so the later trim to 4 gives "1234".
	EXPECT_NE(skb_pull(skb, 3), nullptr);
	EXPECT_EQ(skb_pull(skb, 100), nullptr); /* more than there is: unchanged */
	EXPECT_EQ(skb->len, 9u);
	skb_trim(skb, 4);
	EXPECT_EQ(std::string((char *)skb->data, skb->len), "1234");
	EXPECT_EQ(skb_tail_pointer(skb), skb->data + 4);
	kfree_skb(skb);
}

TEST(skbuff, clone_shares_data_and_frees_it_with_the_last_user)
{
	struct sk_buff *skb = alloc_skb(64, GFP_KERNEL);
	memcpy(skb_put(skb, 8), "abcdefgh", 8);
	struct sk_buff *c = skb_clone(skb, GFP_ATOMIC);
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(c->data, skb->data);
	EXPECT_TRUE(skb_cloned(skb));
	skb_pull(c, 4);
	skb_trim(skb, 2);
	EXPECT_EQ(std::string((char *)c->data, c->len), "efgh"); /* own pointers, shared bytes */
	// Drops one of the two users of the data. The clone is then the sole user, so it no longer
	// counts as cloned.
	kfree_skb(skb);
	EXPECT_FALSE(skb_cloned(c));
	EXPECT_EQ(c->data[0], 'e'); /* still valid after the original went */
	kfree_skb(c);
}

TEST(skbuff, realloc_headroom_and_expand_copy_the_bytes)
{
	struct sk_buff *skb = alloc_skb(10, GFP_KERNEL);
	memcpy(skb_put(skb, 10), "0123456789", 10);
	struct sk_buff *n = skb_realloc_headroom(skb, 44);
	ASSERT_NE(n, nullptr);
	EXPECT_GE(skb_headroom(n), 44u);
	EXPECT_EQ(std::string((char *)n->data, n->len), "0123456789");
	kfree_skb(n);
	// Changes skb in place, unlike skb_realloc_headroom, which returned a second buffer to free.
	// The 10-byte buffer was full, so the rooms afterwards are exactly the 4 and 1 asked for.
	ASSERT_EQ(pskb_expand_head(skb, 4, 1, GFP_ATOMIC), 0);
	EXPECT_EQ(skb_headroom(skb), 4u);
	EXPECT_EQ(skb_tailroom(skb), 1);
	EXPECT_EQ(std::string((char *)skb->data, skb->len), "0123456789");
	kfree_skb(skb);
}

TEST(skbuff, queue_keeps_order_and_purges)
{
	struct sk_buff_head q;
	skb_queue_head_init(&q);
	struct sk_buff *a = alloc_skb(1, GFP_KERNEL), *b = alloc_skb(1, GFP_KERNEL), *c = alloc_skb(1, GFP_KERNEL);
	skb_queue_tail(&q, a);
	skb_queue_tail(&q, b);
	skb_queue_head(&q, c);
	EXPECT_EQ(skb_queue_len(&q), 3u);
	EXPECT_EQ(skb_dequeue(&q), c);
	EXPECT_EQ(skb_peek(&q), a);
	// c was dequeued and belongs to the test again. a was merely peeked at, so it stays queued
	// with b for the purge to free.
	kfree_skb(c);
	skb_queue_purge(&q);
	EXPECT_TRUE(skb_queue_empty(&q));
	EXPECT_EQ(skb_dequeue(&q), nullptr);
}

TEST(skbuff, unlink_takes_the_named_buffer_and_keeps_the_rest_in_order)
{
	struct sk_buff_head q;
	skb_queue_head_init(&q);
	struct sk_buff *a = alloc_skb(1, GFP_KERNEL), *b = alloc_skb(1, GFP_KERNEL), *c = alloc_skb(1, GFP_KERNEL);
	skb_queue_tail(&q, a);
	skb_queue_tail(&q, b);
	skb_queue_tail(&q, c);
	// Unlinking does not free: b is the test's to free afterwards, like the dequeued a and c.
	skb_unlink(b, &q);
	EXPECT_EQ(skb_queue_len(&q), 2u);
	EXPECT_EQ(skb_dequeue(&q), a);
	EXPECT_EQ(skb_dequeue(&q), c);
	EXPECT_EQ(skb_dequeue(&q), nullptr);
	kfree_skb(a);
	kfree_skb(b);
	kfree_skb(c);
}

TEST(skbuff_death, put_past_end_panics)
{
	// The block runs in a child process, so the panic does not end the test run. The pattern is
	// matched against the child's stderr.
	EXPECT_DEATH(
		{
			sim::set_console(true);
			struct sk_buff *skb = alloc_skb(8, GFP_KERNEL);
			skb_put(skb, 9);
		},
		"skb_over_panic");
}

void dummy_setup(struct net_device *dev) { ether_setup(dev); }

TEST(netdev, name_patterns_take_the_lowest_free_unit)
{
	struct net_device *a = alloc_netdev(0, "tst%d", NET_NAME_ENUM, dummy_setup);
	struct net_device *b = alloc_netdev(0, "tst%d", NET_NAME_ENUM, dummy_setup);
	struct net_device *c = alloc_netdev(0, "tst%d", NET_NAME_ENUM, dummy_setup);
	struct net_device *bad = alloc_netdev(0, "t%d%d", NET_NAME_ENUM, dummy_setup);
	ASSERT_EQ(register_netdev(a), 0);
	ASSERT_EQ(register_netdev(b), 0);
	EXPECT_STREQ(a->name, "tst0");
	EXPECT_STREQ(b->name, "tst1");
	// Frees unit 0 while tst1 is still registered, so c must fill the gap as tst0 instead of
	// becoming tst2.
	unregister_netdev(a);
	ASSERT_EQ(register_netdev(c), 0);
	EXPECT_STREQ(c->name, "tst0");
	EXPECT_EQ(register_netdev(bad), -EINVAL);
	EXPECT_EQ(sim::netdev_get("tst1"), b);
	unregister_netdev(b);
	unregister_netdev(c);
	EXPECT_EQ(sim::netdev_get("tst1"), nullptr);
	// Unregistering leaves the memory with the caller, and bad needs freeing too although it was
	// never registered.
	for (auto *d : { a, b, c, bad })
		free_netdev(d);
}

TEST(netdev, carrier_queue_and_received_frames_are_recorded)
{
	struct net_device *d = alloc_etherdev(16);
	ASSERT_NE(d, nullptr);
	EXPECT_FALSE(netif_carrier_ok(d));
	netif_carrier_on(d);
	EXPECT_TRUE(netif_carrier_ok(d));
	netif_stop_queue(d);
	EXPECT_TRUE(netif_queue_stopped(d));
	netif_wake_queue(d);
	EXPECT_FALSE(netif_queue_stopped(d));

	// A 14-byte Ethernet header (two 6-byte addresses and type 0x86dd, IPv6), then 0xaa and five
	// zero bytes of payload.
	u8 frame[20] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x86, 0xdd, 0xaa };
	struct sk_buff *skb = sim::skb_from_bytes(frame, sizeof(frame), 64);
	// Pulls the header off, so 20 - 14 = 6 bytes remain, and returns the protocol found in it.
	skb->protocol = eth_type_trans(skb, d);
	EXPECT_EQ(skb->len, 6u);
	// Hands skb over to the receive path; it must not be used or freed here afterwards.
	EXPECT_EQ(netif_rx_ni(skb), NET_RX_SUCCESS);
	auto got = sim::net_rx_take();
	ASSERT_EQ(got.size(), 1u);
	// The record holds the whole frame, including the header that was pulled, and the protocol in
	// host byte order.
	EXPECT_EQ(got[0].bytes, std::vector<u8>(frame, frame + sizeof(frame)));
	EXPECT_EQ(got[0].protocol, ETH_P_IPV6);
	free_netdev(d);
}

TEST(netdev, random_addresses_are_local_unicast)
{
	for (int i = 0; i < 100; i++) {
		u8 a[ETH_ALEN];
		eth_random_addr(a);
		EXPECT_TRUE(is_valid_ether_addr(a));
		EXPECT_TRUE(is_local_ether_addr(a));
	}
	EXPECT_FALSE(dev_valid_name("a/b"));
	// Sixteen characters leave no room for the terminating null in a 16-byte interface name.
	EXPECT_FALSE(dev_valid_name("0123456789abcdef"));
	EXPECT_TRUE(dev_valid_name("usb%d"));
}

} // namespace
