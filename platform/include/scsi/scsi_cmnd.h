/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * SCSI devices and commands: only the fields the UFS host driver, its
 * error statistics and the disk driver read (the command bytes, their
 * length, the unit number, the device's host and block size).
 */
#include <linux/types.h>

#define SCSI_SENSE_BUFFERSIZE 96

/* Opcodes the UFS statistics tell apart. */
#define READ_6 0x08
#define READ_10 0x28
#define WRITE_10 0x2a
#define SYNCHRONIZE_CACHE 0x35
#define UNMAP 0x42
#define READ_16 0x88
#define WRITE_16 0x8a

/* Sense keys. */
#define MEDIUM_ERROR 0x03
#define HARDWARE_ERROR 0x04

struct Scsi_Host;

struct scsi_device {
	struct Scsi_Host *host;
	u64 lun;
	unsigned int id;
	unsigned int sector_size; /* logical block size in bytes */
};

struct scsi_cmnd {
	struct scsi_device *device;
	unsigned short cmd_len;
	unsigned char *cmnd; /* cmd_len bytes */
	unsigned char *sense_buffer;
	int result;
};
