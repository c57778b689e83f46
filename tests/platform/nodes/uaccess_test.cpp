/*
 * Tests the user-memory access functions against simulated user memory: a range counts as such
 * only after a sim::user_region registers it, and user_fault_next(n) makes the next n accesses
 * fail. The last test aims the same injected faults at reads and writes of a sysfs file, where
 * they must surface as -EFAULT.
 */
#include <gtest/gtest.h>

#include <fcntl.h>

#include <array>
#include <string>

#include <linux/kobject.h>
#include <linux/uaccess.h>
#include <sim/nodes.h>
#include <sim/uaccess.h>

namespace {

TEST(Uaccess, copies_outside_user_memory_fault_and_report_what_was_left)
{
	std::array<char, 16> user{}, kern{};
	memcpy(kern.data(), "0123456789abcdef", 16);

	// The copy functions return the number of bytes not copied, so 16 means nothing was moved and
	// 0 would be success.
	EXPECT_EQ(copy_to_user(user.data(), kern.data(), 16), 16ul) << "unregistered memory is not user memory";
	EXPECT_FALSE(access_ok(user.data(), 16));

	sim::user_region r(user.data(), 8);
	EXPECT_TRUE(access_ok(user.data(), 8));
	EXPECT_FALSE(access_ok(user.data(), 9));
	EXPECT_EQ(copy_to_user(user.data(), kern.data(), 16), 8ul) << "stops where user memory ends";
	EXPECT_EQ(std::string(user.data(), 8), "01234567");
	EXPECT_EQ(user[8], 0);

	std::array<char, 16> dst;
	dst.fill('z');
	// Eight of the twelve bytes are readable, so 4 are left over and dst[8] to dst[11] become
	// zero. dst[12] lies outside the request and keeps its 'z'.
	EXPECT_EQ(copy_from_user(dst.data(), user.data(), 12), 4ul);
	EXPECT_EQ(std::string(dst.data(), 8), "01234567");
	EXPECT_EQ(std::string(dst.data() + 8, 4), std::string(4, '\0')) << "the uncopied tail is zeroed";
	EXPECT_EQ(dst[12], 'z');
	EXPECT_EQ(clear_user(user.data(), 10), 2ul);
	EXPECT_EQ(user[0], 0);
}

TEST(Uaccess, injected_faults_hit_the_next_accesses_only)
{
	int uval = 41;
	sim::user_region r(&uval, sizeof(uval));
	// A start value other than 0 makes the zeroing on a fault visible.
	int x = 99;
	// The failing get_user() and put_user() use up one fault each, so the third access works
	// again.
	sim::user_fault_next(2);
	EXPECT_EQ(get_user(x, &uval), -EFAULT);
	EXPECT_EQ(x, 0) << "get_user zeroes its target on a fault";
	EXPECT_EQ(put_user(5, &uval), -EFAULT);
	EXPECT_EQ(uval, 41);
	EXPECT_EQ(get_user(x, &uval), 0);
	EXPECT_EQ(x, 41);
	EXPECT_EQ(put_user(5, &uval), 0);
	EXPECT_EQ(uval, 5);
}

TEST(Uaccess, strncpy_from_user_stops_at_nul_count_or_fault)
{
	// The first half holds a NUL at index 3, while the second half has none and ends exactly where
	// the region does.
	char src[8] = {'a', 'b', 'c', 0, 'x', 'y', 'z', 'w'};
	char dst[16];
	EXPECT_EQ(strncpy_from_user(dst, src, 8), -EFAULT);
	sim::user_region r(src, sizeof(src));
	EXPECT_EQ(strncpy_from_user(dst, src, 8), 3);
	EXPECT_STREQ(dst, "abc");
	EXPECT_EQ(strncpy_from_user(dst, src + 4, 4), 4) << "no NUL within count";
	EXPECT_EQ(strncpy_from_user(dst, src + 4, 8), -EFAULT) << "ran off user memory before a NUL";
	// The length includes the NUL here, giving 4 where strncpy_from_user() gave 3. Without a NUL
	// in the range the result is count + 1, so 5 means the string is too long.
	EXPECT_EQ(strnlen_user(src, 8), 4);
	EXPECT_EQ(strnlen_user(src + 4, 4), 5);
}

ssize_t text_show(struct kobject *, struct kobj_attribute *, char *buf)
{
	return sprintf(buf, "payload\n");
}
ssize_t text_store(struct kobject *, struct kobj_attribute *, const char *, size_t count)
{
	return count;
}
struct kobj_attribute text_attr = __ATTR(text, 0644, text_show, text_store);

TEST(Uaccess, node_copies_that_fault_return_efault)
{
	struct kobject *k = kobject_create_and_add("q8uacc", kernel_kobj);
	ASSERT_NE(k, nullptr);
	ASSERT_EQ(sysfs_create_file(k, &text_attr.attr), 0);
	int fd = sim::node_open("/sys/kernel/q8uacc/text", O_RDWR);
	ASSERT_GE(fd, 0);
	char buf[32];
	sim::user_fault_next(1);
	EXPECT_EQ(sim::node_read(fd, buf, sizeof(buf)), -EFAULT);
	// The failed read did not move the file offset, so the full eight bytes of "payload\n" are
	// still there to read.
	EXPECT_EQ(sim::node_read(fd, buf, sizeof(buf)), 8) << "the next read works";
	sim::user_fault_next(1);
	// text_store() would accept this byte; the error comes from copying it in from the caller.
	EXPECT_EQ(sim::node_write(fd, "1", 1), -EFAULT);
	sim::node_close(fd);
	kobject_put(k);
}

} // namespace
