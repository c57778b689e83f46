/*
 * The RNDIS control path under arbitrary host bytes: each input is a script
 * of control transfers on a freshly bound function,
 *   0x00 len16 bytes[len]   SEND_ENCAPSULATED_COMMAND of those bytes (wLength = len)
 *   0x01 wlen16 len16 bytes SEND with a wLength unlike the data length
 *   0x02 wlen16             GET_ENCAPSULATED_RESPONSE of up to wlen bytes
 *   0x03                    complete pending notifications and IN transfers
 *   0x04 len16 bytes[len]   an OUT data transfer
 * (little-endian lengths, cut to what is left). Every response left is
 * fetched at the end.
 */
#include "rndis_fuzz_host.h"
#include <cstddef>
#include <cstdint>

namespace {

struct reader {
	const u8 *p;
	size_t left;
	bool u8_(u8 *v)
	{
		if (!left)
			return false;
		*v = *p++;
		left--;
		return true;
	}
	u16 u16_()
	{
		u8 lo = 0, hi = 0;
		u8_(&lo);
		u8_(&hi);
		return (u16)(lo | hi << 8);
	}
	const u8 *take(size_t *n)
	{
		if (*n > left)
			*n = left;
		const u8 *r = p;
		p += *n;
		left -= *n;
		return r;
	}
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	rndis_fuzz::boot_once();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	rndis_fuzz::host h;
	h.bind();
	reader r{ data, size };
	u8 op;
	for (int step = 0; step < 64 && r.u8_(&op); step++) {
		switch (op % 5) {
		case 0: {
			size_t n = r.u16_();
			const u8 *m = r.take(&n);
			/* Copied so the message lies in a buffer of exactly its size. */
			std::vector<u8> msg(m, m + n);
			h.send(msg.data(), msg.size(), (u16)msg.size());
			break;
		}
		case 1: {
			u16 w = r.u16_();
			size_t n = r.u16_();
			const u8 *m = r.take(&n);
			std::vector<u8> msg(m, m + n);
			h.send(msg.data(), msg.size(), w);
			break;
		}
		case 2:
			h.response(r.u16_());
			break;
		case 3:
			h.drain();
			break;
		case 4: {
			size_t n = r.u16_();
			const u8 *m = r.take(&n);
			std::vector<u8> x(m, m + n);
			sim::ep_complete_out(h.out, x.data(), x.size());
			break;
		}
		}
	}
	for (int n = 0; n < 200 && !h.response(4096).empty(); n++)
		;
	h.teardown();
	return 0;
}
