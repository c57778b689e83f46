/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * SCSI devices and commands: only the fields the UFS host driver and its
 * error statistics read (the command bytes, their length, the unit number).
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

struct scsi_device {
	u64 lun;
	unsigned int id;
};

struct scsi_cmnd {
	struct scsi_device *device;
	unsigned short cmd_len;
	unsigned char *cmnd; /* cmd_len bytes */
	unsigned char *sense_buffer;
	int result;
};
