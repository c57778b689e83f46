// Test module: a proprietary module using a GPL-only export.
#include <linux/module.h>

int t_base_gpl_only(void);

static int __init t_proprietary_init(void)
{
	return t_base_gpl_only() == 5 ? 0 : -EINVAL;
}
static void __exit t_proprietary_exit(void)
{
}
module_init(t_proprietary_init);
module_exit(t_proprietary_exit);
MODULE_LICENSE("Proprietary");
