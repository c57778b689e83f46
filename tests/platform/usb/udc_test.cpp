/*
 * Tests the simulated USB device controller at the endpoint level, and the ida number allocator
 * beside it. The fixture claims a bulk endpoint for each direction, and a test has to set the
 * descriptor and enable the endpoint before it can queue. A queued request then waits until the
 * test plays the host or disables the endpoint; either way on_complete logs the outcome.
 */
#include <gtest/gtest.h>
#include <linux/usb/composite.h>
#include <linux/idr.h>
#include <linux/slab.h>
#include <sim/usb.h>
#include <vector>

namespace {

// Both vectors grow together in on_complete, so the same index in each describes one completion,
// in the order they happened.
struct done {
	std::vector<int> statuses;
	std::vector<unsigned> actual;
};

void on_complete(struct usb_ep *ep, struct usb_request *req)
{
	// context is set to the test's log by req().
	auto *d = (done *)req->context;
	d->statuses.push_back(req->status);
	d->actual.push_back(req->actual);
}

struct udc : ::testing::Test {
	struct usb_gadget *g = nullptr;
	struct usb_ep *bulk_in = nullptr, *bulk_out = nullptr;
	struct usb_endpoint_descriptor in_desc = { USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, USB_DIR_IN, USB_ENDPOINT_XFER_BULK, 512, 0 };
	struct usb_endpoint_descriptor out_desc = { USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, USB_DIR_OUT, USB_ENDPOINT_XFER_BULK, 512, 0 };
	void SetUp() override
	{
		g = sim::udc_create({});
		bulk_in = usb_ep_autoconfig(g, &in_desc);
		bulk_out = usb_ep_autoconfig(g, &out_desc);
		ASSERT_TRUE(bulk_in && bulk_out);
	}
	void TearDown() override { sim::udc_destroy(g); }
	struct usb_request *req(done *d, unsigned len)
	{
		struct usb_request *r = usb_ep_alloc_request(bulk_in, GFP_KERNEL);
		r->buf = kzalloc(len, GFP_KERNEL);
		r->length = len;
		r->complete = on_complete;
		r->context = d;
		return r;
	}
	// The buffer goes first, since its pointer is read from the request. Call it only once the
	// request has completed or was never queued.
	void drop(struct usb_ep *ep, struct usb_request *r)
	{
		kfree(r->buf);
		usb_ep_free_request(ep, r);
	}
};

TEST_F(udc, autoconfig_claims_distinct_endpoints_by_direction)
{
	EXPECT_NE(bulk_in, bulk_out);
	EXPECT_TRUE(bulk_in->caps.dir_in);
	EXPECT_TRUE(bulk_out->caps.dir_out);
	EXPECT_EQ(in_desc.bEndpointAddress & USB_DIR_IN, USB_DIR_IN);
	EXPECT_EQ(out_desc.bEndpointAddress & USB_DIR_IN, 0);
	// The same descriptor serves all three claims. Each success takes another endpoint, and none
	// is given back before the third call.
	struct usb_endpoint_descriptor intr = { USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, USB_DIR_IN, USB_ENDPOINT_XFER_INT, 8, 9 };
	EXPECT_NE(usb_ep_autoconfig(g, &intr), nullptr);
	EXPECT_NE(usb_ep_autoconfig(g, &intr), nullptr);
	EXPECT_EQ(usb_ep_autoconfig(g, &intr), nullptr); /* two interrupt endpoints only */
}

TEST_F(udc, queued_requests_wait_for_the_host_and_disable_shuts_them_down)
{
	done d;
	auto *a = req(&d, 10), *b = req(&d, 20);
	EXPECT_EQ(usb_ep_queue(bulk_in, a, GFP_ATOMIC), -ESHUTDOWN); /* not enabled */
	bulk_in->desc = &in_desc;
	ASSERT_EQ(usb_ep_enable(bulk_in), 0);
	EXPECT_EQ(bulk_in->maxpacket, 512u);
	ASSERT_EQ(usb_ep_queue(bulk_in, a, GFP_ATOMIC), 0);
	// The same request is still pending, so it cannot be queued a second time.
	EXPECT_EQ(usb_ep_queue(bulk_in, a, GFP_ATOMIC), -EBUSY);
	ASSERT_EQ(usb_ep_queue(bulk_in, b, GFP_ATOMIC), 0);
	EXPECT_TRUE(d.statuses.empty());
	sim::usb_xfer x;
	// Completes the oldest request only: a delivers its 10 bytes while b stays queued.
	ASSERT_EQ(sim::ep_complete_in(bulk_in, &x), 0);
	EXPECT_EQ(x.data.size(), 10u);
	ASSERT_EQ(usb_ep_disable(bulk_in), 0);
	// Disabling completes b with -ESHUTDOWN and 0 bytes, so every accepted request gets its
	// callback. The refused attempts to queue a add no entry.
	EXPECT_EQ(d.statuses, (std::vector<int>{ 0, -ESHUTDOWN }));
	EXPECT_EQ(d.actual, (std::vector<unsigned>{ 10, 0 }));
	EXPECT_EQ(sim::ep_complete_in(bulk_in, &x), -ENOENT);
	drop(bulk_in, a);
	drop(bulk_in, b);
}

TEST_F(udc, out_completion_copies_at_most_the_request_length)
{
	done d;
	auto *r = req(&d, 4);
	bulk_out->desc = &out_desc;
	ASSERT_EQ(usb_ep_enable(bulk_out), 0);
	ASSERT_EQ(usb_ep_queue(bulk_out, r, GFP_ATOMIC), 0);
	const char data[] = "abcdefgh";
	// The host sends 8 bytes into a request of 4: the first four are stored and the rest is
	// reported as -EOVERFLOW.
	ASSERT_EQ(sim::ep_complete_out(bulk_out, data, 8), 0);
	EXPECT_EQ(d.statuses, std::vector<int>{ -EOVERFLOW });
	EXPECT_EQ(memcmp(r->buf, "abcd", 4), 0);
	usb_ep_disable(bulk_out);
	drop(bulk_out, r);
}

TEST(ida, lowest_free_id_is_reused)
{
	DEFINE_IDA(ids);
	EXPECT_EQ(ida_alloc(&ids, GFP_KERNEL), 0);
	EXPECT_EQ(ida_alloc(&ids, GFP_KERNEL), 1);
	EXPECT_EQ(ida_alloc(&ids, GFP_KERNEL), 2);
	ida_free(&ids, 1);
	// Ids 0 and 2 are still in use, so the freed 1 is handed out before 3.
	EXPECT_EQ(ida_alloc(&ids, GFP_KERNEL), 1);
	// Both bounds are inclusive, so the range 100 to 101 holds two ids and the third request
	// fails.
	EXPECT_EQ(ida_alloc_range(&ids, 100, 101, GFP_KERNEL), 100);
	EXPECT_EQ(ida_alloc_range(&ids, 100, 101, GFP_KERNEL), 101);
	EXPECT_EQ(ida_alloc_range(&ids, 100, 101, GFP_KERNEL), -ENOSPC);
	ida_destroy(&ids);
}

} // namespace
