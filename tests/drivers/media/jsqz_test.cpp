/*
 * Sends ioctls to the driver with native records and compares what comes back with what a
 * simulated block saw and did. Test buffers are wrapped in descriptors, a request runs through the
 * fixture, and the outcome is read from four places: the returned record, the register log, the
 * list of block runs and the kernel log. The run list grows over a whole test, so checks inside
 * loops clear the logs or compare differences. A scripted answer must be queued before the request
 * it is meant for.
 */
#include <gtest/gtest.h>
#include <asm-generic/ioctl.h>
#include <sim/clk.h>
#include <sim/irq.h>
#include <sim/pm.h>
#include <sim/time.h>
#include <linux/pm.h>
#include "jsqz_fixture.h"

namespace {

// The luma table a caller gets when the block is skipped or reports an error. It must differ from
// the fake block's counting tables, or a test could not tell the two outcomes apart.
const u8 default_luma[64] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 3, 2, 2, 2, 2, 2, 4,
			     3, 3, 2, 3, 5, 4, 5, 5, 5, 4, 4, 4, 5, 6, 7, 6, 5, 5, 7, 6, 4, 4,
			     6, 9, 6, 7, 8, 8, 8, 8, 8, 5, 6, 9, 10, 9, 8, 10, 7, 8, 8, 8};

// True only if both tables match the driver's fallback completely: luma byte for byte, chroma as
// 16 listed bytes followed by 48 bytes of 8.
bool has_default_tables(const struct jsqz_task &t)
{
	if (memcmp(t.buf_q, default_luma, 64))
		return false;
	const u8 chroma_head[16] = {1, 1, 1, 2, 2, 2, 4, 2, 2, 4, 8, 5, 4, 5, 8, 8};
	if (memcmp(t.buf_q_c, chroma_head, 16))
		return false;
	for (int i = 16; i < 64; i++)
		if (t.buf_q_c[i] != 8)
			return false;
	return true;
}

/* The fake block's default tables: bytes counting up from 1. */
bool has_block_tables(const struct jsqz_task &t)
{
	for (int i = 0; i < 64; i++)
		if (t.buf_q[i] != i + 1 || t.buf_q_c[i] != 65 + i)
			return false;
	return true;
}

// Builds one write line exactly as the register log prints it, newline included, so expected logs
// can be joined with + and compared as a single string. w(0x9c, 1) gives "w4 +0x09c 0x00000001".
std::string w(u32 off, u32 v)
{
	char b[40];
	snprintf(b, sizeof(b), "w4 +0x%03x 0x%08x\n", off, v);
	return b;
}

std::string r(u32 off, u32 v)
{
	char b[40];
	snprintf(b, sizeof(b), "r4 +0x%03x 0x%08x\n", off, v);
	return b;
}

TEST(JsqzAbi, ioctl_numbers_match_the_host_encoding)
{
	/* The host's own macros with the record sizes spelled out. */
	EXPECT_EQ(JSQZ_IOC_PROCESS, (unsigned long)_IOC(_IOC_READ | _IOC_WRITE, 'M', 0, 336));
	EXPECT_EQ(JSQZ_IOC_PROCESS_MSQZ, (unsigned long)_IOC(_IOC_READ | _IOC_WRITE, 'M', 1, 88));
	EXPECT_EQ(COMPAT_JSQZ_IOC_PROCESS, (unsigned long)_IOC(_IOC_READ | _IOC_WRITE, 'M', 0, 308));
	EXPECT_EQ(COMPAT_JSQZ_IOC_PROCESS_MSQZ, (unsigned long)_IOC(_IOC_READ | _IOC_WRITE, 'M', 1, 60));
	// The same numbers as literals, so that a change in the macros cannot shift both sides
	// together. In 0xC1504D00 the top two bits are read and write, 0x150 is the size 336, 0x4D is
	// 'M' and the last byte is the command number. Native and compat commands differ only in the
	// size field, so a changed record size changes the ABI.
	EXPECT_EQ(JSQZ_IOC_PROCESS, 0xC1504D00u);
	EXPECT_EQ(JSQZ_IOC_PROCESS_MSQZ, 0xC0584D01u);
	EXPECT_EQ(COMPAT_JSQZ_IOC_PROCESS, 0xC1344D00u);
	EXPECT_EQ(COMPAT_JSQZ_IOC_PROCESS_MSQZ, 0xC03C4D01u);
}

