#include <gtest/gtest.h>
#include <dlfcn.h>
#include <cstdlib>
#include <string>
#include <linux/kernel.h>
#include <linux/string.h>
#include <linux/dma-buf.h>
#include <sim/boot.h>
#include <sim/dma.h>
#include <sim/nodes.h>
#include <sim/uaccess.h>

namespace {

/*
 * The client's user address space for one call: the record and, for a heap
 * query, the array it points to (read from the record as the client wrote it).
 */
long client_ioctl(unsigned int cmd, void *arg, unsigned long len)
{
	sim::user_region r(arg, len);
	if (cmd == 0xc0184908u && len >= 24) {
		u32 cnt;
		u64 heaps;
		memcpy(&cnt, arg, 4);
		memcpy(&heaps, (u8 *)arg + 8, 8);
		if (heaps && cnt && cnt <= 64) {
			sim::user_region array((void *)(uintptr_t)heaps, (size_t)cnt * 52);
			return sim::node_ioctl("/dev/ion", cmd, (unsigned long)arg);
		}
	}
	return sim::node_ioctl("/dev/ion", cmd, (unsigned long)arg);
}

/*
 * The plain C client is compiled here by the host C compiler against the
 * host's headers only, then loaded and run against /dev/ion.
 */
TEST(IonAbi, plain_c_client_built_on_host_headers_drives_dev_ion)
{
	sim::boot_config cfg;
	cfg.load_modules = false;
	cfg.mem_size = 256ULL << 20;
	ASSERT_EQ(sim::boot(cfg), 0);

	std::string src = std::string(Q8_SOURCE_DIR) + "/tests/drivers/staging/ion_abi_client.c";
	std::string so = std::string(Q8_BINARY_DIR) + "/ion_abi_client_" + std::to_string(getpid()) + ".so";
	std::string cmd = "cc -std=c11 -Wall -Wextra -Werror -O1 -shared -fPIC -o '" + so + "' '" + src + "'";
	ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
	void *h = dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL);
	unlink(so.c_str());
	ASSERT_NE(h, nullptr) << dlerror();
	using client_fn = int (*)(long (*)(unsigned, void *, unsigned long), char *, size_t);
	auto fn = (client_fn)dlsym(h, "ion_abi_client");
	ASSERT_NE(fn, nullptr);
	char report[128] = {};
	ASSERT_EQ(fn(client_ioctl, report, sizeof(report)), 0) << report;
	int fd = -1;
	ASSERT_EQ(sscanf(report, "fd=%d", &fd), 1);
	struct dma_buf *d = dma_buf_get(fd);
	ASSERT_FALSE(IS_ERR(d));
	EXPECT_EQ(d->size, 4096u);
	dma_buf_put(d);
	EXPECT_EQ(sim::fd_close(fd), 0);
	dlclose(h);
}

} // namespace
