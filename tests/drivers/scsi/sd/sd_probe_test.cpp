/*
 * Boots a simulated kernel, attaches simulated disks to a UFS host and sometimes to a plain SCSI
 * host, and checks what the disk driver makes of them: names, device numbers, log lines, capacity
 * and request size. The fixture owns the hosts, while each test adds and removes its own disks.
 * Capacities and transfer limits are configured in logical blocks, but queue limits count 512-byte
 * sectors, so a 4 KiB block counts as 8.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include <linux/blkdev.h>
#include <linux/err.h>
#include <linux/fs.h>
#include <linux/genhd.h>
#include <scsi/scsi_host.h>
#include <scsi/ufs/ufshcd.h>
#include <sim/boot.h>
#include <sim/nodes.h>
#include <sim/scsi.h>
#include <sim/ufs.h>

namespace {

// Returns a snapshot of the log, so a test has to call it again after each step whose lines it
// wants to see.
std::string stlog()
{
	std::string out;
	EXPECT_EQ(sim::node_read("/proc/fslog/stlog", &out), 0);
	return out;
}

class SdProbe : public ::testing::Test {
protected:
	struct ufs_hba *hba = nullptr;
	struct Scsi_Host *other = nullptr;
	// A member rather than a local because the SCSI host keeps a pointer to its template and must
	// not outlive it.
	struct scsi_host_template other_tmpl = { .name = "tscsi", .max_sectors = 4096 };

	void SetUp() override
	{
		sim::boot_config cfg;
		cfg.load_modules = false;
		ASSERT_EQ(sim::boot(cfg), 0);
		hba = sim::ufs_host_add();
		ASSERT_NE(hba, nullptr);
	}

	void TearDown() override
	{
		// Still set only when a test ended before removing this host itself. The put drops the
		// reference taken by scsi_host_alloc(), after scsi_remove_host() has taken the host down.
		if (other) {
			scsi_remove_host(other);
			scsi_host_put(other);
		}
		if (hba)
			sim::ufs_host_remove(hba);
	}

	struct Scsi_Host *other_host(unsigned short max_sectors)
	{
		// Must be set before the allocation, which copies the limit from the template into the
		// host. Only one such host is tracked, so the previous one has to be removed before the
		// next call.
		other_tmpl.max_sectors = max_sectors;
		other = scsi_host_alloc(&other_tmpl, 0);
		EXPECT_NE(other, nullptr);
		EXPECT_EQ(scsi_add_host(other, NULL), 0);
		return other;
	}
};

TEST_F(SdProbe, a_ufs_unit_becomes_sda_with_its_lines_in_order)
{
	sim::scsi_disk_config cfg;
	cfg.capacity = 30000;
	struct scsi_device *sdev = sim::scsi_disk_add(hba->host, cfg);
	ASSERT_NE(sdev, nullptr);
	struct gendisk *gd = sim::scsi_disk_gendisk(sdev);
	EXPECT_STREQ(gd->disk_name, "sda");

	std::string st = stlog();
	size_t index = st.find("<sd_probe> index:0\n");
	size_t add = st.find("<register_disk> KOBJ_ADD 8:0\n");
	size_t cap = st.find("<sd_probe> 8:0 capacity:30000\n");
	ASSERT_NE(index, std::string::npos) << st;
	ASSERT_NE(add, std::string::npos) << st;
	ASSERT_NE(cap, std::string::npos) << st;
	EXPECT_LT(index, add);
	EXPECT_LT(add, cap);

	/* The disk is the block layer's: found by name, sized in bytes. */
	struct block_device *bdev = blkdev_get_by_path("/dev/block/sda", FMODE_READ, nullptr);
	ASSERT_FALSE(IS_ERR(bdev));
	EXPECT_EQ(bdev->bd_dev, MKDEV(8, 0));
	// The capacity counts 4096-byte blocks: 30000 of them make 122880000 bytes.
	EXPECT_EQ(i_size_read(bdev->bd_inode), 30000LL * 4096);
	EXPECT_EQ(bdev_logical_block_size(bdev), 4096u);
	blkdev_put(bdev, FMODE_READ);

	struct scsi_device *second = sim::scsi_disk_add(hba->host, cfg);
	ASSERT_NE(second, nullptr);
	EXPECT_STREQ(sim::scsi_disk_gendisk(second)->disk_name, "sdb");
	st = stlog();
	EXPECT_LT(st.find("<sd_probe> index:1\n"), st.find("<register_disk> KOBJ_ADD 8:16\n"));
	EXPECT_LT(st.find("<register_disk> KOBJ_ADD 8:16\n"), st.find("<sd_probe> 8:16 capacity:30000\n"));
	// A missing line makes find() return npos, the largest value, so the comparison above would
	// still pass without the capacity line. This check closes that gap.
	EXPECT_NE(st.find("<sd_probe> 8:16 capacity:30000\n"), std::string::npos);

	// The second disk stays, so index 0 is the only gap and the next disk must take it.
	sim::scsi_disk_remove(sdev);
	EXPECT_THAT(stlog(), ::testing::HasSubstr("<del_gendisk> KOBJ_REMOVE 8:0 sda\n"));
	EXPECT_TRUE(IS_ERR(blkdev_get_by_path("/dev/block/sda", FMODE_READ, nullptr)));
	/* The freed index is given again. */
	sdev = sim::scsi_disk_add(hba->host, cfg);
	ASSERT_NE(sdev, nullptr);
	EXPECT_STREQ(sim::scsi_disk_gendisk(sdev)->disk_name, "sda");
	sim::scsi_disk_remove(sdev);
	sim::scsi_disk_remove(second);
}

