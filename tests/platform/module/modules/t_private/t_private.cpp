// Test module: calls a kernel function the image does not export.
#include <linux/module.h>
#include <linux/of_reserved_mem.h>

static int __init t_private_init(void)
{
	early_init_fdt_scan_reserved_mem();
	return 0;
}
module_init(t_private_init);
MODULE_LICENSE("GPL");
