/*
 * Measures in jiffies when neighbour solicitations leave an interface, and checks that aware_data0
 * uses shortened intervals while wlan0 keeps the normal ones. Time is simulated and moves one
 * jiffy at a time, with the interface's ICMPv6 counters read at each step. The last test builds
 * raw packets, hands them to the receive functions and checks the neighbour state, the replies and
 * the log lines. Both interfaces go through the same steps, so wlan0 is the control for
 * aware_data0.
 */
#include <gtest/gtest.h>
#include <linux/etherdevice.h>
#include <linux/jiffies.h>
#include <linux/netdevice.h>
#include <linux/rtnetlink.h>
#include <linux/skbuff.h>
#include <net/addrconf.h>
#include <net/ndisc.h>
#include <sim/boot.h>
#include <sim/printk.h>
#include <sim/time.h>
#include <string>
#include <vector>

namespace {

class neigh_timing : public ::testing::Test {
protected:
	struct net_device *aware = nullptr, *wlan = nullptr;

	void SetUp() override
	{
		sim::boot_config cfg;
		cfg.load_modules = false;
		ASSERT_EQ(sim::boot(cfg), 0);
		aware = add_dev("aware_data0");
		wlan = add_dev("wlan0");
	}

	// IPv6 is taken down before the device is unregistered, and the memory is freed last. Either
	// pointer may still be null if SetUp stopped early.
	void TearDown() override
	{
		for (struct net_device *dev : { aware, wlan }) {
			if (!dev)
				continue;
			addrconf_ifdown(dev);
			unregister_netdev(dev);
			free_netdev(dev);
		}
	}

	static struct net_device *add_dev(const char *name)
	{
		struct net_device *dev = alloc_netdev(0, name, NET_NAME_UNKNOWN, ether_setup);
		EXPECT_NE(dev, nullptr);
		EXPECT_EQ(register_netdev(dev), 0);
		EXPECT_NE(ipv6_add_dev(dev), nullptr);
		return dev;
	}

	// The counter keeps running over the life of the device, so callers note its value first and
	// look at the difference.
	static long sent(struct net_device *dev, u8 type) { return atomic_long_read(&in6_dev_get(dev)->icmpv6msg_out[type]); }

	// One jiffy of simulated time, 4 ms at the HZ of 250 that the expected log lines show.
	static void tick() { sim::advance(NSEC_PER_SEC / HZ); }

	/* Jiffies after start at which dev sent a solicitation, until pred holds or limit jiffies pass. */
	template <class Pred> static std::vector<unsigned long> ns_times(struct net_device *dev, long before, Pred done)
	{
		std::vector<unsigned long> at;
		unsigned long start = jiffies;
		long seen = before;
		// The limit of 3000 jiffies lies above the longest expected run, 2020, and keeps a
		// neighbour that does not finish from looping forever.
		for (int i = 0; i < 3000; i++) {
			// Work that is already due has to run before the counter is read, otherwise a probe
			// would be booked one jiffy late.
			sim::quiesce();
			if (done())
				break;
			long now = sent(dev, NDISC_NEIGHBOUR_SOLICITATION);
			// Adds one entry for each message, so two probes in the same jiffy appear twice and do
			// not hide each other.
			for (; seen < now; seen++)
				at.push_back(jiffies - start);
			tick();
		}
		return at;
	}

