/*
 * Tests how RNDIS data packets are wrapped and unwrapped, and feeds random input to both the data
 * and the control parser. Transfers are built as byte vectors, copied into an skb that fits them
 * exactly and run through rndis_rm_hdr; the frames that come out are copied back to vectors for
 * comparison. The driver's receive statistics are globals shared by the tests here.
 */
#include <gtest/gtest.h>
#include "rndis_host.h"
#include <linux/skbuff.h>
#include <sim/net.h>
#include "drivers/usb/gadget/function/rndis.h"
#include <random>

using namespace rndis_host;

namespace {

/* A transfer in an skb whose data ends exactly at the end of its area. */
struct sk_buff *xfer_skb(const bytes &b)
{
	struct sk_buff *skb = alloc_skb((unsigned)b.size(), GFP_KERNEL);
	skb_put_data(skb, b.data(), (unsigned)b.size());
	return skb;
}

struct split_result {
	int ret;
	std::vector<bytes> frames;
};

// The input skb is handed over to rndis_rm_hdr and not freed here. The frames on the list belong
// to this function, which copies each one in order and frees it, also after an error.
split_result split(const bytes &b)
{
	struct sk_buff_head list;
	skb_queue_head_init(&list);
	split_result r;
	r.ret = rndis_rm_hdr(NULL, xfer_skb(b), &list);
	struct sk_buff *skb;
	while ((skb = skb_dequeue(&list))) {
		r.frames.emplace_back(skb->data, skb->data + skb->len);
		kfree_skb(skb);
	}
	return r;
}

bytes cat(std::initializer_list<bytes> parts)
{
	bytes out;
	for (auto &p : parts)
		out.insert(out.end(), p.begin(), p.end());
	return out;
}

TEST(rndis_rm_hdr, transfers_split_or_fail_as_their_headers_say)
{
	bytes a = frame(60, 1), b = frame(100, 2), c = frame(1514, 3);
	bytes pa = packet(a), pb = packet(b), pc = packet(c);
	/* A packet with DataOffset 40 and 4 spare bytes: the next one starts MessageLength after its start. */
	bytes wide = words({ 1, 48 + 60, 40, 60, 0, 0, 0, 0, 0, 0, 0, 0 });
	wide.insert(wide.end(), a.begin(), a.end());
	bytes bad_len = pb;
	put_le32(bad_len, 4, 4000);
	bytes bad_type = pb;
	put_le32(bad_type, 0, 2);
	bytes bad_off = pb;
	put_le32(bad_off, 8, 20);
	bytes wrap_off = pb;
	put_le32(wrap_off, 8, 0xfffffff8); /* DataOffset + 8 wraps to 0 in 32 bits */
	// Data would end at 8 + 36 + 101 = 145, one byte past the 144-byte message.
	bytes bad_dlen = pb;
	put_le32(bad_dlen, 12, 101);
	/* MessageLength covering 4 padding bytes after the data, at the end of the transfer. */
	bytes padded = words({ 1, 44 + 100 + 4, 36, 100, 0, 0, 0, 0, 0, 0, 0 });
	padded.insert(padded.end(), b.begin(), b.end());
	padded.insert(padded.end(), 4, 0);
	// With offset and data length both 0, the data claim ends at byte 8, inside the 20 bytes. The
	// row therefore tests the short header, not an overflow.
	bytes short_msg = pb;
	put_le32(short_msg, 4, 20);
	put_le32(short_msg, 12, 0);
	put_le32(short_msg, 8, 0);

	struct row {
		const char *what;
		bytes xfer;
		int ret;
		std::vector<bytes> frames;
	};
	// A length or data range that runs too far gives -EOVERFLOW, a bad type or header gives
	// -EINVAL. Frames split off before the bad packet stay on the list, which is why some failing
	// rows still expect a. One stray byte after good packets is ignored, while 43 bytes alone, one
	// short of a header, are an error.
	const row table[] = {
		{ "one packet", pa, 0, { a } },
		{ "three packets", cat({ pa, pb, pc }), 0, { a, b, c } },
		{ "stray byte at end", cat({ pa, pb, bytes{ 0 } }), 0, { a, b } },
		{ "wide header then packet", cat({ wide, pb }), 0, { a, b } },
		{ "length beyond transfer after one", cat({ pa, bad_len }), -EOVERFLOW, { a } },
		{ "data beyond message", bad_dlen, -EOVERFLOW, {} },
		{ "offset sum wraps", wrap_off, -EOVERFLOW, {} },
		{ "type 2", cat({ pa, bad_type }), -EINVAL, { a } },
		{ "offset below header", bad_off, -EINVAL, {} },
		{ "message shorter than header", cat({ short_msg, pa }), -EINVAL, {} },
		{ "43 bytes", bytes(43, 0), -EINVAL, {} },
		{ "padded last packet", cat({ pa, padded }), 0, { a, b } },
		{ "padded only packet", padded, 0, { b } },
		{ "empty transfer", bytes{}, 0, {} },
	};
	for (const auto &r : table) {
		SCOPED_TRACE(r.what);
		auto got = split(r.xfer);
		EXPECT_EQ(got.ret, r.ret);
		EXPECT_EQ(got.frames, r.frames);
	}
}

TEST(rndis_rm_hdr, records_largest_transfer_and_packet_count)
{
	// Earlier tests have already raised these maxima, so they start again from 0.
	rndis_ul_max_pkt_per_xfer_rcvd = 0;
	rndis_ul_max_xfer_size_rcvd = 0;
	bytes x = cat({ packet(frame(60, 1)), packet(frame(60, 2)) });
	ASSERT_EQ(split(x).ret, 0);
	EXPECT_EQ(rndis_ul_max_pkt_per_xfer_rcvd, 2);
	EXPECT_EQ(rndis_ul_max_xfer_size_rcvd, (int)x.size());
	ASSERT_EQ(split(packet(frame(60, 3))).ret, 0);
	EXPECT_EQ(rndis_ul_max_pkt_per_xfer_rcvd, 2); /* only grows */
}

TEST(rndis_add_hdr, header_words_describe_the_frame)
{
	bytes f = frame(100, 5);
	struct sk_buff *skb = sim::skb_from_bytes(f.data(), f.size(), 64);
	rndis_add_hdr(skb);
	bytes got(skb->data, skb->data + skb->len);
	kfree_skb(skb);
	EXPECT_EQ(got, packet(f));
}

/* Random and mutated transfers: under ASan any read outside the transfer fails the test. */
TEST(rndis_rm_hdr, random_transfers_never_read_outside)
{
	std::mt19937 rng(12345);
	bytes base = cat({ packet(frame(60, 1)), packet(frame(200, 2)), packet(frame(90, 3)) });
	for (int i = 0; i < 20000; i++) {
		bytes x = base;
		if (i % 3 == 0) {
			x.resize(rng() % 400);
			for (auto &v : x)
				v = (u8)rng();
		} else {
			// Bytes are changed while x still has its full 482 bytes. The cut comes afterwards
			// because it can leave x empty, and a remainder by size 0 is undefined.
			int flips = 1 + (int)(rng() % 4);
			for (int k = 0; k < flips; k++)
				x[rng() % x.size()] = (u8)rng();
			x.resize(rng() % (x.size() + 1));
		}
		auto r = split(x);
		ASSERT_TRUE(r.ret == 0 || r.ret == -EINVAL || r.ret == -EOVERFLOW) << r.ret;
		size_t total = 0;
		for (auto &f : r.frames)
			total += f.size();
		ASSERT_LE(total, x.size());
	}
}

TEST(rndis_msg_parser, random_messages_never_read_outside)
{
	host h;
	h.bind();
	h.activate();
	std::mt19937 rng(777);
	const u32 types[] = { 1, 2, 3, 4, 5, 6, 7, 8, 9 };
	for (int i = 0; i < 5000; i++) {
		// Messages have 8 to 71 bytes, but each tenth one has 0 to 63 and so may lack a full
		// header. About half of those with a header get their true length below, to get past the
		// length check.
		bytes m((rng() % 64) + (i % 10 == 0 ? 0 : 8));
		for (auto &v : m)
			v = (u8)rng();
		if (m.size() >= 8) {
			put_le32(m, 0, types[rng() % 9]);
			if (rng() % 2)
				put_le32(m, 4, (u32)m.size());
		}
		ASSERT_GE(h.send(m), 0);
		h.response();
		h.drain_notify();
	}
	h.teardown();
}

} // namespace