TEST_F(JsqzTest, sqz_golden_register_log)
{
	test_dmabuf *b = make_buf(sqz_bytes(1024, 16));
	struct jsqz_task t = sqz(1024, 16);
	t.buf[0] = dmabuf_desc(b);
	t.param0 = 0x1234;
	ASSERT_EQ(run_sqz(&t), 0);

	// 0xffff8000 lies 0x8000 below 4 GiB; the chroma plane follows 1024 * 16 = 0x4000 bytes later,
	// at 0xffffc000.
	const u32 luma = 0xffff8000 /* the domain hands out its top first */, chroma = luma + 1024 * 16;
	// The order is part of the check. With a single buffer the chroma address goes into both 0x04
	// and 0x08. Register 0x0c packs the height above the width: 16 << 16 | 1024 = 0x00100400. The
	// read and write of 0xa4 are the interrupt handler's acknowledgement, which comes before any
	// table is read.
	std::string want = w(0x9c, 0) + w(0x9c, 1) + w(0xb0, 0) + w(0xb4, 0) + w(0x00, luma) + w(0x04, chroma) +
			   w(0x08, chroma) + w(0x0c, 0x00100400) + w(0x10, 0) + w(0x14, 0x1234) + w(0x18, 0x10101) +
			   w(0xa0, 1) + w(0xa8, 1) + r(0xa4, 1) + w(0xa4, 1) + r(0xbc, 0);
	// Luma and chroma words are read alternately, four table bytes per word with the lowest byte
	// first. For i = 0 that is 0x04030201 from 0x1c and 0x44434241 from 0x5c.
	for (u32 i = 0; i < 16; i++) {
		u32 lb = 4 * i + 1, cb = 65 + 4 * i;
		want += r(0x1c + 4 * i, lb | (lb + 1) << 8 | (lb + 2) << 16 | (lb + 3) << 24);
		want += r(0x5c + 4 * i, cb | (cb + 1) << 8 | (cb + 2) << 16 | (cb + 3) << 24);
	}
	want += w(0x9c, 0) + w(0x9c, 1);
	EXPECT_EQ(win->log_text(), want);
	EXPECT_TRUE(has_block_tables(t));
	ASSERT_EQ(sim::jsqz_runs().size(), 1u);
	EXPECT_FALSE(sim::jsqz_runs()[0].faulted);
	// Format 0 has half as many chroma lines as luma lines: 8 for a height of 16.
	EXPECT_EQ(sim::jsqz_runs()[0].chroma_len, 1024u * 8);
}

