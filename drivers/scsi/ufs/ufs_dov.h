/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * UFS error statistics: counters of every kind of error the UFS host driver
 * meets, the first medium-error block addresses and their region map, shown
 * on the SCSI host's class device, and the one-line summary printed before a
 * file-system panic.
 *
 * Lock order: none. Counting runs in the driver's interrupt and process
 * context; every counter is updated by compare-and-exchange (saturating),
 * readers read them without a lock. s_info is written by its store only,
 * under s_info_lock.
 */
#include <linux/types.h>

struct ufs_hba;
struct ufshcd_lrb;
struct scsi_cmnd;

/* Set to 1 by restart, halt and power-off before devices shut down; while
 * set, file-system error paths and dm-verity do not act on errors. */
extern int ignore_fs_panic;
/* The summary printer file-system error paths call before a panic. */
extern void (*ufs_debug_func)(void *);

void DOV_ufs_operation_check(u32 op);
void DOV_ufs_uic_error_check(struct ufs_hba *hba);
void DOV_ufs_fatal_error_check(struct ufs_hba *hba);
void DOV_ufs_utp_error_check(struct scsi_cmnd *cmd, u8 tm_function);
void DOV_ufs_query_error_check(struct ufs_hba *hba, int is_query);
void DOV_scsi_sense_error_check(struct ufshcd_lrb *lrbp);

void ufs_sysfs_add_dov_nodes(struct ufs_hba *hba);
void ufs_sysfs_remove_dov_nodes(struct ufs_hba *hba);
void DOV_ufs_print_err_info(struct ufs_hba *hba);
void DOV_ufs_send_err_info(void *ignored);

/* The summary "U%uH%uL%uX%uQ%uR%uW%uF%uSM%uSH%u" with each count capped
 * at 9; returns its length. */
int DOV_ufs_err_summary(char *buf, size_t size);
