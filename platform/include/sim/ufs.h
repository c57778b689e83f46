/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The fake UFS controller (tests and tools; never included by system code).
 * ufs_host_add registers a controller device and runs the host driver's
 * ufshcd_init on it, which gives /sys/class/scsi_host/host<N>. Each fault
 * below runs the driver path that meets it, as the controller's answer to
 * what the driver asked.
 */
#include <linux/types.h>
#include <vector>

struct ufs_hba;

namespace sim {

/* A new controller and its host; NULL when the host cannot be set up. */
struct ufs_hba *ufs_host_add();
/* ufshcd_remove, then the controller goes. */
void ufs_host_remove(struct ufs_hba *hba);
/* The host's SCSI host number (its class device is host<N>). */
unsigned int ufs_host_no(struct ufs_hba *hba);

/* The error handler's host reset (ufshcd_err_handler). */
void ufs_host_reset(struct ufs_hba *hba);
/* Link recovery after a failed power-mode change (ufshcd_link_recovery). */
void ufs_link_recovery(struct ufs_hba *hba);
/* Re-probes the device; the link start-up fails when asked (ufshcd_probe_hba). */
int ufs_probe(struct ufs_hba *hba, bool link_startup_fails);
/* A DME command the controller answers with result (0 success, else the
 * UIC error code; -ETIMEDOUT: no completion) (ufshcd_send_uic_cmd). */
int ufs_uic_cmd(struct ufs_hba *hba, u32 opcode, int result);
/* Hibernate enter or exit whose power-mode completion fails
 * (ufshcd_uic_pwr_ctrl). */
int ufs_hibern8(struct ufs_hba *hba, bool enter, bool fails);
/* An interrupt with these status bits; uic_error is the error word the UIC
 * error registers add up to (ufshcd_intr). */
void ufs_interrupt(struct ufs_hba *hba, u32 intr_status, u32 uic_error);
/* The SCSI layer aborts a command with these CDB bytes on lun (ufshcd_abort). */
int ufs_abort(struct ufs_hba *hba, const std::vector<u8> &cdb, u64 lun);
/* A task-management query of a request fails (ufshcd_try_to_abort_task). */
int ufs_abort_task_query(struct ufs_hba *hba);
/* A query request with opcode that the device fails (ufshcd_exec_dev_cmd). */
int ufs_query_fail(struct ufs_hba *hba, u8 opcode);
/* The NOP OUT of device initialisation fails (ufshcd_verify_dev_init). */
int ufs_nop_fail(struct ufs_hba *hba);
/* A request completes with check condition and this sense key
 * (__ufshcd_transfer_req_compl). */
void ufs_complete_check_condition(struct ufs_hba *hba, const std::vector<u8> &cdb, u64 lun, u8 sense_key);
/* The driver's shutdown (ufshcd_shutdown). */
void ufs_shutdown(struct ufs_hba *hba);

} // namespace sim