TEST_F(JsqzTest, msqz_golden_register_log_and_results)
{
	test_dmabuf *src = make_buf(64 * 32, 0);
	// The filler 0xee is 238, while the expected results run from 1 to 71, so a byte the block
	// failed to write would show.
	test_dmabuf *dst = make_buf(8, 0xee);
	/* Macroblock (x, y) holds the value 10 * (y * 4 + x) + 1. */
	for (u32 y = 0; y < 32; y++)
		for (u32 x = 0; x < 64; x++)
			src->data()[y * 64 + x] = (u8)(10 * ((y / 16) * 4 + x / 16) + 1);
	struct jsqz_msqz_task t = {};
	t.width = 64;
	t.height = 32;
	t.param0 = 0x11;
	t.param1 = 0x22;
	t.pair0_hi = 1;
	t.pair0_lo = 2;
	t.src = dmabuf_desc(src);
	t.dst = dmabuf_desc(dst);
	ASSERT_EQ(run_msqz(&t), 0);

	// A 64x32 picture has 4 * 2 = 8 macroblocks and gives one destination byte for each. Their
	// values 1, 11, ... 71 add up to 288, which must also come back as the result read from 0x150.
	u32 sum = 0;
	for (int i = 0; i < 8; i++) {
		EXPECT_EQ(dst->data()[i], 10 * i + 1) << i;
		sum += 10 * i + 1;
	}
	EXPECT_EQ(t.result, sum);
	/* pair1 is zero, so 0x14c is not written. */
	std::string want = w(0x9c, 0) + w(0x9c, 1) + w(0xb0, 0) + w(0x00, 0xfffff000) + w(0x154, 0xffffe000) +
			   w(0x0c, 0x00200040) + w(0x10, 2) + w(0x14, 0) + w(0x18, 0) + w(0x140, 0x00220011) +
			   w(0x148, 0x00010002) + w(0x144, 0x3840101) + w(0xa0, 1) + w(0xa8, 1) + r(0xa4, 1) +
			   w(0xa4, 1) + r(0xbc, 0) + r(0x150, sum) + w(0x9c, 0) + w(0x9c, 1);
	EXPECT_EQ(win->log_text(), want);
}

/* The line-length rule decides whether the block runs at all. */
TEST_F(JsqzTest, line_length_rule_runs_the_block_or_returns_default_tables)
{
	// The rule looks at the stride when one is given, otherwise at the width. Stride 1000 leaves
	// 1000 % 128 = 104 and the block is skipped, although width 1024 alone would run. That row
	// expects success with default tables even though its stride is below its width, whereas 64
	// for width 128 is refused with -EINVAL in the next test.
	struct row {
		u32 width, stride, format;
		bool runs;
	} rows[] = {
		{1000, 0, 0, false}, {1024, 0, 0, true}, {160, 0, 0, true},   /* 160 % 128 == 32 */
		{1024, 1000, 0, false}, {192, 0, 1, false}, {320, 0, 1, true}, /* 320 % 256 == 64 */
		{256, 0, 1, true},
	};
	for (const row &rw : rows) {
		size_t before = sim::jsqz_runs().size();
		test_dmabuf *b = make_buf(sqz_bytes(rw.width, 16, rw.stride, rw.format));
		struct jsqz_task t = sqz(rw.width, 16, rw.stride, rw.format);
		t.buf[0] = dmabuf_desc(b);
		win->clear_log();
		ASSERT_EQ(run_sqz(&t), 0) << rw.width << "/" << rw.stride;
		EXPECT_EQ(sim::jsqz_runs().size() - before, rw.runs ? 1u : 0u) << rw.width << "/" << rw.stride;
		if (!rw.runs) {
			EXPECT_TRUE(has_default_tables(t));
			EXPECT_EQ(win->log_text(), "");
			// No attachment and an empty register log show that the decision falls before the
			// buffer is mapped or the block is set up.
			EXPECT_EQ(b->attaches, 0);
		}
	}
}

