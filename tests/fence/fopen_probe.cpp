// A system file that calls the host behind the kernel headers' back: the
// fence check must refuse it (built only for the check's own test).
#include <linux/kernel.h>

struct _IO_FILE;
extern "C" struct _IO_FILE *fopen(const char *path, const char *mode);

int fence_probe_open(void)
{
	return fopen("/etc/passwd", "r") ? 0 : -ENOENT;
}
