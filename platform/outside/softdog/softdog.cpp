// SPDX-License-Identifier: GPL-2.0
/*
 * Stand-in of the software watchdog (softdog): /dev/watchdog starts a timer
 * of soft_margin seconds in virtual time at open, every write feeds it, and
 * a write holding 'V' allows the next close to stop it. On expiry the
 * crash-debug report of the suspect task is printed, then the machine
 * panics (soft_panic=1) or restarts (the default, as the kernel's).
 */
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/kernel.h>
#include <linux/fs.h>
#include <linux/jiffies.h>
#include <linux/miscdevice.h>
#include <linux/printk.h>
#include <linux/reboot.h>
#include <linux/timer.h>
#include <linux/uaccess.h>

int dovdbg_softdog_show_info(void);

static unsigned int soft_margin = 60;
module_param(soft_margin, uint, 0444);
static int soft_panic;
module_param(soft_panic, int, 0444);

static struct timer_list softdog_ticktock;
static bool expect_close;
static bool running;

static void softdog_fire(struct timer_list *unused)
{
	pr_crit("softdog: Initiating system reboot\n");
	dovdbg_softdog_show_info();
	if (soft_panic) {
		pr_crit("softdog: Triggered - Reboot ignored\n");
		panic("Software Watchdog Timer expired");
	}
	emergency_restart();
}

static void softdog_ping(void)
{
	mod_timer(&softdog_ticktock, jiffies + (unsigned long)soft_margin * HZ);
	running = true;
}

static int softdog_open(struct inode *inode, struct file *file)
{
	softdog_ping();
	return 0;
}

static ssize_t softdog_write(struct file *file, const char __user *buf, size_t len, loff_t *ppos)
{
	expect_close = false;
	for (size_t i = 0; i < len; i++) {
		char c;
		if (get_user(c, buf + i))
			return -EFAULT;
		if (c == 'V')
			expect_close = true;
	}
	softdog_ping();
	return len;
}

static int softdog_release(struct inode *inode, struct file *file)
{
	if (expect_close) {
		del_timer(&softdog_ticktock);
		running = false;
	} else if (running) {
		pr_crit("softdog: Unexpected close, not stopping watchdog!\n");
	}
	expect_close = false;
	return 0;
}

static const struct file_operations softdog_fops = {
	.owner = THIS_MODULE,
	.write = softdog_write,
	.open = softdog_open,
	.release = softdog_release,
};

static struct miscdevice softdog_miscdev = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "watchdog",
	.fops = &softdog_fops,
};

static int __init softdog_init(void)
{
	timer_setup(&softdog_ticktock, softdog_fire, 0);
	if (!soft_margin)
		soft_margin = 60;
	pr_info("softdog: initialized. soft_noboot=0 soft_margin=%u sec soft_panic=%d\n", soft_margin, soft_panic);
	return misc_register(&softdog_miscdev);
}
module_init(softdog_init);

static void __exit softdog_exit(void)
{
	misc_deregister(&softdog_miscdev);
	del_timer_sync(&softdog_ticktock);
}
module_exit(softdog_exit);
MODULE_DESCRIPTION("Stand-in of the software watchdog");
MODULE_LICENSE("GPL");
