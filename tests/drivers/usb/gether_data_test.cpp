/*
 * Drives the data path of the RNDIS Ethernet gadget from both ends: frames are transmitted on the
 * network device and collected as IN transfers, and OUT transfers are completed with RNDIS packets
 * and collected as received frames. The fixture's host object sets up the link. Starting it with a
 * transfer size of 16384 turns on aggregation of up to ten frames, while 2048 gives one frame per
 * transfer. Controller speeds must be set before start(), since they decide how many requests
 * exist. Time is simulated, so flush timers run only when a test advances the clock.
 */
#include <gtest/gtest.h>
#include "rndis_host.h"
#include <linux/etherdevice.h>
#include <linux/time.h>
#include <linux/ethtool.h>
#include <sim/net.h>
#include <sim/time.h>
#include "drivers/usb/gadget/function/u_ether.h"
#include "drivers/usb/gadget/function/rndis.h"
#include "drivers/usb/gadget/function/u_rndis.h"

using namespace rndis_host;

namespace {

/* Splits an IN transfer into the frames of its RNDIS packets; fails the test on a bad layout. */
std::vector<bytes> unpack(const bytes &xfer)
{
	std::vector<bytes> frames;
	size_t at = 0;
	// Each packet is a 44-byte header and its frame. The data offset counts from its own field at
	// byte 8, so 8 + 36 = 44 is where the frame starts.
	while (at + 44 <= xfer.size()) {
		u32 type = le32(xfer, at), len = le32(xfer, at + 4), off = le32(xfer, at + 8), dlen = le32(xfer, at + 12);
		EXPECT_EQ(type, 1u);
		EXPECT_EQ(off, 36u);
		EXPECT_EQ(len, 44 + dlen);
		// A length that runs past the end stops the walk here; the bytes left over then fail the
		// check after the loop.
		if (at + len > xfer.size())
			break;
		frames.emplace_back(xfer.begin() + at + 44, xfer.begin() + at + len);
		at += len;
	}
	EXPECT_LE(xfer.size() - at, 1u); /* at most the padding byte */
	return frames;
}

class gether_data : public ::testing::Test {
protected:
	host h;
	// Also runs after tests that tear the link down themselves, so teardown() has to accept a
	// second call.
	void TearDown() override { h.teardown(); }
};

TEST_F(gether_data, ten_frames_with_download_limit_ten_make_one_transfer)
{
	h.start(16384);
	ASSERT_TRUE(g_rndis_mp->multi_pkt_xfer);
	std::vector<bytes> sent;
	for (int i = 0; i < 10; i++) {
		// Lengths run from 60 to 960, 5100 bytes in total. With ten 44-byte headers that is 5540,
		// far below 16384, so the frame count ends the batch and not the size.
		sent.push_back(frame(60 + 100 * i, (u8)i));
		ASSERT_EQ(h.xmit(sent.back()), NETDEV_TX_OK);
		EXPECT_EQ(sim::ep_queued(h.in), i < 9 ? 0u : 1u) << "after frame " << i;
	}
	auto xfers = h.take_in();
	ASSERT_EQ(xfers.size(), 1u);
	EXPECT_EQ(unpack(xfers[0].data), sent);
	EXPECT_EQ(h.net->stats.tx_packets, 1u); /* one USB request completed */
}

TEST_F(gether_data, partial_aggregation_flushes_after_timer)
{
	h.start(16384);
	std::vector<bytes> sent;
	for (int i = 0; i < 3; i++) {
		sent.push_back(frame(100, (u8)i));
		ASSERT_EQ(h.xmit(sent.back()), NETDEV_TX_OK);
	}
	/* The first frame after start armed 500 us; each later one re-armed 6 ms. */
	sim::advance(6 * NSEC_PER_MSEC - 1000);
	// The clock stands 1 us before the 6 ms deadline; the next step of 2 us passes it. An empty
	// queue here also shows that the first 500 us deadline was replaced.
	EXPECT_EQ(sim::ep_queued(h.in), 0u);
	sim::advance(2000);
	auto xfers = h.take_in();
	ASSERT_EQ(xfers.size(), 1u);
	EXPECT_EQ(unpack(xfers[0].data), sent);

	/* After a timer flush the next aggregation uses the short interval again. */
	ASSERT_EQ(h.xmit(frame(80, 9)), NETDEV_TX_OK);
	// 499 us is just short of the 500 us interval, and 2 us more passes it.
	sim::advance(499 * NSEC_PER_USEC);
	EXPECT_EQ(sim::ep_queued(h.in), 0u);
	sim::advance(2 * NSEC_PER_USEC);
	EXPECT_EQ(h.take_in().size(), 1u);
}

TEST_F(gether_data, max_transfer_2048_sends_one_frame_per_transfer)
{
	h.start(2048);
	for (int i = 0; i < 3; i++)
		ASSERT_EQ(h.xmit(frame(200, (u8)i)), NETDEV_TX_OK);
	auto xfers = h.take_in();
	ASSERT_EQ(xfers.size(), 3u);
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(unpack(xfers[i].data), std::vector<bytes>{ frame(200, (u8)i) });
}

TEST_F(gether_data, full_length_multiple_of_maxpacket_gets_padding_byte)
{
	h.start(2048);
	ASSERT_EQ(h.in->maxpacket, 512u);
	// 468 bytes of frame and 44 of header make 512, exactly one full packet. The host would not
	// see the transfer end there, so one zero byte is added.
	ASSERT_EQ(h.xmit(frame(512 - 44, 3)), NETDEV_TX_OK);
	auto xfers = h.take_in();
	ASSERT_EQ(xfers.size(), 1u);
	EXPECT_EQ(xfers[0].data.size(), 513u);
	// The extra byte already makes the last packet short, so no zero-length packet is requested.
	// It is not counted in tx_bytes either, which stays at 512.
	EXPECT_FALSE(xfers[0].zero);
	EXPECT_EQ(xfers[0].data.back(), 0);
	EXPECT_EQ(h.net->stats.tx_bytes, 512u);
}

TEST_F(gether_data, aggregated_transfer_filling_the_buffer_keeps_padding_inside)
{
	/* Frames sized so the aggregate is exactly the buffer and a multiple of 512: the padding byte must fit. */
	h.start(16384);
	h.net->mtu = 1456; /* buffer (1456 + 80) x 10 = 15360 = 30 x 512, sized at the first transmit */
	// Each packet is 1492 + 44 = 1536 bytes, and ten make 15360. The padding byte brings the
	// transfer to 15361.
	for (int i = 0; i < 10; i++)
		ASSERT_EQ(h.xmit(frame(1536 - 44, (u8)i)), NETDEV_TX_OK);
	auto xfers = h.take_in();
	ASSERT_EQ(xfers.size(), 1u);
	EXPECT_EQ(xfers[0].data.size(), 15361u);
	EXPECT_EQ(unpack(xfers[0].data).size(), 10u);
}

TEST_F(gether_data, high_speed_qmult_ten_interrupts_every_fifth_request)
{
	h.start(2048);
	for (int i = 0; i < 10; i++)
		ASSERT_EQ(h.xmit(frame(100, (u8)i)), NETDEV_TX_OK);
	auto xfers = h.take_in();
	ASSERT_EQ(xfers.size(), 10u);
	// Requests at index 4 and 9 ask for a completion interrupt, the other eight do not.
	for (int i = 0; i < 10; i++)
		EXPECT_EQ(xfers[i].no_interrupt, (i + 1) % 5 != 0) << "request " << i;
}

TEST_F(gether_data, full_speed_interrupts_every_request)
{
	h.udc.speed = USB_SPEED_FULL;
	h.start(2048);
	for (int i = 0; i < 3; i++)
		ASSERT_EQ(h.xmit(frame(100, (u8)i)), NETDEV_TX_OK);
	for (auto &x : h.take_in())
		EXPECT_FALSE(x.no_interrupt);
}

TEST_F(gether_data, multicast_frame_outside_filter_is_dropped_silently)
{
	h.start(2048);
	/* Filter 0x0c: directed and broadcast, no all-multicast, not promiscuous. */
	bytes mc = frame(100, 1);
	// The lowest bit of the first address byte marks a group address; the rest is not all ones, so
	// this is multicast but not broadcast.
	mc[0] = 0x01;
	ASSERT_EQ(h.xmit(mc), NETDEV_TX_OK);
	EXPECT_EQ(sim::ep_queued(h.in), 0u);
	// The frame is accepted and then discarded, and none of the three counters moves.
	EXPECT_EQ(h.net->stats.tx_dropped + h.net->stats.tx_errors + h.net->stats.tx_packets, 0u);
	bytes bc = frame(100, 2);
	memset(bc.data(), 0xff, 6);
	ASSERT_EQ(h.xmit(bc), NETDEV_TX_OK);
	EXPECT_EQ(sim::ep_queued(h.in), 1u);
}

TEST_F(gether_data, failed_queue_returns_request_and_counts_drop)
{
	h.start(2048);
	// Only one queue attempt fails. The frame still returns NETDEV_TX_OK, so it counts as consumed
	// and the stack does not send it again.
	sim::ep_fail_next_queue(h.in, -EIO);
	ASSERT_EQ(h.xmit(frame(100, 1)), NETDEV_TX_OK);
	EXPECT_EQ(h.net->stats.tx_dropped, 1u);
	/* All requests are still there: 20 frames go out. */
	for (int i = 0; i < 20; i++)
		ASSERT_EQ(h.xmit(frame(100, (u8)i)), NETDEV_TX_OK) << i;
	// High speed has 2 x 10 = 20 requests with the default multiplier of 10. Had the failed one
	// been lost, the twentieth frame would have found none.
	EXPECT_EQ(h.take_in().size(), 20u);
}

TEST_F(gether_data, out_transfer_with_three_packets_delivers_three_frames)
{
	h.start();
	ASSERT_GT(sim::ep_queued(h.out), 0u);
	std::vector<bytes> frames = { frame(60, 1), frame(1514, 2), frame(333, 3) };
	bytes xfer;
	for (auto &f : frames) {
		bytes p = packet(f);
		xfer.insert(xfer.end(), p.begin(), p.end());
	}
	ASSERT_EQ(sim::ep_complete_out(h.out, xfer.data(), xfer.size()), 0);
	// Received frames are handed up by deferred work, so that work has to run before they are
	// collected.
	sim::quiesce();
	sim::run_pending();
	auto got = sim::net_rx_take();
	ASSERT_EQ(got.size(), 3u);
	for (size_t i = 0; i < 3; i++) {
		EXPECT_EQ(got[i].bytes, frames[i]);
		EXPECT_TRUE(got[i].ni);
		EXPECT_EQ(got[i].protocol, ETH_P_IP);
	}
	EXPECT_EQ(rndis_ul_max_pkt_per_xfer_rcvd, 3);
	// The transfer is 104 + 1558 + 377 = 2039 bytes, each packet being its frame plus 44.
	EXPECT_EQ(rndis_ul_max_xfer_size_rcvd, (int)xfer.size());
	EXPECT_EQ(h.net->stats.rx_packets, 3u);
}

TEST_F(gether_data, oversize_and_runt_frames_count_length_errors)
{
	h.start();
	// The limits are missed by one byte each: 1515 is over 1500 + 14, and 13 is under the 14-byte
	// Ethernet header.
	bytes xfer = packet(frame(1515, 1));
	bytes runt = packet(frame(13, 2));
	ASSERT_EQ(sim::ep_complete_out(h.out, xfer.data(), xfer.size()), 0);
	ASSERT_EQ(sim::ep_complete_out(h.out, runt.data(), runt.size()), 0);
	sim::quiesce();
	sim::run_pending();
	EXPECT_TRUE(sim::net_rx_take().empty());
	EXPECT_EQ(h.net->stats.rx_length_errors, 2u);
	EXPECT_EQ(h.net->stats.rx_errors, 2u);
}

TEST_F(gether_data, bad_packet_after_good_one_counts_overrun_and_keeps_the_first)
{
	h.start();
	bytes good = packet(frame(100, 1));
	bytes bad = packet(frame(100, 2));
	put_le32(bad, 4, 5000); /* MessageLength beyond the transfer */
	bytes xfer = good;
	xfer.insert(xfer.end(), bad.begin(), bad.end());
	ASSERT_EQ(sim::ep_complete_out(h.out, xfer.data(), xfer.size()), 0);
	sim::quiesce();
	sim::run_pending();
	EXPECT_EQ(h.net->stats.rx_over_errors, 1u);
	/* The packet split off before the bad one is delivered at once, not with the next transfer. */
	auto got = sim::net_rx_take();
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(got[0].bytes, frame(100, 1));
}

TEST_F(gether_data, malformed_out_transfers_never_starve_the_endpoint)
{
	/* A full-speed gadget: two OUT requests, so two lost ones would leave none. */
	h.udc.max_speed = h.udc.speed = USB_SPEED_FULL;
	h.start();
	bytes bad_len = packet(frame(100, 1));
	put_le32(bad_len, 4, 5000);
	bytes bad_type = packet(frame(100, 2));
	put_le32(bad_type, 0, 2);
	const struct {
		const char *what;
		bytes xfer;
		int status; /* the controller's */
	} table[] = {
		{ "MessageLength beyond transfer", bad_len, 0 },
		{ "not a data packet", bad_type, 0 },
		{ "shorter than a header", bytes(10, 0xee), 0 },
		{ "babble", bytes{}, -EOVERFLOW },
		{ "controller error", bytes{}, -EPROTO },
	};
	for (const auto &r : table) {
		SCOPED_TRACE(r.what);
		// Four rounds on two requests: if a bad transfer kept its request, the third completion
		// would find none queued.
		for (int i = 0; i < 4; i++) {
			ASSERT_EQ(sim::ep_complete_out(h.out, r.xfer.data(), r.xfer.size(), r.status), 0) << "round " << i;
			sim::quiesce();
		}
		EXPECT_EQ(sim::ep_queued(h.out), 2u);
	}
	bytes good = packet(frame(60, 3));
	ASSERT_EQ(sim::ep_complete_out(h.out, good.data(), good.size()), 0);
	sim::quiesce();
	auto got = sim::net_rx_take();
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(got[0].bytes, frame(60, 3));
	/* A MessageLength beyond the transfer is an overrun only; babble is both. */
	EXPECT_EQ(h.net->stats.rx_errors, 16u);
	// Each row runs four times. Overruns come from the first row and babble, 4 + 4 = 8; rx_errors
	// comes from the other four rows, 4 x 4 = 16.
	EXPECT_EQ(h.net->stats.rx_over_errors, 8u);
}

TEST_F(gether_data, padded_packets_count_as_delivered_not_as_errors)
{
	h.start();
	bytes a = frame(60, 1), b = frame(100, 2);
	// The message length is 44 + 100 + 4 = 148 while the data length stays 100, so the four zero
	// bytes belong to the packet but not to the frame.
	bytes pb = words({ 1, 44 + 100 + 4, 36, 100, 0, 0, 0, 0, 0, 0, 0 });
	pb.insert(pb.end(), b.begin(), b.end());
	pb.insert(pb.end(), 4, 0);
	bytes xfer = packet(a);
	xfer.insert(xfer.end(), pb.begin(), pb.end());
	ASSERT_EQ(sim::ep_complete_out(h.out, xfer.data(), xfer.size()), 0);
	sim::quiesce();
	EXPECT_EQ(sim::net_rx_take().size(), 2u);

	/* What the host reads back: RCV_OK 2, RCV_ERROR 0. */
	ASSERT_EQ(h.send(words({ 4, 28, 20, 0x20102, 0, 20, 0 })), 0);
	// The reply repeats the request ID 20 and gives status 0, then a 4-byte value at offset 16.
	// That offset counts from byte 8, so the value is the last word.
	EXPECT_EQ(h.response(), words({ 0x80000004, 28, 20, 0, 4, 16, 2 }));
	ASSERT_EQ(h.send(words({ 4, 28, 21, 0x20104, 0, 20, 0 })), 0);
	EXPECT_EQ(h.response(), words({ 0x80000004, 28, 21, 0, 4, 16, 0 }));
}

TEST_F(gether_data, without_aggregation_queue_stops_as_requests_run_out)
{
	const struct {
		enum usb_device_speed speed;
		unsigned requests;
	} table[] = { { USB_SPEED_HIGH, 20 }, { USB_SPEED_FULL, 2 } };
	for (const auto &r : table) {
		SCOPED_TRACE(r.requests);
		// Both speeds are set before start(), because the number of requests follows from them: 20
		// at high speed, 2 at full speed.
		h.udc.max_speed = h.udc.speed = r.speed;
		h.start(2048);
		ASSERT_FALSE(g_rndis_mp->multi_pkt_xfer);
		for (unsigned i = 0; i < r.requests; i++) {
			ASSERT_FALSE(netif_queue_stopped(h.net)) << "frame " << i;
			ASSERT_EQ(h.xmit(frame(100, (u8)i)), NETDEV_TX_OK) << "frame " << i;
		}
		/* The stack holds the next frame instead of spinning on NETDEV_TX_BUSY. */
		EXPECT_TRUE(netif_queue_stopped(h.net));
		// Collecting the transfers completes their requests, and that wakes the queue again.
		EXPECT_EQ(h.take_in().size(), r.requests);
		EXPECT_FALSE(netif_queue_stopped(h.net));
		h.teardown();
	}
}

TEST_F(gether_data, reinitialize_without_aggregation_sends_waiting_frames)
{
	h.start(16384);
	std::vector<bytes> waiting;
	for (int i = 0; i < 3; i++) {
		waiting.push_back(frame(100 + i, (u8)i));
		ASSERT_EQ(h.xmit(waiting.back()), NETDEV_TX_OK);
	}
	ASSERT_EQ(sim::ep_queued(h.in), 0u);
	/* The host re-initialises with a transfer size that turns aggregation off. */
	ASSERT_EQ(h.send(words({ RNDIS_MSG_INIT, 24, 30, 1, 0, 2048 })), 0);
	h.response();
	ASSERT_FALSE(g_rndis_mp->multi_pkt_xfer);
	ASSERT_EQ(h.xmit(frame(200, 9)), NETDEV_TX_OK);
	auto xfers = h.take_in();
	// The three held frames go out first as one batch, then the new frame alone, so the order of
	// sending is kept.
	ASSERT_EQ(xfers.size(), 2u);
	EXPECT_EQ(unpack(xfers[0].data), waiting);
	EXPECT_EQ(unpack(xfers[1].data), std::vector<bytes>{ frame(200, 9) });
	EXPECT_EQ(h.net->stats.tx_dropped, 0u);
}

TEST_F(gether_data, reinitialize_with_aggregation_again_starts_an_empty_batch)
{
	h.start(2048);
	// Twelve is more than a batch of ten, so a count carried over from here would send the next
	// batch too early.
	for (int i = 0; i < 12; i++)
		ASSERT_EQ(h.xmit(frame(100, (u8)i)), NETDEV_TX_OK);
	EXPECT_EQ(h.take_in().size(), 12u);
	ASSERT_EQ(h.send(words({ RNDIS_MSG_INIT, 24, 31, 1, 0, 16384 })), 0);
	h.response();
	ASSERT_TRUE(g_rndis_mp->multi_pkt_xfer);
	/* Frames sent one per request before do not count toward this batch of ten. */
	for (int i = 0; i < 9; i++)
		ASSERT_EQ(h.xmit(frame(100, (u8)i)), NETDEV_TX_OK);
	EXPECT_EQ(sim::ep_queued(h.in), 0u);
	ASSERT_EQ(h.xmit(frame(100, 9)), NETDEV_TX_OK);
	auto xfers = h.take_in();
	ASSERT_EQ(xfers.size(), 1u);
	EXPECT_EQ(unpack(xfers[0].data).size(), 10u);
}

TEST_F(gether_data, qmult_zero_is_refused_and_never_leaves_a_link_without_requests)
{
	h.bind();
	/* An instance of its own: the bound one refuses option changes. */
	struct usb_function_instance *fi = usb_get_function_instance("rndis");
	ASSERT_FALSE(IS_ERR(fi));
	struct config_group *g = &fi->group;
	EXPECT_EQ(sim::configfs_store(g, "qmult", "0"), -EINVAL);
	std::string v;
	ASSERT_EQ(sim::configfs_show(g, "qmult", &v), 0);
	// The refused write leaves the default in place.
	EXPECT_EQ(v, "10\n");
	// A successful store returns the number of bytes taken, here the single character.
	EXPECT_EQ(sim::configfs_store(g, "qmult", "1"), 1);
	usb_put_function_instance(fi);

	/* Callers of the link itself get at least one request pair per direction and speed. */
	gether_set_qmult(h.net, 0);
	// Zero is raised to 1, and activation then queues 2 x 1 = 2 OUT requests.
	EXPECT_EQ(gether_get_qmult(h.net), 1u);
	h.activate();
	EXPECT_EQ(sim::ep_queued(h.out), 2u);
}

TEST_F(gether_data, teardown_with_timer_armed_and_receive_pending_is_safe)
{
	h.start(16384);
	ASSERT_EQ(h.xmit(frame(100, 1)), NETDEV_TX_OK); /* flush timer armed */
	bytes xfer = packet(frame(100, 2));
	ASSERT_EQ(sim::ep_complete_out(h.out, xfer.data(), xfer.size()), 0); /* receive work queued */
	h.teardown();
	/* Neither may run on the freed device. */
	sim::advance(10 * NSEC_PER_MSEC);
	// 10 ms is well past both flush intervals, so a timer that was still armed would have fired by
	// now.
	sim::quiesce();
	EXPECT_TRUE(sim::net_rx_take().empty());
}

TEST_F(gether_data, ethtool_reports_driver_and_gadget)
{
	h.bind();
	struct ethtool_drvinfo info = {};
	h.net->ethtool_ops->get_drvinfo(h.net, &info);
	EXPECT_STREQ(info.driver, "g_ether");
	EXPECT_STREQ(info.version, "29-May-2008");
	EXPECT_STREQ(info.fw_version, "sim-udc");
	EXPECT_STREQ(info.bus_info, "sim-udc");
	EXPECT_EQ(h.net->min_mtu, 14u);
	EXPECT_EQ(h.net->max_mtu, 15412u);
}

} // namespace
