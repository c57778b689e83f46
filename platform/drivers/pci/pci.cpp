// SPDX-License-Identifier: GPL-2.0
/*
 * PCI devices and fixups (drivers/pci/probe.c, bus.c and quirks.c, the
 * parts a host bridge and a fixup need): the "pci" bus, devices reported by
 * the bridge, and the fixup table in declaration order, the image's and
 * each loaded module's.
 *
 * Lock order: fixup_lock (the table) is a leaf; hooks run without it, on a
 * copy, so a hook may itself add or remove fixups. A module's fixups leave
 * the table when the module starts going.
 */
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>
#include <linux/init.h>
#include <linux/module.h>
#include <linux/notifier.h>
#include <linux/pci.h>
#include <linux/printk.h>
#include <linux/slab.h>

namespace {

struct fixup_entry {
	enum pci_fixup_pass pass;
	struct pci_fixup fixup;
	std::string owner; /* "" for the image */
};

std::mutex fixup_lock;
std::vector<fixup_entry> &fixups()
{
	static auto *v = new std::vector<fixup_entry>;
	return *v;
}

/* A module's fixups go when it does (its hooks go with its object). */
int pci_fixup_module_notify(struct notifier_block *nb, unsigned long state, void *data)
{
	struct module *mod = (struct module *)data;
	if (state != MODULE_STATE_GOING)
		return NOTIFY_DONE;
	std::lock_guard<std::mutex> g(fixup_lock);
	auto &v = fixups();
	v.erase(std::remove_if(v.begin(), v.end(), [&](const fixup_entry &e) { return e.owner == mod->name; }),
		v.end());
	return NOTIFY_OK;
}

struct notifier_block pci_fixup_module_nb = {.notifier_call = pci_fixup_module_notify};

void pci_release_dev(struct device *dev)
{
	kfree(to_pci_dev(dev));
}

int pci_bus_match(struct device *dev, struct device_driver *drv)
{
	return 0; /* no PCI drivers in this system */
}

} // namespace

struct bus_type pci_bus_type = {
	.name = "pci",
	.match = pci_bus_match,
};
EXPORT_SYMBOL(pci_bus_type);

static int __init pci_driver_init(void)
{
	register_module_notifier(&pci_fixup_module_nb);
	return bus_register(&pci_bus_type);
}
postcore_initcall(pci_driver_init);

namespace sim {

void register_pci_fixup(enum pci_fixup_pass pass, const struct pci_fixup &fixup, const char *owner)
{
	std::lock_guard<std::mutex> g(fixup_lock);
	fixups().push_back({pass, fixup, owner ? owner : ""});
}

} // namespace sim

void pci_fixup_device(enum pci_fixup_pass pass, struct pci_dev *dev)
{
	std::vector<struct pci_fixup> run;
	{
		std::lock_guard<std::mutex> g(fixup_lock);
		for (const auto &e : fixups()) {
			const struct pci_fixup &f = e.fixup;
			if (e.pass != pass)
				continue;
			if ((f.cls == (u32)(dev->class_code >> f.class_shift) || f.cls == (u32)PCI_ANY_ID) &&
			    (f.vendor == dev->vendor || f.vendor == (u16)PCI_ANY_ID) &&
			    (f.device == dev->device || f.device == (u16)PCI_ANY_ID))
				run.push_back(f);
		}
	}
	for (const auto &f : run) {
		dev_dbg(&dev->dev, "calling %p\n", (void *)f.hook);
		f.hook(dev);
	}
}
EXPORT_SYMBOL(pci_fixup_device);

struct pci_dev *pci_add_device(struct device *bridge, unsigned char bus_nr, unsigned int devfn,
			       unsigned short vendor, unsigned short device, unsigned int class_code)
{
	struct pci_dev *dev = (struct pci_dev *)kzalloc(sizeof(*dev), GFP_KERNEL);
	if (!dev)
		return NULL;
	dev->devfn = devfn;
	dev->bus_nr = bus_nr;
	dev->vendor = vendor;
	dev->device = device;
	dev->class_code = class_code;
	device_initialize(&dev->dev);
	dev->dev.parent = bridge;
	dev->dev.bus = &pci_bus_type;
	dev->dev.release = pci_release_dev;
	dev_set_name(&dev->dev, "%04x:%02x:%02x.%d", 0, bus_nr, PCI_SLOT(devfn), PCI_FUNC(devfn));
	pci_fixup_device(pci_fixup_early, dev);
	device_enable_async_suspend(&dev->dev);
	pci_fixup_device(pci_fixup_final, dev);
	int ret = device_add(&dev->dev);
	if (ret) {
		put_device(&dev->dev);
		return NULL;
	}
	dev_info(&dev->dev, "[%04x:%04x] type 00 class 0x%06x\n", vendor, device, class_code);
	return dev;
}
EXPORT_SYMBOL(pci_add_device);

void pci_stop_and_remove_bus_device(struct pci_dev *dev)
{
	if (dev)
		device_unregister(&dev->dev);
}
EXPORT_SYMBOL(pci_stop_and_remove_bus_device);