	// Compares the whole text and wants level 6, the info level, so changed wording or severity
	// counts as missing.
	static int count_logged(const std::string &text)
	{
		int n = 0;
		for (const auto &r : sim::log_records())
			n += r.text == text && r.level == 6;
		return n;
	}
};

// A link-local address that differs only in its last two bytes. The log prints those, so
// addr(0x01, 0x02) shows up as [:0102].
struct in6_addr addr(u8 b14, u8 b15)
{
	struct in6_addr a = { { 0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, b14, b15 } };
	return a;
}

TEST_F(neigh_timing, unresolved_neighbour_probes_fast_only_on_aware_interface)
{
	// After a shorter first gap, aware_data0 probes at a fifth of the retransmission time: 250 / 5
	// = 50 and 2000 / 5 = 400 jiffies. wlan0 waits the full 250. Failure follows one gap after the
	// last probe, so 210 + 50 = 260, 1620 + 400 = 2020 and 500 + 250 = 750.
	const struct {
		const char *dev;
		int retrans;
		std::vector<unsigned long> probes; /* jiffies after the first use */
		unsigned long failed_at;
	} table[] = {
		/* Budget 2 x 3 unicast + 3 multicast; the 3 unicast ones count as spent while incomplete. */
		{ "aware_data0", 250, { 0, 10, 60, 110, 160, 210 }, 260 },
		{ "aware_data0", 2000, { 0, 20, 420, 820, 1220, 1620 }, 2020 },
		{ "wlan0", 250, { 0, 250, 500 }, 750 },
	};
	// Each row gets a new address, so it does not find the failed entry that an earlier row left
	// in the neighbour table.
	u8 host = 1;
	for (const auto &r : table) {
		SCOPED_TRACE(std::string(r.dev) + " " + std::to_string(r.retrans));
		struct net_device *dev = std::string(r.dev) == "wlan0" ? wlan : aware;
		struct inet6_dev *idev = in6_dev_get(dev);
		NEIGH_VAR_SET(idev->nd_parms, RETRANS_TIME, r.retrans);
		struct in6_addr a = addr(0x10, host++);
		struct neighbour *n = neigh_create(&nd_tbl, &a, dev, idev->nd_parms);
		ASSERT_FALSE(IS_ERR(n));
		// The counter and the start time are taken before the first use, because the first probe
		// leaves in that same jiffy and is expected at 0.
		long before = sent(dev, NDISC_NEIGHBOUR_SOLICITATION);
		unsigned long start = jiffies;
		// A result of 1 means that the address is not resolved yet and nothing can be sent to it.
		EXPECT_EQ(neigh_event_send(n, NULL), 1);
		EXPECT_EQ(n->nud_state, NUD_INCOMPLETE);
		unsigned long failed = 0;
		auto got = ns_times(dev, before, [&] {
			// Keeps the first jiffy at which the state is failed. Zero stands for "not yet", which
			// works because no row fails at its start.
			if (n->nud_state == NUD_FAILED && !failed)
				failed = jiffies - start;
			return failed != 0;
		});
		EXPECT_EQ(got, r.probes);
		EXPECT_EQ(failed, r.failed_at);
		neigh_release(n);
	}
}

TEST_F(neigh_timing, dad_steps_every_hundredth_of_retrans_time_on_aware_interface)
{
	// The step is the retransmission time divided by 100: 250 gives 2, and 50 gives 0, which is
	// raised to 1. Three probes go out, and the address is ready one step after the last, at 4 + 2
	// = 6, 2 + 1 = 3 or 500 + 250 = 750.
	const struct {
		const char *dev;
		int retrans;
		std::vector<unsigned long> probes;
		unsigned long done_at;
		const char *line;
	} table[] = {
		{ "aware_data0", 250, { 0, 2, 4 }, 6,
		  "IPv6: Reduce wating time from 250 to 2 (HZ=250) to send NS for quick transmission for aware_data0" },
		/* Below 100 jiffies the step would be 0: it stays one jiffy. */
		{ "aware_data0", 50, { 0, 1, 2 }, 3,
		  "IPv6: Reduce wating time from 50 to 0 (HZ=250) to send NS for quick transmission for aware_data0" },
		{ "wlan0", 250, { 0, 250, 500 }, 750, nullptr },
	};
	u8 host = 1;
	for (const auto &r : table) {
		SCOPED_TRACE(std::string(r.dev) + " " + std::to_string(r.retrans));
		struct net_device *dev = std::string(r.dev) == "wlan0" ? wlan : aware;
		struct inet6_dev *idev = in6_dev_get(dev);
		NEIGH_VAR_SET(idev->nd_parms, RETRANS_TIME, r.retrans);
		idev->cnf.dad_transmits = 3;
		sim::log_clear();
		long before = sent(dev, NDISC_NEIGHBOUR_SOLICITATION);
		unsigned long start = jiffies;
		struct in6_addr a = addr(0x20, host++);
		struct inet6_ifaddr *ifp = ipv6_add_addr(idev, &a);
		ASSERT_FALSE(IS_ERR(ifp));
		unsigned long done = 0;
		auto got = ns_times(dev, before, [&] {
			// The tentative flag goes away when duplicate address detection ends without finding
			// another owner, and that marks the finish.
			if (!(READ_ONCE(ifp->flags) & IFA_F_TENTATIVE) && !done)
				done = jiffies - start;
			return done != 0;
		});
		EXPECT_EQ(got, r.probes);
		EXPECT_EQ(done, r.done_at);
		EXPECT_EQ(ifp->state, INET6_IFADDR_STATE_POSTDAD);
		// Counted by a fragment as well as by the full line, so wlan0 is shown to log no variant
		// of it and aware_data0 no differing fourth line.
		int reduce_lines = 0;
		for (const auto &rec : sim::log_records())
			reduce_lines += rec.text.find("Reduce wating time") != std::string::npos;
		EXPECT_EQ(reduce_lines, r.line ? 3 : 0);
		if (r.line) {
			EXPECT_EQ(count_logged(r.line), 3);
		}
	}
}

/* An NS (type 135) or NA (136) from src to dst about target, with a link-layer address option. */
struct sk_buff *nd_packet(struct net_device *dev, u8 type, const struct in6_addr &src, const struct in6_addr &dst,
			  const struct in6_addr &target, u32 flags = 0, u8 hop_limit = 255, u8 opt_len = 1)
{
	// The packet is a 40-byte IPv6 header, a 24-byte neighbour discovery message and an 8-byte
	// option. The payload length in bytes 4 and 5 is therefore 24 + 8 = 32.
	std::vector<u8> b(40 + 24 + 8, 0);
	b[0] = 0x60;
	b[4] = 0;
	b[5] = 32;
	b[6] = IPPROTO_ICMPV6;
	b[7] = hop_limit;
	memcpy(&b[8], &src, 16);
	memcpy(&b[24], &dst, 16);
	b[40] = type;
	// The message keeps its flags in the top bits of a 32-bit field, so only the highest byte has
	// to be written.
	b[44] = (u8)(flags >> 24);
	memcpy(&b[48], &target, 16);
	b[64] = type == NDISC_NEIGHBOUR_SOLICITATION ? ND_OPT_SOURCE_LL_ADDR : ND_OPT_TARGET_LL_ADDR;
	// Option lengths count units of 8 bytes: 1 covers the type, this length byte and the 6-byte
	// hardware address. Passing 0 makes the option malformed.
	b[65] = opt_len;
	const u8 mac[6] = { 0x02, 0, 0, 0, 0x12, 0x34 };
	memcpy(&b[66], mac, 6);
	struct sk_buff *skb = alloc_skb((unsigned)b.size(), GFP_KERNEL);
	skb_put_data(skb, b.data(), (unsigned)b.size());
	skb->dev = dev;
	return skb;
}

/* Receive paths leave the packet to their caller, as the ICMPv6 input does. */
void recv(void (*fn)(struct sk_buff *), struct sk_buff *skb)
{
	fn(skb);
	kfree_skb(skb);
}

TEST_F(neigh_timing, lookups_completed_by_ns_and_na_are_logged_on_aware_interface)
{
	for (struct net_device *dev : { aware, wlan }) {
		SCOPED_TRACE(dev->name);
		struct inet6_dev *idev = in6_dev_get(dev);
		// Without probes the address skips duplicate detection and becomes usable once the pending
		// work has run. A tentative address would not answer the solicitations below.
		idev->cnf.dad_transmits = 0;
		struct in6_addr ours = addr(0xaa, 0xbb), peer = addr(0x01, 0x02), other = addr(0x03, 0x04);
		struct inet6_ifaddr *ifp = ipv6_add_addr(idev, &ours);
		ASSERT_FALSE(IS_ERR(ifp));
		sim::run_pending();
		sim::quiesce();
		ASSERT_FALSE(ifp->flags & IFA_F_TENTATIVE);
		sim::log_clear();
		bool is_aware = dev == aware;

		/* Malformed solicitations change nothing and are not answered. */
		recv(ndisc_recv_ns, nd_packet(dev, NDISC_NEIGHBOUR_SOLICITATION, peer, ours, ours, 0, 64));
		// An option length of 0 is not allowed. The packet before this one has hop limit 64, where
		// neighbour discovery demands 255, and the one after it asks for an address that this
		// interface does not own.
		recv(ndisc_recv_ns, nd_packet(dev, NDISC_NEIGHBOUR_SOLICITATION, peer, ours, ours, 0, 255, 0));
		recv(ndisc_recv_ns, nd_packet(dev, NDISC_NEIGHBOUR_SOLICITATION, peer, ours, other));
		EXPECT_EQ(sent(dev, NDISC_NEIGHBOUR_ADVERTISEMENT), 0);
		// No entry for the sender shows that the bad packets taught the neighbour table nothing.
		EXPECT_EQ(neigh_lookup(&nd_tbl, &peer, dev), nullptr);

		recv(ndisc_recv_ns, nd_packet(dev, NDISC_NEIGHBOUR_SOLICITATION, peer, ours, ours));
		EXPECT_EQ(sent(dev, NDISC_NEIGHBOUR_ADVERTISEMENT), 1);
		struct neighbour *n = neigh_lookup(&nd_tbl, &peer, dev);
		ASSERT_NE(n, nullptr);
		// The solicitation brought the sender's hardware address, ending in 0x34, but did not
		// prove that it can be reached, so the entry starts as stale.
		EXPECT_EQ(n->nud_state, NUD_STALE);
		EXPECT_EQ(n->ha[5], 0x34);
		neigh_release(n);
		EXPECT_EQ(count_logged(std::string("ICMPv6: ipv6 neigh_lookup is done by receiving NS from [:0102] to [:aabb] and sending NA for ") + dev->name),
			  is_aware ? 1 : 0);

		/* A solicited advertisement resolves a waiting neighbour. */
		n = neigh_create(&nd_tbl, &other, dev, idev->nd_parms);
		// Leaves the entry waiting for an answer, the state in which an advertisement completes a
		// lookup.
		ASSERT_EQ(neigh_event_send(n, NULL), 1);
		recv(ndisc_recv_na, nd_packet(dev, NDISC_NEIGHBOUR_ADVERTISEMENT, other, ours, other, ND_NA_FLAG_SOLICITED));
		// The solicited flag makes the advertisement a proof of reachability. This happens on both
		// interfaces, and only the log line below differs.
		EXPECT_EQ(n->nud_state, NUD_REACHABLE);
		neigh_release(n);
		EXPECT_EQ(count_logged(std::string("ICMPv6: ipv6 neigh_lookup is done by receiving NA from [:0304] to [:aabb] for ") + dev->name),
			  is_aware ? 1 : 0);
	}
}

} // namespace
