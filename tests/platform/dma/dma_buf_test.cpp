/*
 * Tests dma-buf export, reference counting, sync ioctls, mmap and the shared descriptor table,
 * then scatterlist mapping with and without an IOMMU. The DmaBuf fixture boots the simulator,
 * exports a four-page block through t_ops and holds it by one descriptor; the callbacks reach the
 * fixture's tb through the buffer's priv and count there. A test that closes the descriptor itself
 * must set fd to -1, or TearDown would close it a second time.
 */
#include <gtest/gtest.h>
#include <linux/kernel.h>
#include <linux/debugfs.h>
#include <linux/device.h>
#include <linux/dma-buf.h>
#include <linux/dma-mapping.h>
#include <linux/file.h>
#include <linux/mm.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <sim/boot.h>
#include <sim/nodes.h>
#include <sim/dma.h>
#include <sim/mm.h>
#include <sim/pages.h>

namespace {

/* A minimal exporter over one order-2 block, counting its callbacks. */
struct test_buf {
	struct page *pages;
	int releases;
	int begins, ends;
	// Direction passed to the latest begin or end callback; a rejected ioctl leaves it unchanged.
	int last_dir;
};

// The dma-buf API requires map and unmap callbacks, but no test here attaches a device, so stubs
// are enough.
struct sg_table *t_map(struct dma_buf_attachment *, enum dma_data_direction) { return nullptr; }
void t_unmap(struct dma_buf_attachment *, struct sg_table *, enum dma_data_direction) {}
// Only counts. The pages stay with the fixture, which frees them in TearDown, so they can still be
// inspected after a release.
void t_release(struct dma_buf *d) { ((test_buf *)d->priv)->releases++; }
int t_begin(struct dma_buf *d, enum dma_data_direction dir)
{
	auto *t = (test_buf *)d->priv;
	t->begins++;
	t->last_dir = dir;
	return 0;
}
int t_end(struct dma_buf *d, enum dma_data_direction dir)
{
	auto *t = (test_buf *)d->priv;
	t->ends++;
	t->last_dir = dir;
	return 0;
}
int t_mmap(struct dma_buf *d, struct vm_area_struct *vma)
{
	auto *t = (test_buf *)d->priv;
	// vm_pgoff is in pages and is added to the block's first frame, so offset 2 maps the third
	// page.
	return remap_pfn_range(vma, vma->vm_start, page_to_pfn(t->pages) + vma->vm_pgoff,
			       vma->vm_end - vma->vm_start, vma->vm_page_prot);
}

const struct dma_buf_ops t_ops = {
	.map_dma_buf = t_map,
	.unmap_dma_buf = t_unmap,
	.release = t_release,
	.begin_cpu_access = t_begin,
	.end_cpu_access = t_end,
	.mmap = t_mmap,
};

class DmaBuf : public ::testing::Test {
protected:
	void SetUp() override
	{
		sim::boot_config cfg;
		cfg.load_modules = false;
		cfg.mem_size = 128ULL << 20;
		ASSERT_EQ(sim::boot(cfg), 0);
		// Order 2 means four pages. It has to agree with info.size below and with the order given
		// to __free_pages in TearDown.
		tb.pages = alloc_pages(GFP_KERNEL | __GFP_ZERO, 2);
		ASSERT_NE(tb.pages, nullptr);
		DEFINE_DMA_BUF_EXPORT_INFO(info);
		info.exp_name = "test";
		info.ops = &t_ops;
		info.size = 4 * PAGE_SIZE;
		info.flags = O_RDWR;
		info.priv = &tb;
		dmabuf = dma_buf_export(&info);
		ASSERT_FALSE(IS_ERR(dmabuf));
		// The descriptor takes over the reference from the export, so closing it drops the last
		// one unless a test has taken another.
		fd = dma_buf_fd(dmabuf, O_CLOEXEC);
		ASSERT_GE(fd, 0);
	}
	void TearDown() override
	{
		if (fd >= 0)
			sim::fd_close(fd);
		// Comes after the close, so the pages outlive the descriptor that exposes them.
		__free_pages(tb.pages, 2);
	}
	test_buf tb = {};
	struct dma_buf *dmabuf = nullptr;
	int fd = -1;
};

TEST_F(DmaBuf, export_whose_file_cannot_be_allocated_fails_and_releases_nothing)
{
	/* Only the file's allocation is at least this large. */
	static_assert(sizeof(struct file) > sizeof(struct dma_buf));
	test_buf other = {};
	DEFINE_DMA_BUF_EXPORT_INFO(info);
	info.exp_name = "test";
	info.ops = &t_ops;
	info.size = PAGE_SIZE;
	info.flags = O_RDWR;
	info.priv = &other;
	// The smaller struct dma_buf can still be allocated while the file's allocation fails, which
	// takes the export down its undo path. The fault is cleared before the checks so that later
	// allocations work again.
	sim::fail_allocs_at_least(sizeof(struct file));
	struct dma_buf *d = dma_buf_export(&info);
	sim::clear_alloc_faults();
	EXPECT_EQ(PTR_ERR_OR_ZERO(d), -ENOMEM);
	// After a failed export the caller still owns priv, so the release callback must not run.
	EXPECT_EQ(other.releases, 0);
	EXPECT_GE(sim::alloc_faults_injected(), 1u);
}

TEST_F(DmaBuf, last_put_releases_once)
{
	struct dma_buf *again = dma_buf_get(fd);
	ASSERT_EQ(again, dmabuf);
	EXPECT_EQ(sim::fd_close(fd), 0);
	fd = -1;
	EXPECT_EQ(tb.releases, 0); /* the reference from dma_buf_get holds it */
	dma_buf_put(again);
	EXPECT_EQ(tb.releases, 1);
	EXPECT_EQ(PTR_ERR(dma_buf_get(99)), -EBADF);
}

TEST_F(DmaBuf, sync_ioctl_validates_flags_and_maps_directions)
{
	// Counts accumulate from row to row. READ maps to DMA_FROM_DEVICE and WRITE to DMA_TO_DEVICE;
	// a request with no direction or an unknown bit fails and leaves the counts at 2 and 1.
	struct row {
		u64 flags;
		long ret;
		int begins, ends, dir;
	} rows[] = {
		{DMA_BUF_SYNC_START | DMA_BUF_SYNC_READ, 0, 1, 0, DMA_FROM_DEVICE},
		{DMA_BUF_SYNC_END | DMA_BUF_SYNC_WRITE, 0, 1, 1, DMA_TO_DEVICE},
		{DMA_BUF_SYNC_START | DMA_BUF_SYNC_RW, 0, 2, 1, DMA_BIDIRECTIONAL},
		{DMA_BUF_SYNC_START, -EINVAL, 2, 1, DMA_BIDIRECTIONAL},
		{0x10 | DMA_BUF_SYNC_READ, -EINVAL, 2, 1, DMA_BIDIRECTIONAL},
	};
	for (auto &r : rows) {
		struct dma_buf_sync s = {r.flags};
		EXPECT_EQ(sim::fd_ioctl(fd, DMA_BUF_IOCTL_SYNC, &s, sizeof(s)), r.ret) << r.flags;
		EXPECT_EQ(tb.begins, r.begins) << r.flags;
		EXPECT_EQ(tb.ends, r.ends) << r.flags;
		EXPECT_EQ(tb.last_dir, r.dir) << r.flags;
	}
	u64 word = 0;
	/* The trace commands reach the tracker, which ignores other exporters' buffers. */
	EXPECT_EQ(sim::fd_ioctl(fd, DMA_BUF_IOCTL_TRACK, &word, sizeof(word)), 0);
	EXPECT_EQ(sim::fd_ioctl(fd, DMA_BUF_IOCTL_UNTRACK, &word, sizeof(word)), 0);
	EXPECT_EQ(sim::fd_ioctl(fd, DMA_BUF_IOCTL_SYNC, nullptr, 0), -EFAULT);
}

TEST_F(DmaBuf, mmap_aliases_the_pages_and_is_bounded_by_the_size)
{
	void *u = nullptr;
	// The third argument is a page offset, so byte 10 of the mapping is byte 10 of the block's
	// third page.
	ASSERT_EQ(sim::fd_mmap(fd, 2 * PAGE_SIZE, 2, &u), 0);
	((u8 *)u)[10] = 0x3c;
	EXPECT_EQ(((u8 *)page_address(tb.pages + 2))[10], 0x3c);
	sim::fd_munmap(u, 2 * PAGE_SIZE);
	// Offset and length count together: 3 + 2 pages pass the end of a four-page buffer, just as 5
	// pages from offset 0 do.
	EXPECT_EQ(sim::fd_mmap(fd, 2 * PAGE_SIZE, 3, &u), -EINVAL);
	EXPECT_EQ(sim::fd_mmap(fd, 5 * PAGE_SIZE, 0, &u), -EINVAL);
}

TEST_F(DmaBuf, failed_reservation_is_given_back)
{
	int a = get_unused_fd_flags(O_CLOEXEC);
	ASSERT_GE(a, 0);
	put_unused_fd((unsigned)a);
	// A returned number is handed out again, and a reservation without a file is not counted: only
	// the fixture's descriptor remains.
	EXPECT_EQ(get_unused_fd_flags(O_CLOEXEC), a);
	put_unused_fd((unsigned)a);
	EXPECT_EQ(sim::fd_count(), 1);
}

TEST_F(DmaBuf, node_files_and_dma_bufs_share_one_descriptor_table)
{
	/* The fixture's dma-buf holds the lowest descriptor; a node file gets
	 * the next one, and each is reachable through the other's calls. */
	u32 val = 7;
	debugfs_create_u32("q8_shared_fd", 0444, NULL, &val);
	int node = sim::node_open("/sys/kernel/debug/q8_shared_fd", O_RDONLY);
	ASSERT_EQ(node, fd + 1);
	EXPECT_EQ(sim::fd_count(), 2);
	char c;
	EXPECT_EQ(sim::node_read(fd, &c, 1), -EINVAL) << "a dma-buf has no read";
	EXPECT_EQ(sim::node_ioctl(node, DMA_BUF_IOCTL_SYNC, 0), -ENOTTY);
	// This reference keeps the file alive after its descriptor is closed, while the number itself
	// already gives -EBADF.
	struct file *f = fget((unsigned)node);
	ASSERT_NE(f, nullptr);
	EXPECT_FALSE(is_dma_buf_file(f));
	EXPECT_EQ(PTR_ERR(dma_buf_get(node)), -EINVAL);
	EXPECT_EQ(sim::fd_close(node), 0);
	EXPECT_EQ(sim::node_read(node, &c, 1), -EBADF) << "closed";
	fput(f); /* the last reference releases the node file */
	EXPECT_EQ(sim::node_close(fd), 0);
	fd = -1;
	EXPECT_EQ(tb.releases, 1);
	EXPECT_EQ(sim::fd_count(), 0);
}

TEST(DmaMap, iommu_devices_get_one_iova_range_and_direct_devices_physical_addresses)
{
	sim::boot_config cfg;
	cfg.load_modules = false;
	cfg.mem_size = 128ULL << 20;
	ASSERT_EQ(sim::boot(cfg), 0);
	struct device iommu_dev = {}, plain_dev = {};
	sim::iommu_attach(&iommu_dev, sim::iommu_domain_new(0x40000000));
	struct page *p = alloc_pages(GFP_KERNEL, 1), *q = alloc_page(GFP_KERNEL);
	struct sg_table t;
	ASSERT_EQ(sg_alloc_table(&t, 2, GFP_KERNEL), 0);
	sg_set_page(t.sgl, p, 2 * PAGE_SIZE, 0);
	sg_set_page(sg_next(t.sgl), q, PAGE_SIZE, 0);
	// The two chunks merge into one device range, so one segment comes back and only the first
	// entry's DMA address and length describe it.
	EXPECT_EQ(dma_map_sg(&iommu_dev, t.sgl, 2, DMA_TO_DEVICE), 1);
	// With 4 KiB pages, the three-page range starts four pages below 4 GiB, on a 16 KiB boundary.
	EXPECT_EQ(sg_dma_address(t.sgl), 0xffffc000u); /* the top of the domain below the 32-bit mask */
	EXPECT_EQ(sg_dma_len(t.sgl), 3 * PAGE_SIZE);
	sim::dma_sync_log_clear();
	// Without an IOMMU each chunk keeps its own physical address, so both entries count and each
	// is synced once.
	EXPECT_EQ(dma_map_sg(&plain_dev, t.sgl, 2, DMA_TO_DEVICE), 2);
	EXPECT_EQ(sg_dma_address(sg_next(t.sgl)), page_to_phys(q));
	EXPECT_EQ(sim::dma_sync_log().size(), 2u); /* cleaned for the device */
	sim::set_dma_coherent(&plain_dev, true);
	sim::dma_sync_log_clear();
	dma_sync_sg_for_cpu(&plain_dev, t.sgl, 2, DMA_TO_DEVICE);
	// A coherent device needs no cache maintenance, so the sync call logs nothing.
	EXPECT_TRUE(sim::dma_sync_log().empty());
	sg_free_table(&t);
	__free_pages(p, 1);
	__free_page(q);
}

} // namespace
