/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * SCSI hosts: a host has its template (the driver's name) and the class
 * device /sys/class/scsi_host/host<N> that drivers hang attributes on.
 */
#include <linux/device.h>
#include <linux/types.h>

struct scsi_host_template {
	const char *name;
	unsigned short max_sectors;
};

struct Scsi_Host {
	struct scsi_host_template *hostt;
	unsigned int host_no;
	unsigned int max_sectors;
	struct device shost_gendev; /* host<N> under the controller */
	struct device shost_dev;    /* /sys/class/scsi_host/host<N> */
	void *hostdata;
	bool added;
};

/* A host with privsize bytes of driver data; NULL without memory. */
struct Scsi_Host *scsi_host_alloc(struct scsi_host_template *sht, int privsize);
/* Registers the host and its class device under dev; 0 or -errno. */
int scsi_add_host(struct Scsi_Host *shost, struct device *dev);
void scsi_remove_host(struct Scsi_Host *shost);
void scsi_host_put(struct Scsi_Host *shost);

static inline void *shost_priv(struct Scsi_Host *shost)
{
	return shost->hostdata;
}
