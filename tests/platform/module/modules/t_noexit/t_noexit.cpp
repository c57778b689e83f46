// Test module: an init without an exit cannot be unloaded.
#include <linux/module.h>

static int __init t_noexit_init(void)
{
	return 0;
}
module_init(t_noexit_init);
MODULE_LICENSE("GPL");
