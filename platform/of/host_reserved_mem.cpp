// Backing of reserved memory: the machine's reserved file mapped shared, so
// what the kernel writes there is in the file when the process ends (halt,
// panic, warm reset re-exec) and the next boot with the same file reads it.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include "of_private.h"
#include "../mm/page_internal.h"
#include <linux/export.h>
#include <linux/printk.h>
#include <sim/machine.h>

namespace of_core {
namespace {
void *g_map;
size_t g_map_size;
int g_backing_err;

void sync_reserved()
{
	if (g_map)
		msync(g_map, g_map_size, MS_SYNC);
}
} // namespace

void *map_reserved_backing(const std::string &path, size_t size)
{
	if (!size)
		return nullptr;
	void *p;
	if (path.empty()) {
		p = mm_host::map_at_hint(mm_host::reserved_hint, size, PROT_READ | PROT_WRITE,
					 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1);
	} else {
		int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
		if (fd < 0) {
			g_backing_err = -errno;
			pr_err("Reserved memory: cannot open %s: errno %d\n", path.c_str(), errno);
			return nullptr;
		}
		struct stat st;
		if (fstat(fd, &st) == 0 && (size_t)st.st_size < size && ftruncate(fd, (off_t)size) != 0) {
			g_backing_err = -errno;
			pr_err("Reserved memory: cannot size %s: errno %d\n", path.c_str(), errno);
			close(fd);
			return nullptr;
		}
		p = mm_host::map_at_hint(mm_host::reserved_hint, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd);
		close(fd);
	}
	if (p == MAP_FAILED) {
		g_backing_err = -errno;
		return nullptr;
	}
	if (!path.empty()) {
		g_map = p;
		g_map_size = size;
		sim::add_halt_hook(sync_reserved);
	}
	return p;
}

int reserved_backing_error()
{
	return g_backing_err;
}

} // namespace of_core