TEST_F(SdProbe, names_and_numbers_follow_the_index)
{
	sim::scsi_disk_config cfg;
	std::vector<struct scsi_device *> units;
	// Indexes are handed out in order, so 28 disks are needed to reach the two-letter names and
	// the second major number.
	for (int i = 0; i < 28; i++) {
		units.push_back(sim::scsi_disk_add(hba->host, cfg));
		ASSERT_NE(units.back(), nullptr) << i;
	}
	// Each disk takes 16 minors, so major 8 holds indexes 0 to 15 and major 65 continues from 16.
	// Index 27 gives (27 - 16) * 16 = 176. After "sdz" the names go on with "sdaa".
	struct {
		int index;
		const char *name;
		int major, minor;
	} rows[] = {
		{ 15, "sdp", 8, 240 },
		{ 16, "sdq", 65, 0 },
		{ 25, "sdz", 65, 144 },
		{ 26, "sdaa", 65, 160 },
		{ 27, "sdab", 65, 176 },
	};
	for (auto &r : rows) {
		struct gendisk *gd = sim::scsi_disk_gendisk(units[r.index]);
		EXPECT_STREQ(gd->disk_name, r.name) << r.index;
		EXPECT_EQ(gd->major, r.major) << r.index;
		EXPECT_EQ(gd->first_minor, r.minor) << r.index;
	}
	for (auto *u : units)
		sim::scsi_disk_remove(u);
}

/* The request size of the first scan: a UFS host takes its controller's
 * maximum, other hosts the device's optimum or default, capped. */