TEST_F(JsqzTest, refused_requests_touch_neither_buffers_nor_block)
{
	struct row {
		const char *what;
		u32 width, height, stride, num_of_buf;
		long want;
		const char *message;
	} rows[] = {
		{"no buffer", 1024, 16, 0, 0, -EINVAL, "number of buffer is wrong, num_of_buf is 0"},
		{"three buffers", 1024, 16, 0, 3, -EINVAL, "number of buffer is wrong, num_of_buf is 3"},
		{"width 31", 31, 16, 64, 1, -EINVAL, "jsqz_process: invalid size of width or height (31, 16)"},
		{"height 7", 1024, 7, 0, 1, -EINVAL, "jsqz_process: invalid size of width or height (1024, 7)"},
		/* Geometry the registers cannot hold is refused, not masked. */
		{"width 0x2000", 0x2000, 16, 0, 1, -EINVAL, "width or height too large"},
		{"height 0x1000", 1024, 0x1000, 0, 1, -EINVAL, "width or height too large"},
		{"stride below width", 128, 16, 64, 1, -EINVAL, "invalid stride 64 for width 128"},
		{"stride 0x10000", 1024, 16, 0x10000, 1, -EINVAL, "invalid stride 65536"},
	};
	for (const row &rw : rows) {
		test_dmabuf *b = make_buf(1 << 20);
		struct jsqz_task t = sqz(rw.width, rw.height, rw.stride);
		t.num_of_buf = rw.num_of_buf;
		t.buf[0] = dmabuf_desc(b);
		// Both slots name the same buffer, so its attach count would reveal an attachment made
		// through either of them.
		t.buf[1] = dmabuf_desc(b);
		sim::log_clear();
		EXPECT_EQ(run_sqz(&t), rw.want) << rw.what;
		EXPECT_TRUE(logged(rw.message)) << rw.what;
		EXPECT_EQ(b->attaches, 0) << rw.what;
	}
	// Neither the run list nor the register log is cleared in the loop, so these two checks cover
	// all rows.
	EXPECT_TRUE(sim::jsqz_runs().empty());
	EXPECT_EQ(win->log_text(), "");
}

TEST_F(JsqzTest, buffer_checks)
{
	const size_t need = sqz_bytes(1024, 16);
	// buf_size is the real size of the dma-buf and desc_len the length the caller claims. Each is
	// checked on its own: a short claim logs "driver expects", a full claim on a short buffer logs
	// "driver requires".
	struct row {
		const char *what;
		size_t buf_size, desc_len;
		u8 type;
		long want;
		const char *message;
	} rows[] = {
		{"one byte short", need - 1, need - 1, 1, -EINVAL, "driver expects"},
		{"dma-buf one byte short", need - 1, need, 1, -EINVAL, "driver requires"},
		{"user pointer", need, need, 2, -EINVAL, "failed to get dmabuf, err -22"},
		{"unknown type", need, need, 3, -EINVAL, "unknown buffer type 3"},
		{"exact", need, need, 1, 0, nullptr},
	};
	for (const row &rw : rows) {
		test_dmabuf *b = make_buf(rw.buf_size);
		struct jsqz_task t = sqz(1024, 16);
		t.buf[0] = dmabuf_desc(b, rw.desc_len);
		t.buf[0].type = rw.type;
		sim::log_clear();
		EXPECT_EQ(run_sqz(&t), rw.want) << rw.what;
		if (rw.message) {
			EXPECT_TRUE(logged(rw.message)) << rw.what;
			EXPECT_TRUE(logged("jsqz_process: Failed to get output buffer")) << rw.what;
		}
	}
	// Only the "exact" row may reach the block.
	EXPECT_EQ(sim::jsqz_runs().size(), 1u);
}

TEST_F(JsqzTest, a_bad_descriptor_fails_with_its_error)
{
	// Type and length are valid, so the descriptor lookup is what fails, and its -EBADF must reach
	// the caller rather than a general -EINVAL.
	struct jsqz_task t = sqz(1024, 16);
	t.buf[0].type = JSQZ_BUFFER_DMABUF;
	t.buf[0].fd = 1000;
	t.buf[0].len = 1 << 20;
	EXPECT_EQ(run_sqz(&t), -EBADF);
}

TEST_F(JsqzTest, second_buffer_failure_releases_the_first)
{
	test_dmabuf *luma = make_buf(1024 * 16);
	// One byte short in reality while the descriptor claims the full 8192, so the failure comes
	// only once the luma buffer is already attached and has to be undone.
	test_dmabuf *chroma = make_buf(1024 * 8 - 1);
	struct jsqz_task t = sqz(1024, 16);
	t.num_of_buf = 2;
	t.buf[0] = dmabuf_desc(luma);
	t.buf[1] = dmabuf_desc(chroma, 1024 * 8);
	EXPECT_EQ(run_sqz(&t), -EINVAL);
	EXPECT_TRUE(logged("jsqz_process: Failed to get capture buffer"));
	EXPECT_EQ(luma->attaches, 1);
	EXPECT_EQ(luma->detaches, 1);
}

