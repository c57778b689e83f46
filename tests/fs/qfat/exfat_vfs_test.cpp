#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exfat_check.h"
#include "qfat_mnt.h"
#include "qfat_test_util.h"

#include "fs/qfat/qfat.h"

#include <sim/nodes.h>

using namespace qfat_test;

/*
 * exFAT volumes mounted through the VFS: the namespace operations of the
 * binding on the exFAT back end (entry sets, contiguous directories that
 * grow), checked by fsck.exfat and our checker after unmount.
 */
namespace {

std::string node(const std::string &path)
{
	std::string out;
	return sim::node_read(path, &out) < 0 ? "<none>" : out;
}

} // namespace

TEST(qfat_exfat_vfs, namespace_changes_pass_fsck_and_directories_grow)
{
	tmpdir dir;
	std::string img = dir.file("x.img");
	ASSERT_EQ(run("truncate -s 64M " + sh_quote(img) + " && mkfs.exfat -c 4K " + sh_quote(img) + " >/dev/null"),
		  0);
	mnt m;
	m.add(img);
	ASSERT_EQ(m.mount(""), 0);
	struct super_block *sb = m.sb();
	std::string sys = std::string("/sys/fs/qfat/") + sb->s_id + "[" + std::to_string(MAJOR(sb->s_dev)) + ":" +
			  std::to_string(MINOR(sb->s_dev)) + "]/";
	EXPECT_EQ(node(sys + "type"), "exfat\n");

	EXPECT_EQ(m.create("/short.txt"), 0);
	EXPECT_EQ(m.create("/SHORT.TXT"), -EEXIST); /* names compare through the up-case table */
	EXPECT_EQ(m.mkdir("/dir"), 0);
	EXPECT_EQ(m.mkdir("/dir/inner"), 0);
	EXPECT_EQ(m.create("/dir/inner/f"), 0);
	const std::string lng = "a name long enough to need several name entries.txt";
	EXPECT_EQ(m.create("/x"), 0);
	EXPECT_EQ(m.rename("/x", "/" + lng), 0);
	EXPECT_EQ(m.rename("/" + lng, "/y"), 0);
	EXPECT_EQ(m.rename("/y", "/" + lng), 0);
	EXPECT_EQ(m.mkdir("/other"), 0);
	EXPECT_EQ(m.rename("/dir/inner", "/other/moved"), 0);
	EXPECT_EQ(m.rename("/other/moved", "/top"), 0);
	EXPECT_EQ(m.rmdir("/other"), 0);
	EXPECT_EQ(m.rmdir("/top"), -ENOTEMPTY);
	EXPECT_EQ(m.create("/gone"), 0);
	EXPECT_EQ(m.unlink("/gone"), 0);

	/* 4 KiB clusters hold 128 entries; 60 names of 3 entries need a second
	 * cluster, written into the directory's own stream entry. */
	std::vector<std::string> many = { ".", ".." };
	for (int i = 0; i < 60; i++) {
		std::string n = "file" + std::to_string(i);
		EXPECT_EQ(m.create("/dir/" + n), 0) << n;
		many.push_back(n);
	}
	EXPECT_EQ(m.ls("/dir"), many);
	/* The long name needed more entries: its set moved behind "top". */
	EXPECT_EQ(m.ls(""), (std::vector<std::string>{ ".", "..", "short.txt", "dir", "top", lng }));
	EXPECT_EQ(m.root()->d_inode->i_nlink, 4u); /* dir and top, no dot entries on exFAT */
	EXPECT_NE(node("/sys/fs/qfat/statistics/nofat_op").find("\"NOFAT_MKDIR_I\":\"1\""), std::string::npos);
	ASSERT_EQ(m.umount(), 0);
	EXPECT_EQ(exfat_fsck_and_check(img), "");

	/* Everything is still there after a new mount. */
	ASSERT_EQ(m.mount(""), 0);
	EXPECT_EQ(m.ls("/dir"), many);
	EXPECT_EQ(m.ls("/top"), (std::vector<std::string>{ ".", "..", "f" }));
	EXPECT_EQ(m.root()->d_inode->i_nlink, 4u);
	struct kstat st;
	EXPECT_EQ(m.stat("/dir", &st), 0);
	EXPECT_EQ(st.size, 2 * 4096);
	ASSERT_EQ(m.umount(), 0);
	EXPECT_EQ(exfat_fsck_and_check(img), "");
}

TEST(qfat_exfat_vfs, symbolic_links_keep_their_targets_in_checked_entry_sets)
{
	tmpdir dir;
	std::string img = dir.file("l.img");
	ASSERT_EQ(run("truncate -s 32M " + sh_quote(img) + " && mkfs.exfat -c 4K " + sh_quote(img) + " >/dev/null"),
		  0);
	mnt m;
	m.add(img);
	ASSERT_EQ(m.mount("symlink=1"), 0);
	EXPECT_EQ(m.symlink("/ln", "target/of/the link"), 0);
	std::string big(9000, 'q'); /* more than two clusters of link data */
	EXPECT_EQ(m.symlink("/big", big), 0);
	ASSERT_EQ(m.umount(), 0);
	EXPECT_EQ(exfat_fsck_and_check(img), "");

	ASSERT_EQ(m.mount("symlink=1"), 0);
	struct dentry *d = m.get("/ln");
	ASSERT_FALSE(IS_ERR(d));
	ASSERT_NE(d->d_inode, nullptr);
	EXPECT_TRUE(S_ISLNK(d->d_inode->i_mode));
	EXPECT_STREQ(d->d_inode->i_op->get_link(d, d->d_inode, nullptr), "target/of/the link");
	dput(d);
	d = m.get("/big");
	ASSERT_FALSE(IS_ERR(d));
	EXPECT_EQ(std::string(d->d_inode->i_op->get_link(d, d->d_inode, nullptr)), big.substr(0, 4095));
	dput(d);
	EXPECT_EQ(m.unlink("/big"), 0);
	ASSERT_EQ(m.umount(), 0);
	EXPECT_EQ(exfat_fsck_and_check(img), "");
}
