// Test module: soft pre-dependencies, one of which does not exist.
#include <linux/module.h>

static int __init t_soft_init(void)
{
	return find_module("t_base") ? 0 : -ENODEV;
}
static void __exit t_soft_exit(void)
{
}
module_init(t_soft_init);
module_exit(t_soft_exit);
MODULE_LICENSE("GPL");
MODULE_SOFTDEP("pre: t_absent t_base");
