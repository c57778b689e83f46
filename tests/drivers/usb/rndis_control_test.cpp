/*
 * Plays a USB host against an RNDIS gadget function and compares its control answers with expected
 * bytes. A test builds a message from little-endian words, passes it to h.send and then reads one
 * queued answer with h.response; with nothing queued, that read gives a single zero byte. Answers
 * left unread stay ahead of later ones, so the order of sends and reads matters. The later tests
 * turn to configfs attributes, gether names and addresses, and module parameters.
 */
#include <gtest/gtest.h>
#include "rndis_host.h"
#include <linux/etherdevice.h>
#include <sim/net.h>
#include <sim/nodes.h>
#include <sim/time.h>
#include <sim/printk.h>
#include <map>
#include "drivers/usb/gadget/function/u_ether.h"
#include "drivers/usb/gadget/function/u_rndis.h"
#include "drivers/usb/gadget/function/rndis.h"

using namespace rndis_host;

namespace {

class rndis_control : public ::testing::Test {
protected:
	host h;
	void SetUp() override
	{
		h.bind();
		h.activate();
	}
	void TearDown() override { h.teardown(); }
};

struct exchange {
	const char *what;
	bytes request;
	bytes answer; /* empty: no response queued */
};

TEST_F(rndis_control, conversation_answers_byte_for_byte)
{
	u8 mac[ETH_ALEN];
	gether_get_host_addr_u8(h.net, mac);
	// The answer is 24 header bytes plus 6 address bytes, 30 in all. Offset 16 counts from the
	// request ID at byte 8, which puts the address at 8 + 16 = 24.
	bytes mac_answer = words({ RNDIS_MSG_QUERY_C, 30, 7, 0, 6, 16 });
	mac_answer.insert(mac_answer.end(), mac, mac + ETH_ALEN);

	// The 28 OIDs below take 4 bytes each, which makes the 112; a change to the list changes both
	// uses of that number. The bytes are compared in order, so the order counts too.
	bytes supported = words({ RNDIS_MSG_QUERY_C, 24 + 112, 2, 0, 112, 16 });
	for (u32 oid : { 0x10101u, 0x10102u, 0x10103u, 0x10104u, 0x10106u, 0x10107u, 0x1010au, 0x1010bu, 0x1010cu,
			 0x1010du, 0x10116u, 0x1010eu, 0x10111u, 0x10114u, 0x10202u, 0x20101u, 0x20102u, 0x20103u,
			 0x20104u, 0x20105u, 0x1010101u, 0x1010102u, 0x1010103u, 0x1010105u, 0x1010104u, 0x1020101u,
			 0x1020102u, 0x1020103u }) {
		bytes w = words({ oid });
		supported.insert(supported.end(), w.begin(), w.end());
	}

	// The rows form one session and depend on their order: the filter query expects the 0x0f set
	// just before it, and HALT comes last because the checks after the loop look at the state it
	// leaves. Apart from RESET, the third word is a request ID, repeated in the answer if there is
	// one. In the INITIALIZE answer, 3 is the packets allowed per transfer and 4740 the transfer
	// size, 3 * 1580.
	const exchange table[] = {
		{ "INITIALIZE", words({ 2, 24, 1, 1, 0, 16384 }),
		  words({ 0x80000002, 52, 1, 0, 1, 0, 1, 0, 3, 4740, 0, 0, 0 }) },
		{ "QUERY supported list", words({ 4, 28, 2, 0x10101, 0, 20, 0 }), supported },
		{ "QUERY unknown OID", words({ 4, 28, 3, 0x0badf00d, 0, 20, 0 }), words({ 0x80000004, 24, 3, 0xC00000BB, 0, 0 }) },
		{ "QUERY maximum frame size", words({ 4, 28, 4, 0x10106, 0, 20, 0 }), words({ 0x80000004, 28, 4, 0, 4, 16, 1500 }) },
		{ "SET packet filter", words({ 5, 32, 5, 0x1010e, 4, 20, 0, 0x0f }), words({ 0x80000005, 16, 5, 0 }) },
		{ "QUERY packet filter", words({ 4, 28, 6, 0x1010e, 0, 20, 0 }), words({ 0x80000004, 28, 6, 0, 4, 16, 0x0f }) },
		{ "QUERY permanent address", words({ 4, 28, 7, 0x1010101, 0, 20, 0 }), mac_answer },
		{ "SET unknown OID", words({ 5, 32, 8, 0x0badf00d, 4, 20, 0, 1 }), words({ 0x80000005, 16, 8, 0xC00000BB }) },
		{ "KEEPALIVE", words({ 8, 12, 9 }), words({ 0x80000008, 16, 9, 0 }) },
		{ "RESET", words({ 6, 12, 0 }), words({ 0x80000006, 16, 0, 1 }) },
		{ "HALT", words({ 3, 12, 10 }), {} },
	};
	for (const auto &x : table) {
		SCOPED_TRACE(x.what);
		ASSERT_EQ(h.send(x.request), 0);
		bytes got = h.response();
		if (x.answer.empty()) {
			EXPECT_EQ(got, bytes{ 0 }); /* nothing queued: one zero byte */
		} else {
			EXPECT_EQ(got, x.answer);
		}
		// The row is found by its label, so both strings must change together. With a nonzero
		// filter the carrier must be on, which HALT then undoes.
		if (!strcmp(x.what, "SET packet filter")) {
			EXPECT_TRUE(netif_carrier_ok(h.net));
		}
	}
	/* HALT: carrier off and queue stopped. */
	EXPECT_FALSE(netif_carrier_ok(h.net));
	EXPECT_TRUE(netif_queue_stopped(h.net));
}

TEST_F(rndis_control, aggregation_needs_max_transfer_above_2048)
{
	// The last word is the host's largest transfer. The limit is strict, 2048 leaves aggregation
	// off and 2049 turns it on, and each INITIALIZE decides anew.
	ASSERT_EQ(h.send(words({ 2, 24, 1, 1, 0, 2048 })), 0);
	EXPECT_FALSE(g_rndis_mp->multi_pkt_xfer);
	ASSERT_EQ(h.send(words({ 2, 24, 2, 1, 0, 2049 })), 0);
	EXPECT_TRUE(g_rndis_mp->multi_pkt_xfer);
	/* A download limit of 1 keeps it off whatever the host offers. */
	rndis_dl_max_pkt_per_xfer = 1;
	ASSERT_EQ(h.send(words({ 2, 24, 3, 1, 0, 16384 })), 0);
	EXPECT_FALSE(g_rndis_mp->multi_pkt_xfer);
	// The limit is a module global that outlives the fixture, so the default of 10 is put back for
	// later tests, such as the one reading parameter defaults.
	rndis_dl_max_pkt_per_xfer = 10;
}

/* Messages a broken or hostile host may send: each is refused without a response and without touching memory outside it. */
TEST_F(rndis_control, malformed_messages_are_refused_without_response)
{
	bytes short_set = words({ 5, 28, 1, 0x1010e, 4, 20, 0 }); /* buffer would be at 28..32: outside */
	// A SET buffer starts at 8 plus its offset, so 4 bytes at offset 1550, or 1559 bytes at offset
	// 20, run far past the 32 bytes sent. The last row is the one that gets an answer: its 2 bytes
	// lie inside the message, but a filter of that size is refused with the same status as an
	// unknown OID.
	const exchange table[] = {
		{ "four bytes", bytes{ 2, 0, 0, 0 }, {} },
		{ "length beyond bytes sent", words({ 8, 4000, 1 }), {} },
		{ "length below 8", words({ 8, 4, 1 }), {} },
		{ "INITIALIZE of 12", words({ 2, 12, 1 }), {} },
		{ "QUERY of 20", words({ 4, 20, 1, 0x10101, 0 }), {} },
		{ "SET of 24", words({ 5, 24, 1, 0x1010e, 4, 20 }), {} },
		{ "HALT of 8", words({ 3, 8 }), {} },
		{ "KEEPALIVE of 8", words({ 8, 8 }), {} },
		{ "SET buffer past message", short_set, {} },
		{ "SET offset wraps", words({ 5, 32, 1, 0x1010e, 0xffffffff, 0xfffffff0, 0, 1 }), {} },
		{ "SET buffer too long", words({ 5, 32, 1, 0x1010e, 1559, 20, 0, 1 }), {} },
		{ "SET offset too far", words({ 5, 32, 1, 0x1010e, 4, 1550, 0, 1 }), {} },
		{ "unknown type", words({ 0x77, 12, 1 }), {} },
		{ "SET filter of 2 bytes", words({ 5, 32, 1, 0x1010e, 2, 20, 0, 0x0f }), words({ 0x80000005, 16, 1, 0xC00000BB }) },
	};
	for (const auto &x : table) {
		SCOPED_TRACE(x.what);
		/* The message goes to the end of a heap copy, so a read past it is an overrun. */
		ASSERT_EQ(h.send(x.request), 0);
		bytes got = h.response();
		if (x.answer.empty()) {
			EXPECT_EQ(got, bytes{ 0 });
		} else {
			EXPECT_EQ(got, x.answer);
		}
	}
	/* None of them set a filter. */
	ASSERT_EQ(h.send(words({ 4, 28, 9, 0x1010e, 0, 20, 0 })), 0);
	EXPECT_EQ(h.response(), words({ 0x80000004, 28, 9, 0, 4, 16, 0 }));
}

TEST_F(rndis_control, response_is_cut_at_w_length)
{
	ASSERT_EQ(h.send(words({ 2, 24, 1, 1, 0, 16384 })), 0);
	bytes got = h.response(8);
	// The second word still gives the full length of 52, although only 8 bytes were read.
	EXPECT_EQ(got, (bytes{ 0x02, 0, 0, 0x80, 52, 0, 0, 0 }));
	/* No response and wLength 0: nothing at all. */
	EXPECT_TRUE(h.response(0).empty());
}

TEST_F(rndis_control, unread_responses_are_capped)
{
	// The answers are left unread on purpose. A send past the cap must still return 0; the surplus
	// shows only as answers missing from the count below.
	for (int i = 0; i < 200; i++)
		ASSERT_EQ(h.send(words({ 8, 12, (u32)i })), 0);
	int answers = 0;
	while (answers < 1000 && h.response() != bytes{ 0 })
		answers++;
	EXPECT_EQ(answers, RNDIS_MAX_QUEUED_RESPONSES);
}

TEST_F(rndis_control, one_notification_in_flight_for_many_responses)
{
	for (u32 i = 0; i < 3; i++)
		ASSERT_EQ(h.send(words({ 8, 12, i })), 0);
	// Three answers wait, but one notification is on the endpoint and the rest are only counted.
	// Taking one by hand leaves 2 for drain_notify.
	EXPECT_EQ(sim::ep_queued(h.notify), 1u);
	sim::usb_xfer x;
	ASSERT_EQ(sim::ep_complete_in(h.notify, &x), 0);
	EXPECT_EQ(x.data, words({ 1, 0 }));
	/* Completion re-queues while more are counted. */
	EXPECT_EQ(h.drain_notify(), 2);
}

TEST_F(rndis_control, media_indication_follows_interface_state)
{
	ASSERT_EQ(h.send(words({ 2, 24, 1, 1, 0, 16384 })), 0);
	// Takes the INITIALIZE answer off the queue, or the next read would return it instead of the
	// indication.
	h.response();
	sim::netdev_down(h.net);
	EXPECT_EQ(h.response(), words({ 7, 20, 0x4001000C, 0, 0, 0, 0 }));
	ASSERT_EQ(sim::netdev_up(h.net), 0);
	EXPECT_EQ(h.response(), words({ 7, 20, 0x4001000B, 0, 0, 0, 0 }));
	/* High speed on a SuperSpeed-capable controller: 425.984 Mb/s in 100 b/s units. */
	ASSERT_EQ(h.send(words({ 4, 28, 2, 0x10107, 0, 20, 0 })), 0);
	// 13 bulk packets of 512 bytes in each of 8000 microframes a second give 13 * 512 * 8 * 8000 =
	// 425984000 b/s.
	EXPECT_EQ(h.response(), words({ 0x80000004, 28, 2, 0, 4, 16, 4259840 }));
}

TEST_F(rndis_control, host_triggered_messages_cannot_flood_the_log)
{
	h.drain_notify();
	h.send(words({ RNDIS_MSG_INIT, 24, 1, 1, 0, 16384 }));
	h.response();
	ASSERT_GE(h.send(words({ RNDIS_MSG_SET, 32, 2, 0x1010e, 4, 20, 0, 0x0c })), 0);
	h.response();
	sim::log_clear();
	bytes bad = packet(frame(100, 1));
	put_le32(bad, 4, 5000);
	for (int i = 0; i < 2000; i++) {
		h.send(words({ 4, 28, (u32)i, 0x0badf00d, 0, 20, 0 }));
		h.response();
		h.send(words({ 0x77, 12, (u32)i }));
		h.send(words({ 5, 32, (u32)i, 0x0badf00d, 4, 20, 0, 1 }));
		h.response();
		ASSERT_EQ(sim::ep_complete_out(h.out, bad.data(), bad.size()), 0);
		sim::quiesce();
		h.drain_notify();
	}
	std::map<std::string, int> lines;
	for (const auto &r : sim::log_records())
		for (const char *what : { "invalid rndis message", "query unknown OID", "set unknown OID",
					  "unknown RNDIS message", "RNDIS command error" })
			if (r.text.find(what) != std::string::npos)
				lines[what]++;
	// At least one line shows that the faulty message reached its log call, and at most 10 from
	// 2000 rounds shows that the call is rate limited. A text that was never logged reads as 0
	// from the map and fails the lower bound.
	for (const char *what : { "invalid rndis message", "query unknown OID", "set unknown OID",
				  "unknown RNDIS message", "RNDIS command error" }) {
		EXPECT_GE(lines[what], 1) << what;
		EXPECT_LE(lines[what], 10) << what;
	}
}

// Leaves the bind to each test. group() may be used only after it, because fi is null until then.
class rndis_config : public ::testing::Test {
protected:
	host h;
	void TearDown() override { h.teardown(); }
	struct config_group *group() { return &h.fi->group; }
};

TEST_F(rndis_config, class_triple_parses_hex_and_refuses_garbage)
{
	h.bind();
	std::string s;
	ASSERT_EQ(sim::configfs_show(group(), "class", &s), 0);
	EXPECT_EQ(s, "e0\n");
	EXPECT_EQ(sim::configfs_store(group(), "class", "zz"), -EINVAL);
	EXPECT_EQ(sim::configfs_store(group(), "subclass", "ef\n"), 3);
	ASSERT_EQ(sim::configfs_show(group(), "subclass", &s), 0);
	EXPECT_EQ(s, "ef\n");
	ASSERT_EQ(sim::configfs_show(group(), "protocol", &s), 0);
	EXPECT_EQ(s, "03\n");
}

TEST_F(rndis_config, link_options_are_busy_while_bound)
{
	h.bind();
	for (const char *attr : { "dev_addr", "host_addr" })
		EXPECT_EQ(sim::configfs_store(group(), attr, "02:00:00:00:00:01\n"), -EBUSY) << attr;
	EXPECT_EQ(sim::configfs_store(group(), "qmult", "5"), -EBUSY);
	EXPECT_EQ(sim::configfs_store(group(), "ifname", "rndis%d"), -EBUSY);
	std::string s;
	ASSERT_EQ(sim::configfs_show(group(), "ifname", &s), 0);
	EXPECT_EQ(s, "usb0\n");
	ASSERT_EQ(sim::configfs_show(group(), "qmult", &s), 0);
	EXPECT_EQ(s, "10\n");
}

TEST(gether_names, addresses_and_interface_names_are_validated)
{
	host h;
	h.bind();
	struct net_device *net = h.net;
	char buf[32];

	struct row {
		const char *text;
		int ret;
	};
	// Colons, dots and no separator at all are accepted. Each good row overwrites the address, and
	// the refused rows must leave it alone, so the reads below find the third one, ending in 57.
	for (const row &r : { row{ "02:11:22:33:44:55", 0 }, row{ "02.11.22.33.44.56\n", 0 }, row{ "021122334457", 0 },
			      row{ "01:11:22:33:44:55", -EINVAL }, /* multicast */
			      row{ "00:00:00:00:00:00", -EINVAL }, row{ "02:11:22:33:44", -EINVAL }, row{ "zz:11:22:33:44:55", -EINVAL },
			      row{ "02:11:22:33:44:55:66", -EINVAL }, row{ "", -EINVAL } })
		EXPECT_EQ(gether_set_host_addr(net, r.text), r.ret) << r.text;
	ASSERT_EQ(gether_get_host_addr(net, buf, sizeof(buf)), 18);
	EXPECT_STREQ(buf, "02:11:22:33:44:57\n");
	EXPECT_EQ(gether_get_host_addr_cdc(net, buf, 12), -EINVAL);
	ASSERT_EQ(gether_get_host_addr_cdc(net, buf, 13), 12);
	EXPECT_STREQ(buf, "021122334457");

	/* Registered at bind: the name is fixed now. */
	EXPECT_EQ(gether_set_ifname(net, "rndis%d", 7), -EBUSY);
	EXPECT_EQ(gether_get_ifname(net, buf, sizeof(buf)), 5);
	EXPECT_STREQ(buf, "usb0\n");
	h.teardown();
}

TEST(gether_names, unregistered_device_name_reads_unnamed)
{
	host h;
	h.bind();
	struct net_device *net = gether_setup_name_default("usb");
	ASSERT_FALSE(IS_ERR(net));
	char buf[64];
	EXPECT_GT(gether_get_ifname(net, buf, sizeof(buf)), 0);
	EXPECT_STREQ(buf, "(unnamed net_device)\n");
	struct row {
		const char *text;
		int ret;
	};
	// A name needs exactly one %d and no space. The first row has 17 characters, too many for the
	// 16 bytes of an interface name. The last one is accepted without its newline and is read back
	// below.
	for (const row &r : { row{ "a23456789012345%d", -E2BIG }, row{ "rndis", -EINVAL }, row{ "r%d%d", -EINVAL },
			      row{ "r%s", -EINVAL }, row{ "r n%d", -EINVAL }, row{ "", -EINVAL }, row{ "rndis%d\n", 0 } })
		EXPECT_EQ(gether_set_ifname(net, r.text, (int)strlen(r.text)), r.ret) << r.text;
	EXPECT_STREQ(net->name, "rndis%d");
	EXPECT_EQ(gether_register_netdev(net), -EINVAL); /* no gadget parent yet */
	gether_cleanup((struct eth_dev *)netdev_priv(net));
	h.teardown();
}

TEST(rndis_params, module_parameters_have_their_defaults)
{
	host h;
	h.bind();
	std::string s;
	ASSERT_EQ(sim::node_read("/sys/module/usb_f_rndis/parameters/rndis_dl_max_pkt_per_xfer", &s), 0);
	EXPECT_EQ(s, "10\n");
	ASSERT_EQ(sim::node_read("/sys/module/usb_f_rndis/parameters/rndis_ul_max_pkt_per_xfer", &s), 0);
	EXPECT_EQ(s, "3\n");
	// rndis_rm_hdr records this value as transfers arrive, so a write from user space is refused.
	EXPECT_EQ(sim::node_write("/sys/module/usb_f_rndis/parameters/rndis_ul_max_xfer_size_rcvd", "5"), -EACCES);
	h.teardown();
}

} // namespace
