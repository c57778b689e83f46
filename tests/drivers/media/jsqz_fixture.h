/*
 * Gives the jsqz driver tests a booted machine with the device node open, and dma-bufs whose use
 * can be audited. The tdb_ callbacks form the exporter: they map one contiguous run of pages for
 * the importing device and count each step in the test_dmabuf reached through priv. JsqzTest owns
 * these records, since the callbacks and the final checks need them after the driver is done.
 * TearDown closes the node, then each buffer, and expects the counts to balance and the pages to
 * be released.
 */
#pragma once
#include <gtest/gtest.h>
#include <linux/kernel.h>
#include <linux/device.h>
#include <linux/dma-buf.h>
#include <linux/dma-mapping.h>
#include <linux/file.h>
#include <linux/mm.h>
#include <linux/scatterlist.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <sim/boot.h>
#include <sim/dma.h>
#include <sim/jsqz.h>
#include <sim/nodes.h>
#include <sim/phys.h>
#include <sim/printk.h>
#include <sim/uaccess.h>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include "drivers/media/jsqz/jsqz_uapi.h"

/*
 * A dma-buf exporter over contiguous pages that maps through the importing
 * device's DMA ops (so an IOMMU-attached device gets IOVAs). map_len below
 * the size makes a broken exporter whose mapping is short.
 */
struct test_dmabuf {
	/* Null again once tdb_release has run, which is how TearDown recognises that the last
	   reference has gone. */
	struct page *pages = nullptr;
	unsigned order = 0;
	size_t size = 0;
	size_t map_len = 0;
	int attaches = 0, maps = 0, unmaps = 0, detaches = 0;
	std::function<void()> on_map; /* runs inside the driver's mapping of the buffer */
	struct dma_buf *dmabuf = nullptr;
	int fd = -1;
	u8 *data() const { return (u8 *)page_address(pages); }
};

inline struct sg_table *tdb_map(struct dma_buf_attachment *a, enum dma_data_direction dir)
{
	auto *t = (test_dmabuf *)a->dmabuf->priv;
	auto *sgt = (struct sg_table *)kzalloc(sizeof(struct sg_table), GFP_KERNEL);
	if (!sgt || sg_alloc_table(sgt, 1, GFP_KERNEL)) {
		/* kfree accepts null, so this one path serves both a failed allocation and a failed table. */
		kfree(sgt);
		return (struct sg_table *)ERR_PTR(-ENOMEM);
	}
	sg_set_page(sgt->sgl, t->pages, (unsigned)t->map_len, 0);
	sgt->nents = dma_map_sg(a->dev, sgt->sgl, 1, dir);
	t->maps++;
	/* The mapping exists and is counted by now, but the driver has not received the table yet, so
	   a test can step in halfway through the driver's map call. */
	if (t->on_map)
		t->on_map();
	return sgt;
}

inline void tdb_unmap(struct dma_buf_attachment *a, struct sg_table *sgt, enum dma_data_direction dir)
{
	auto *t = (test_dmabuf *)a->dmabuf->priv;
	dma_unmap_sg(a->dev, sgt->sgl, 1, dir);
	sg_free_table(sgt);
	kfree(sgt);
	t->unmaps++;
}

inline int tdb_attach(struct dma_buf *d, struct dma_buf_attachment *) { ((test_dmabuf *)d->priv)->attaches++; return 0; }
inline void tdb_detach(struct dma_buf *d, struct dma_buf_attachment *) { ((test_dmabuf *)d->priv)->detaches++; }
/* Frees the pages but not the test_dmabuf, which the fixture still inspects afterwards. */
inline void tdb_release(struct dma_buf *d)
{
	auto *t = (test_dmabuf *)d->priv;
	__free_pages(t->pages, t->order);
	t->pages = nullptr;
}

inline const struct dma_buf_ops tdb_ops = {
	.attach = tdb_attach,
	.detach = tdb_detach,
	.map_dma_buf = tdb_map,
	.unmap_dma_buf = tdb_unmap,
	.release = tdb_release,
};

class JsqzTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		sim::boot_config cfg;
		cfg.load_modules = false;
		cfg.mem_size = 256ULL << 20;
		ASSERT_EQ(sim::boot(cfg), 0);
		win = sim::jsqz_window();
		ASSERT_NE(win, nullptr);
		dev = sim::jsqz_device();
		ASSERT_NE(dev, nullptr);
		fd = sim::node_open("/dev/jsqz", O_RDWR);
		ASSERT_GE(fd, 0);
		/* Drops what booting and opening logged, so a test sees only the effects of its own calls. */
		win->clear_log();
		sim::log_clear();
	}

	void TearDown() override
	{
		/* Closing the node first lets the driver release what it holds for the open file before
		   the buffers are checked. */
		if (fd >= 0)
			sim::node_close(fd);
		for (auto &b : bufs) {
			if (b->fd >= 0)
				sim::fd_close(b->fd);
			/* Every reference the driver took is dropped: the last close released the buffer. */
			EXPECT_EQ(b->pages, nullptr);
			EXPECT_EQ(b->attaches, b->detaches);
			EXPECT_EQ(b->maps, b->unmaps);
		}
		EXPECT_TRUE(sim::jsqz_bad_accesses().empty()) << sim::jsqz_bad_accesses()[0];
	}

	/* A dma-buf of size bytes (its mapping map_len bytes, default all), filled with fill. */
	test_dmabuf *make_buf(size_t size, u8 fill = 0x40, size_t map_len = 0)
	{
		/* Held by pointer so that its address stays the same while bufs grows; priv and the
		   pointer returned to the test both rely on that. */
		auto b = std::make_unique<test_dmabuf>();
		b->size = size;
		/* By default the mapping covers whole pages: with 4096-byte pages, 5000 bytes give a
		   map_len of 8192 and an order of 1. The bytes past size stay zero. */
		b->map_len = map_len ? map_len : PAGE_ALIGN(size);
		b->order = (unsigned)get_order(PAGE_ALIGN(size));
		b->pages = alloc_pages(GFP_KERNEL | __GFP_ZERO, b->order);
		EXPECT_NE(b->pages, nullptr);
		memset(b->data(), fill, size);
		DEFINE_DMA_BUF_EXPORT_INFO(info);
		info.exp_name = "jsqz-test";
		info.ops = &tdb_ops;
		info.size = size;
		info.flags = O_RDWR;
		info.priv = b.get();
		b->dmabuf = dma_buf_export(&info);
		EXPECT_FALSE(IS_ERR(b->dmabuf));
		b->fd = dma_buf_fd(b->dmabuf, O_CLOEXEC);
		EXPECT_GE(b->fd, 0);
		bufs.push_back(std::move(b));
		return bufs.back().get();
	}

	static struct jsqz_buffer dmabuf_desc(const test_dmabuf *b, size_t len = 0)
	{
		struct jsqz_buffer d = {};
		d.fd = b->fd;
		/* A len of 0 selects the buffer's full size, so a test that wants a zero length has to set
		   it afterwards. */
		d.len = len ? len : b->size;
		d.type = JSQZ_BUFFER_DMABUF;
		return d;
	}

	/* An SQZ record; with one buffer of exactly the size the geometry needs unless the test changes it. */
	static struct jsqz_task sqz(u32 width, u32 height, u32 stride = 0, u32 format = 0)
	{
		/* Fields not set here stay zero, so the test fills in the buffer descriptor itself. */
		struct jsqz_task t = {};
		t.width = width;
		t.height = height;
		t.stride = stride;
		t.format = format;
		t.num_of_buf = 1;
		return t;
	}

	static size_t sqz_bytes(u32 w, u32 h, u32 stride = 0, u32 format = 0)
	{
		/* A stride of 0 means the width. The second part's rows are at least the width rounded up
		   to even, and format 0 has half as many, rounded up. For 5 by 5 in format 0 that is 5 * 5
		   + 6 * 3 = 43 bytes. */
		size_t s = stride ? stride : w;
		size_t lines = format == 0 ? (h + 1) / 2 : h;
		return s * h + max(s, (size_t)round_up(w, 2)) * lines;
	}

	long ioctl(unsigned int cmd, void *rec, size_t len)
	{
		/* Covers exactly len bytes of the record and stays in scope until the call has returned. */
		sim::user_region r(rec, len);
		return sim::node_ioctl(fd, cmd, (unsigned long)rec);
	}

	long compat_ioctl(unsigned int cmd, void *rec, size_t len)
	{
		sim::user_region r(rec, len);
		return sim::node_compat_ioctl(fd, cmd, (unsigned long)rec);
	}

	long run_sqz(struct jsqz_task *t) { return ioctl(JSQZ_IOC_PROCESS, t, sizeof(*t)); }
	long run_msqz(struct jsqz_msqz_task *t) { return ioctl(JSQZ_IOC_PROCESS_MSQZ, t, sizeof(*t)); }

	/* A negative level accepts records of all levels; otherwise the text and the level must match
	   in the same record. */
	static bool logged(const std::string &needle, int level = -1)
	{
		for (const sim::log_record &r : sim::log_records())
			if (r.text.find(needle) != std::string::npos && (level < 0 || r.level == level))
				return true;
		return false;
	}

	/* Counts records, so one that contains needle twice adds 1. */
	static int count_logged(const std::string &needle)
	{
		int n = 0;
		for (const sim::log_record &r : sim::log_records())
			n += r.text.find(needle) != std::string::npos;
		return n;
	}

	sim::mmio_window *win = nullptr;
	struct device *dev = nullptr;
	int fd = -1;
	std::vector<std::unique_ptr<test_dmabuf>> bufs;
};
