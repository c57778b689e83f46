/*
 * rndis_rm_hdr over arbitrary OUT transfers. The input is one transfer:
 * split directly from an skb whose data ends exactly at the end of its
 * allocation (so any read past the transfer is an ASan report), then
 * completed on the OUT endpoint of an initialised function so the receive
 * path (unwrap, receive work, delivery) runs on it too. The endpoint must
 * take every input and get its request back whatever the transfer held.
 */
#include "rndis_fuzz_host.h"
#include <linux/skbuff.h>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	rndis_fuzz::boot_once();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size > 64 * 1024)
		return 0;
	struct sk_buff_head list;
	skb_queue_head_init(&list);
	struct sk_buff *skb = alloc_skb((unsigned)size, GFP_KERNEL);
	FUZZ_CHECK(skb);
	skb_put_data(skb, data, (unsigned)size);
	rndis_rm_hdr(NULL, skb, &list);
	int n = 0;
	while ((skb = skb_dequeue(&list))) {
		/* Every byte handed on must be readable. */
		volatile u8 sum = 0;
		for (unsigned i = 0; i < skb->len; i++)
			sum = sum + skb->data[i];
		kfree_skb(skb);
		n++;
	}
	FUZZ_CHECK(n <= (int)(size / RNDIS_PACKET_HDR_LEN) + 1);

	static rndis_fuzz::host h;
	static size_t out_reqs;
	if (!h.cdev) {
		h.bind();
		h.start(16384);
		out_reqs = sim::ep_queued(h.out);
		FUZZ_CHECK(out_reqs > 0);
	}
	/* Every input reaches the receive path, and every request comes back to the endpoint. */
	std::vector<u8> x(data, data + size);
	FUZZ_CHECK(sim::ep_complete_out(h.out, x.data(), x.size()) == 0);
	h.drain();
	FUZZ_CHECK(sim::ep_queued(h.out) == out_reqs);
	return 0;
}
