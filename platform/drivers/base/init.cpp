// driver_init(): the driver core's directories and the platform bus, before
// any initcall runs (do_basic_setup()).
#include "base.h"
#include <linux/printk.h>

int devices_init(void);
int buses_init(void);
int classes_init(void);

void driver_init(void)
{
	if (devices_init() || buses_init() || classes_init() || platform_bus_init())
		panic("driver core: cannot create its sysfs directories");
}
