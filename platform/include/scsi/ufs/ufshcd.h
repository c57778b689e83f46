/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The UFS host-controller driver's records: only what its error paths and
 * the error statistics read. The controller behind it is the stand-in's
 * fake (sim/ufs.h), whose faults run the driver's error paths.
 */
#include <linux/device.h>
#include <linux/types.h>
#include <scsi/scsi_cmnd.h>
#include <scsi/scsi_host.h>

/* UIC command opcodes (UFSHCI). */
enum uic_cmd_dme {
	UIC_CMD_DME_GET = 0x01,
	UIC_CMD_DME_SET = 0x02,
	UIC_CMD_DME_PEER_GET = 0x03,
	UIC_CMD_DME_PEER_SET = 0x04,
	UIC_CMD_DME_POWERON = 0x10,
	UIC_CMD_DME_POWEROFF = 0x11,
	UIC_CMD_DME_ENABLE = 0x12,
	UIC_CMD_DME_RESET = 0x14,
	UIC_CMD_DME_END_PT_RST = 0x15,
	UIC_CMD_DME_LINK_STARTUP = 0x16,
	UIC_CMD_DME_HIBER_ENTER = 0x17,
	UIC_CMD_DME_HIBER_EXIT = 0x18,
	UIC_CMD_DME_TEST_MODE = 0x1A,
};

/* Interrupt status bits. */
#define UIC_ERROR (1U << 2)
#define UIC_LINK_LOST (1U << 7)
#define DEVICE_FATAL_ERROR (1U << 11)
#define CONTROLLER_FATAL_ERROR (1U << 16)
#define SYSTEM_BUS_FATAL_ERROR (1U << 17)
#define CRYPTO_ENGINE_FATAL_ERROR (1U << 18)
#define UFSHCD_ERROR_MASK (UIC_ERROR | UIC_LINK_LOST | DEVICE_FATAL_ERROR | CONTROLLER_FATAL_ERROR | \
			   SYSTEM_BUS_FATAL_ERROR | CRYPTO_ENGINE_FATAL_ERROR)

/* The driver's accumulated UIC error word. */
#define UFSHCD_UIC_DL_PA_INIT_ERROR (1U << 0)
#define UFSHCD_UIC_DL_NAC_RECEIVED_ERROR (1U << 1)
#define UFSHCD_UIC_DL_TCx_REPLAY_ERROR (1U << 2)
#define UFSHCD_UIC_NL_ERROR (1U << 3)
#define UFSHCD_UIC_TL_ERROR (1U << 4)
#define UFSHCD_UIC_DME_ERROR (1U << 5)

/* Query opcodes. */
enum query_opcode {
	UPIU_QUERY_OPCODE_NOP = 0x0,
	UPIU_QUERY_OPCODE_READ_DESC = 0x1,
	UPIU_QUERY_OPCODE_WRITE_DESC = 0x2,
	UPIU_QUERY_OPCODE_READ_ATTR = 0x3,
	UPIU_QUERY_OPCODE_WRITE_ATTR = 0x4,
	UPIU_QUERY_OPCODE_READ_FLAG = 0x5,
	UPIU_QUERY_OPCODE_SET_FLAG = 0x6,
	UPIU_QUERY_OPCODE_CLEAR_FLAG = 0x7,
	UPIU_QUERY_OPCODE_TOGGLE_FLAG = 0x8,
};

/* Task-management functions. */
#define UFS_ABORT_TASK 0x01
#define UFS_QUERY_TASK 0x80

/* Host reset, as the statistics' operation code. */
#define UFS_OP_HOST_RESET 0xFF00

enum dev_cmd_type {
	DEV_CMD_TYPE_NOP = 0x0,
	DEV_CMD_TYPE_QUERY = 0x1,
};

struct uic_command {
	u32 command;
	u32 argument1;
	u32 argument2;
	u32 argument3;
};

struct utp_upiu_query {
	u8 opcode;
	u8 idn;
	u8 index;
	u8 selector;
};

struct ufs_query_req {
	u8 query_func;
	struct utp_upiu_query upiu_req;
};

struct ufs_query {
	struct ufs_query_req request;
};

struct ufs_dev_cmd {
	enum dev_cmd_type type;
	struct ufs_query query;
};

/* One transfer request slot. */
struct ufshcd_lrb {
	struct scsi_cmnd *cmd;
	u8 *sense_buffer;
	unsigned int sense_bufflen;
	int task_tag;
	u8 lun;
};

struct ufs_fake_ctrl;

struct ufs_hba {
	struct device *dev;
	struct Scsi_Host *host;
	struct uic_command *active_uic_cmd;
	u32 uic_error;  /* accumulated by the UIC error interrupt */
	u32 saved_err;  /* error bits of the interrupts since the last recovery */
	struct ufs_dev_cmd dev_cmd;
	struct ufshcd_lrb lrb[32];
	struct ufs_fake_ctrl *ctrl; /* the stand-in's controller */
};

/* The driver's entry points (the stand-in's ufshcd core). */
int ufshcd_alloc_host(struct device *dev, struct ufs_hba **hba_handle);
int ufshcd_init(struct ufs_hba *hba);
void ufshcd_remove(struct ufs_hba *hba);
void ufshcd_dealloc_host(struct ufs_hba *hba);
int ufshcd_shutdown(struct ufs_hba *hba);