TEST_F(SdProbe, ufs_hosts_take_the_controller_request_size)
{
	// The transfer sizes are in 4 KiB blocks, the other three numbers in sectors. With nothing
	// reported the plain host gets 2560, or its own limit of 1024 if that is lower. In the fourth
	// row the optimum of 256 blocks exceeds the maximum of 128, so the default applies, capped at
	// 128 * 8 = 1024. The UFS column stays at 1024 whatever the device reports.
	struct {
		const char *what;
		unsigned max_xfer, opt_xfer;
		unsigned other_hw;
		unsigned other_max, ufs_max;
	} rows[] = {
		/* 64 blocks of 4 KiB: 512 sectors. */
		{ "valid optimum", 0, 64, 1024, 512, 1024 },
		{ "nothing reported", 0, 0, 4096, 2560, 1024 },
		{ "nothing reported, small controller", 0, 0, 1024, 1024, 1024 },
		/* An optimum beyond the device maximum is ignored. */
		{ "optimum beyond maximum", 128, 256, 4096, 1024, 1024 },
		/* One block of 4 KiB is a page, the smallest optimum taken. */
		{ "optimum of one page", 0, 1, 4096, 8, 1024 },
	};
	for (auto &r : rows) {
		sim::scsi_disk_config cfg;
		cfg.max_xfer_blocks = r.max_xfer;
		cfg.opt_xfer_blocks = r.opt_xfer;
		struct scsi_device *ufs = sim::scsi_disk_add(hba->host, cfg);
		ASSERT_NE(ufs, nullptr);
		struct Scsi_Host *oh = other_host((unsigned short)r.other_hw);
		struct scsi_device *o = sim::scsi_disk_add(oh, cfg);
		ASSERT_NE(o, nullptr);
		EXPECT_EQ(sim::scsi_disk_gendisk(ufs)->queue->limits.max_sectors, r.ufs_max) << r.what;
		EXPECT_EQ(sim::scsi_disk_gendisk(o)->queue->limits.max_sectors, r.other_max) << r.what;
		sim::scsi_disk_remove(o);
		sim::scsi_disk_remove(ufs);
		scsi_remove_host(other);
		scsi_host_put(other);
		// Cleared so that TearDown() does not remove the host a second time.
		other = nullptr;
	}
}

TEST_F(SdProbe, later_scans_rewrite_the_request_size_only_when_it_is_too_large)
{
	sim::scsi_disk_config cfg;
	struct scsi_device *sdev = sim::scsi_disk_add(hba->host, cfg);
	ASSERT_NE(sdev, nullptr);
	struct request_queue *q = sim::scsi_disk_gendisk(sdev)->queue;

	/* A value set by hand within the limits stays. */
	q->limits.max_sectors = 256;
	ASSERT_EQ(sim::scsi_disk_rescan(sdev, cfg), 0);
	EXPECT_EQ(q->limits.max_sectors, 256u);

	/* The device now takes at most 16 blocks (128 sectors): rewritten. */
	cfg.max_xfer_blocks = 16;
	ASSERT_EQ(sim::scsi_disk_rescan(sdev, cfg), 0);
	// 16 blocks are 128 sectors. The 256 set by hand is now above that, so the rescan replaces it
	// with the controller's 1024, as on a first scan.
	EXPECT_EQ(q->limits.max_dev_sectors, 128u);
	EXPECT_EQ(q->limits.max_sectors, 1024u);

	/* A grown unit: the block device follows. */
	cfg.capacity = 1 << 21;
	ASSERT_EQ(sim::scsi_disk_rescan(sdev, cfg), 0);
	struct block_device *bdev = blkdev_get_by_path("/dev/block/sda", FMODE_READ, nullptr);
	ASSERT_FALSE(IS_ERR(bdev));
	// 2^21 blocks of 4 KiB are 8 GiB, which does not fit in 32 bits, hence the 1LL.
	EXPECT_EQ(i_size_read(bdev->bd_inode), (1LL << 21) * 4096);
	blkdev_put(bdev, FMODE_READ);
	sim::scsi_disk_remove(sdev);
}

TEST_F(SdProbe, an_unsupported_block_size_gives_an_empty_disk)
{
	sim::scsi_disk_config cfg;
	// The disk is still created and numbered with this block size; only its capacity is set to
	// zero.
	cfg.logical_block_size = 3000;
	struct scsi_device *sdev = sim::scsi_disk_add(hba->host, cfg);
	ASSERT_NE(sdev, nullptr);
	EXPECT_EQ(get_capacity(sim::scsi_disk_gendisk(sdev)), 0u);
	EXPECT_THAT(stlog(), ::testing::HasSubstr("<sd_probe> 8:0 capacity:0\n"));
	sim::scsi_disk_remove(sdev);
}

} // namespace