TEST_F(JsqzTest, two_buffers_program_the_chroma_plane_address)
{
	test_dmabuf *luma = make_buf(1024 * 16);
	test_dmabuf *chroma = make_buf(1024 * 8);
	struct jsqz_task t = sqz(1024, 16);
	t.num_of_buf = 2;
	t.buf[0] = dmabuf_desc(luma);
	t.buf[1] = dmabuf_desc(chroma);
	ASSERT_EQ(run_sqz(&t), 0);
	ASSERT_EQ(sim::jsqz_runs().size(), 1u);
	EXPECT_EQ(sim::jsqz_runs()[0].src_iova, 0xffffc000u);
	// The chroma buffer is mapped below the luma buffer, so an address derived as luma + 1024 * 16
	// could not pass here.
	EXPECT_EQ(sim::jsqz_runs()[0].chroma_iova, 0xffffa000u);
}

/* With a stride above the width the block reads stride bytes per line: the size check must use it. */
TEST_F(JsqzTest, stride_enters_the_buffer_size)
{
	test_dmabuf *b = make_buf(sqz_bytes(1024, 16));
	struct jsqz_task t = sqz(1024, 16, 2048);
	// The claimed length fits a stride of 2048, but the buffer holds only lines of 1024 bytes, so
	// the check against the real size must refuse it.
	t.buf[0] = dmabuf_desc(b, sqz_bytes(1024, 16, 2048));
	EXPECT_EQ(run_sqz(&t), -EINVAL);
	EXPECT_TRUE(logged("driver requires"));
	EXPECT_TRUE(sim::jsqz_runs().empty());

	test_dmabuf *big = make_buf(sqz_bytes(1024, 16, 2048));
	t.buf[0] = dmabuf_desc(big);
	ASSERT_EQ(run_sqz(&t), 0);
	ASSERT_EQ(sim::jsqz_runs().size(), 1u);
	EXPECT_FALSE(sim::jsqz_runs()[0].faulted);
	EXPECT_EQ(sim::jsqz_runs()[0].stride, 2048u);
}

TEST_F(JsqzTest, error_status_returns_default_tables)
{
	// Each of these statuses still returns 0; the default tables and the log are the only signs of
	// the error. The last row sets bit 20 together with bit 0 and expects the SFR message, so that
	// error takes precedence over the time-out. The logged status is hexadecimal: 1 << 17 appears
	// as 20000.
	struct row {
		u32 status;
		const char *message;
		int level;
	} rows[] = {
		{1u << 20, "jsqz_task_schedule: jsqz device time out!", 6},
		{0x3, "jsqz_task_schedule: JSQZ SFR ERROR!!!, 3", 3},
		{1u << 17, "jsqz_task_schedule: JSQZ AXI ERROR!!!, 20000", 3},
		{(1u << 20) | 1, "JSQZ SFR ERROR!!!, 100001", 3},
	};
	for (const row &rw : rows) {
		test_dmabuf *b = make_buf(sqz_bytes(1024, 16));
		struct jsqz_task t = sqz(1024, 16);
		t.buf[0] = dmabuf_desc(b);
		sim::jsqz_script s;
		s.status = rw.status;
		sim::jsqz_queue_script(s);
		sim::log_clear();
		EXPECT_EQ(run_sqz(&t), 0);
		EXPECT_TRUE(has_default_tables(t)) << rw.status;
		EXPECT_TRUE(logged(rw.message, rw.level)) << rw.message;
	}
}

