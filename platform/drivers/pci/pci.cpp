// SPDX-License-Identifier: GPL-2.0
/*
 * PCI devices and fixups (drivers/pci/probe.c, bus.c and quirks.c, the
 * parts a host bridge and a fixup need): the "pci" bus, devices reported by
 * the bridge, and the fixup table in declaration order, the image's and
 * each loaded module's.
 *
 * Lock order: fixup_lock (the table) is a leaf; hooks run without it, on a
 * copy, so a hook may itself add or remove fixups.
 */
#include <algorithm>
#include <mutex>
#include <vector>
#include <linux/init.h>
#include <linux/pci.h>
#include <linux/printk.h>
#include <linux/slab.h>

namespace {

std::mutex fixup_lock;
std::vector<sim::pci_fixup_registration *> &fixups()
{
	static auto *v = new std::vector<sim::pci_fixup_registration *>;
	return *v;
}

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
	return bus_register(&pci_bus_type);
}
postcore_initcall(pci_driver_init);

namespace sim {

pci_fixup_registration::pci_fixup_registration(enum pci_fixup_pass p, const struct pci_fixup &f)
	: pass(p), fixup(f)
{
	std::lock_guard<std::mutex> g(fixup_lock);
	fixups().push_back(this);
}

pci_fixup_registration::~pci_fixup_registration()
{
	std::lock_guard<std::mutex> g(fixup_lock);
	auto &v = fixups();
	v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

} // namespace sim

void pci_fixup_device(enum pci_fixup_pass pass, struct pci_dev *dev)
{
	std::vector<struct pci_fixup> run;
	{
		std::lock_guard<std::mutex> g(fixup_lock);
		for (auto *r : fixups()) {
			const struct pci_fixup &f = r->fixup;
			if (r->pass != pass)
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
