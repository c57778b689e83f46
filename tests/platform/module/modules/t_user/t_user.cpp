// Test module: uses t_base's exports, so t_base must load first.
#include <linux/module.h>

int t_base_value(void);
extern int q8t_shadow;

int t_user_result(void)
{
	return t_base_value();
}
EXPORT_SYMBOL(t_user_result);

int t_user_shadow(void)
{
	return q8t_shadow;
}
EXPORT_SYMBOL(t_user_shadow);

static int __init t_user_init(void)
{
	return t_base_value() == 1234 ? 0 : -EINVAL;
}
static void __exit t_user_exit(void)
{
}
module_init(t_user_init);
module_exit(t_user_exit);
MODULE_LICENSE("GPL v2");