TEST_F(JsqzTest, msqz_error_status_keeps_the_result)
{
	test_dmabuf *src = make_buf(64 * 32);
	test_dmabuf *dst = make_buf(8);
	struct jsqz_msqz_task t = {};
	t.width = 64;
	t.height = 32;
	// A marker that must survive: after an error the ioctl returns 0 and leaves the caller's own
	// value in the result.
	t.result = 0x5a5a;
	t.src = dmabuf_desc(src);
	t.dst = dmabuf_desc(dst);
	sim::jsqz_script s;
	s.status = 1u << 20;
	sim::jsqz_queue_script(s);
	EXPECT_EQ(run_msqz(&t), 0);
	EXPECT_EQ(t.result, 0x5a5au);
	EXPECT_TRUE(logged("jsqz_task_schedule: msqz device time out!", 6));
}

TEST_F(JsqzTest, msqz_refuses_bad_geometry_and_short_destination)
{
	test_dmabuf *src = make_buf(64 * 32);
	test_dmabuf *dst = make_buf(7);
	struct jsqz_msqz_task t = {};
	t.width = 31;
	t.height = 32;
	t.src = dmabuf_desc(src);
	t.dst = dmabuf_desc(dst);
	EXPECT_EQ(run_msqz(&t), -EINVAL);
	EXPECT_TRUE(logged("invalid size of width or height (31, 32)"));
	t.width = 64;
	// Claims the 8 bytes that 64x32 needs, so the refusal comes from the real size of 7.
	t.dst.len = 8;
	EXPECT_EQ(run_msqz(&t), -EINVAL);
	EXPECT_TRUE(logged("driver requires 8 bytes"));
	EXPECT_TRUE(sim::jsqz_runs().empty());
}

TEST_F(JsqzTest, scripted_sqz_words_reach_the_tables)
{
	test_dmabuf *b = make_buf(sqz_bytes(1024, 16));
	struct jsqz_task t = sqz(1024, 16);
	t.buf[0] = dmabuf_desc(b);
	sim::jsqz_script s;
	s.have_words = true;
	for (u32 i = 0; i < 32; i++)
		s.words[i] = 0xa0b0c0d0u + i;
	sim::jsqz_queue_script(s);
	ASSERT_EQ(run_sqz(&t), 0);
	// Words 0 to 15 fill the luma table and 16 to 31 the chroma table. For i = 3 they are
	// 0xa0b0c0d3 and 0xa0b0c0e3.
	for (u32 i = 0; i < 16; i++) {
		u32 l, c;
		memcpy(&l, t.buf_q + 4 * i, 4);
		memcpy(&c, t.buf_q_c + 4 * i, 4);
		EXPECT_EQ(l, 0xa0b0c0d0u + i);
		EXPECT_EQ(c, 0xa0b0c0d0u + 16 + i);
	}
}

TEST_F(JsqzTest, failed_copy_back_is_an_error)
{
	test_dmabuf *b = make_buf(sqz_bytes(1024, 16));
	struct jsqz_task t = sqz(1024, 16);
	t.buf[0] = dmabuf_desc(b);
	/* The record stops being user memory while the task runs: the copy back faults. */
	sim::user_map(&t, sizeof(t));
	// Mapping the buffer happens after the record was read and before the results are written, so
	// only the copy back can fault. The single run checked below confirms that the block had done
	// its work.
	b->on_map = [&t] { sim::user_unmap(&t); };
	EXPECT_EQ(sim::node_ioctl(fd, JSQZ_IOC_PROCESS, (unsigned long)&t), -EFAULT);
	EXPECT_TRUE(logged("Failed to write userdata"));
	EXPECT_EQ(sim::jsqz_runs().size(), 1u);
}

TEST_F(JsqzTest, unknown_commands_are_refused)
{
	u8 rec[400] = {};
	EXPECT_EQ(ioctl(_IOWR('M', 2, struct jsqz_task), rec, sizeof(rec)), -EINVAL);
	EXPECT_TRUE(logged("Unknown ioctl cmd"));
	// The native command is unknown to the compat entry because its size field is 336 instead of
	// 308.
	EXPECT_EQ(compat_ioctl(JSQZ_IOC_PROCESS, rec, sizeof(rec)), -EINVAL);
	EXPECT_TRUE(logged("Unknown compat_ioctl cmd c1504d00"));
}

} // namespace
