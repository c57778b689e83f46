// Test module: exports a function, a GPL-only function and a variable whose
// name the test program also defines (not exported) in the image.
#include <linux/module.h>

int q8t_shadow = 42;
EXPORT_SYMBOL(q8t_shadow);

int t_base_value(void)
{
	return 1234;
}
EXPORT_SYMBOL(t_base_value);

int t_base_gpl_only(void)
{
	return 5;
}
EXPORT_SYMBOL_GPL(t_base_gpl_only);

static int __init t_base_init(void)
{
	return 0;
}
static void __exit t_base_exit(void)
{
}
module_init(t_base_init);
module_exit(t_base_exit);
MODULE_LICENSE("GPL");
