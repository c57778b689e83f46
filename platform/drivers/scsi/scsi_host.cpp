// SPDX-License-Identifier: GPL-2.0
/*
 * SCSI hosts (drivers/scsi/hosts.c): a host record with its driver data, the
 * generic device host<N> under the controller and the class device
 * /sys/class/scsi_host/host<N>. Host numbers count up from 0 and are never
 * reused, as in the kernel.
 */
#include <linux/atomic.h>
#include <linux/device.h>
#include <linux/export.h>
#include <linux/init.h>
#include <linux/slab.h>
#include <scsi/scsi_host.h>

// Creates, publishes and frees SCSI hosts, with their lifetime resting on two embedded devices.
// scsi_host_alloc gives the class device a reference on the generic one, so the memory goes when
// shost_release runs, after both are released. The expected order is alloc, add, remove, put;
// adding fails with -ENODEV until scsi_hosts_init has registered the class.
static struct device_class shost_class = {
	.name = "scsi_host",
};
static bool shost_class_ready;
static atomic_t scsi_host_next_hn = ATOMIC_INIT(0);

static int __init scsi_hosts_init(void)
{
	int err = class_register(&shost_class);
	shost_class_ready = !err;
	return err;
}
subsys_initcall(scsi_hosts_init);

static void shost_release(struct device *dev)
{
	struct Scsi_Host *shost = container_of(dev, struct Scsi_Host, shost_gendev);
	kfree(shost);
}

static void shost_dev_release(struct device *dev)
{
	struct Scsi_Host *shost = container_of(dev, struct Scsi_Host, shost_dev);
	put_device(&shost->shost_gendev);
}

struct Scsi_Host *scsi_host_alloc(struct scsi_host_template *sht, int privsize)
{
	struct Scsi_Host *shost = (struct Scsi_Host *)kzalloc(sizeof(*shost) + privsize, GFP_KERNEL);

	if (!shost)
		return NULL;
	shost->hostt = sht;
	shost->host_no = (unsigned int)atomic_inc_return(&scsi_host_next_hn) - 1;
	shost->max_sectors = sht->max_sectors ? sht->max_sectors : 1024;
	// Driver data sits right behind the host in the same allocation, so it is freed with it.
	shost->hostdata = privsize ? (void *)(shost + 1) : NULL;

	device_initialize(&shost->shost_gendev);
	dev_set_name(&shost->shost_gendev, "host%d", shost->host_no);
	shost->shost_gendev.release = shost_release;

	device_initialize(&shost->shost_dev);
	shost->shost_dev.parent = &shost->shost_gendev;
	shost->shost_dev.cls = &shost_class;
	shost->shost_dev.release = shost_dev_release;
	dev_set_name(&shost->shost_dev, "host%d", shost->host_no);
	/* The class device holds the host until it goes. */
	get_device(&shost->shost_gendev);
	return shost;
}
EXPORT_SYMBOL(scsi_host_alloc);

int scsi_add_host(struct Scsi_Host *shost, struct device *dev)
{
	int err;

	if (!shost_class_ready)
		return -ENODEV;
	shost->shost_gendev.parent = dev;
	err = device_add(&shost->shost_gendev);
	if (err)
		return err;
	err = device_add(&shost->shost_dev);
	// Undoes the first add but drops no reference; the caller still has to call scsi_host_put.
	if (err) {
		device_del(&shost->shost_gendev);
		return err;
	}
	shost->added = true;
	return 0;
}
EXPORT_SYMBOL(scsi_add_host);

void scsi_remove_host(struct Scsi_Host *shost)
{
	// Makes a second call, or one for a host that was not added, do nothing.
	if (!shost->added)
		return;
	shost->added = false;
	device_del(&shost->shost_dev);
	device_del(&shost->shost_gendev);
}
EXPORT_SYMBOL(scsi_remove_host);

void scsi_host_put(struct Scsi_Host *shost)
{
	// The first put can run shost_dev_release, which drops the class device's hold on the host;
	// the second drops the allocation's own reference, and shost_release then frees the memory.
	put_device(&shost->shost_dev);
	put_device(&shost->shost_gendev);
}
EXPORT_SYMBOL(scsi_host_put);
