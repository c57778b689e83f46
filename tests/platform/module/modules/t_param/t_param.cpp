// Test module: a parameter set from the insmod arguments and reported at
// init, so loading it needs the image's parameter and printk exports.
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/printk.h>

static int count = 3;
module_param(count, int, 0644);
MODULE_PARM_DESC(count, "how many");

static int __init t_param_init(void)
{
	pr_info("t_param: count=%d\n", count);
	return 0;
}
static void __exit t_param_exit(void)
{
}
module_init(t_param_init);
module_exit(t_param_exit);
MODULE_LICENSE("GPL");
