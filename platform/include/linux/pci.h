/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * PCI devices on the "pci" bus ("DDDD:BB:SS.F") and the fixups run while a
 * device is added. Host bridge drivers (outside this system) report each
 * endpoint they enumerate with pci_add_device(); the final fixups of the
 * image and of every loaded module run then, before the device is added,
 * as pci_bus_add_device() runs them.
 */
#include <linux/device.h>
#include <linux/mod_devicetable.h>
#include <linux/module.h>

#define PCI_ANY_ID (~0)
#define PCI_DEVFN(slot, func) ((((slot) & 0x1f) << 3) | ((func) & 0x07))
#define PCI_SLOT(devfn) (((devfn) >> 3) & 0x1f)
#define PCI_FUNC(devfn) ((devfn) & 0x07)

struct pci_dev {
	struct device dev;
	unsigned int devfn;
	unsigned char bus_nr;
	unsigned short vendor;
	unsigned short device;
	unsigned int class_code; /* the kernel's "class": base, sub-class, interface */
};
#define to_pci_dev(n) container_of(n, struct pci_dev, dev)

extern struct bus_type pci_bus_type;

enum pci_fixup_pass {
	pci_fixup_early,
	pci_fixup_header,
	pci_fixup_final,
	pci_fixup_enable,
	pci_fixup_resume,
	pci_fixup_suspend,
	pci_fixup_resume_early,
	pci_fixup_suspend_late,
};

struct pci_fixup {
	u16 vendor;
	u16 device;
	u32 cls;
	unsigned int class_shift;
	void (*hook)(struct pci_dev *dev);
};

/* Runs the fixups of a pass that match the device: vendor, device, class. */
void pci_fixup_device(enum pci_fixup_pass pass, struct pci_dev *dev);

namespace sim {
/* Records a fixup of the image (owner NULL) or of a module; a module's leave with it. Runs from static initialisers. */
void register_pci_fixup(enum pci_fixup_pass pass, const struct pci_fixup &fixup, const char *owner);
} // namespace sim

#define DECLARE_PCI_FIXUP_SECTION(pass, name, vendor, device, class, class_shift, hook)                   \
	static const int __PASTE(__pci_fixup_, name) __maybe_unused = [] {                                 \
		sim::register_pci_fixup(pass, pci_fixup{(u16)(vendor), (u16)(device), (u32)(class), class_shift, hook}, \
					__EXPORT_OWNER);                                                \
		return 0;                                                                               \
	}()
#define DECLARE_PCI_FIXUP_FINAL(vendor, device, hook) \
	DECLARE_PCI_FIXUP_SECTION(pci_fixup_final, hook, vendor, device, PCI_ANY_ID, 0, hook)
#define DECLARE_PCI_FIXUP_EARLY(vendor, device, hook) \
	DECLARE_PCI_FIXUP_SECTION(pci_fixup_early, hook, vendor, device, PCI_ANY_ID, 0, hook)
#define DECLARE_PCI_FIXUP_CLASS_FINAL(vendor, device, class, class_shift, hook) \
	DECLARE_PCI_FIXUP_SECTION(pci_fixup_final, hook, vendor, device, class, class_shift, hook)

/*
 * Enumeration by a host bridge: makes the device below bridge, enables its
 * asynchronous suspend (pci_pm_init), runs the final fixups and adds it.
 */
struct pci_dev *pci_add_device(struct device *bridge, unsigned char bus_nr, unsigned int devfn,
			       unsigned short vendor, unsigned short device, unsigned int class_code);
void pci_stop_and_remove_bus_device(struct pci_dev *dev);
