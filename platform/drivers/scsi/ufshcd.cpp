// SPDX-License-Identifier: GPL-2.0
/*
 * The UFS host-controller driver (drivers/scsi/ufs/ufshcd.c), reduced to its
 * set-up, removal and error paths: what they do with the controller's
 * answers and where they call the error statistics. The controller is a
 * fake whose answers the tests give (sim/ufs.h); no data moves.
 */
#include <linux/device.h>
#include <linux/errno.h>
#include <linux/export.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <scsi/scsi_cmnd.h>
#include <scsi/scsi_host.h>
#include <scsi/ufs/ufshcd.h>
#include <sim/ufs.h>

#include "drivers/scsi/ufs/ufs_dov.h"

// Runs a UFS host over a fake controller: ufs_host_add() builds the device, the SCSI host and the
// ufs_hba inside it, and ufs_host_remove() undoes that in reverse. Most other sim functions put an
// answer into hba->ctrl, call the driver path that reads it and clear it again, so an answer holds
// for one call. The driver paths turn it into a return code, error bits in the hba and a call to a
// DOV_ hook. Those error bits outlive the call: they pile up until ufshcd_host_reset_and_restore()
// zeroes them.
#define UFSHCD_MAX_HW_SECTORS 1024
#define SAM_STAT_CHECK_CONDITION 0x02

// One block holds the device, the scripted answers and the one SCSI command that fake_cmd() hands
// out. Its lifetime is that of the embedded dev: ctrl_release() frees it when the last reference
// goes.
struct ufs_fake_ctrl {
	struct device dev;
	int uic_result;       /* the next UIC command's result */
	bool link_startup_fails;
	u32 intr_status;
	u32 uic_error;
	bool query_fails;
	u8 cdb[16];
	struct scsi_device sdev;
	struct scsi_cmnd cmd;
	u8 sense[SCSI_SENSE_BUFFERSIZE];
};

static struct scsi_host_template ufshcd_driver_template = {
	.name = "ufshcd",
	.max_sectors = UFSHCD_MAX_HW_SECTORS,
};

int ufshcd_alloc_host(struct device *dev, struct ufs_hba **hba_handle)
{
	struct Scsi_Host *host = scsi_host_alloc(&ufshcd_driver_template, sizeof(struct ufs_hba));

	if (!host) {
		dev_err(dev, "scsi_host_alloc failed\n");
		return -ENOMEM;
	}
	// The hba lives in the host's private area, so it has no allocation of its own and must not be
	// touched once the host is gone.
	struct ufs_hba *hba = (struct ufs_hba *)shost_priv(host);
	hba->host = host;
	hba->dev = dev;
	*hba_handle = hba;
	return 0;
}
EXPORT_SYMBOL(ufshcd_alloc_host);

void ufshcd_dealloc_host(struct ufs_hba *hba)
{
	// Drops the host reference; the hba goes with the host, so callers read what they still need
	// from it first.
	scsi_host_put(hba->host);
}
EXPORT_SYMBOL(ufshcd_dealloc_host);

static int ufshcd_send_uic_cmd(struct ufs_hba *hba, struct uic_command *uic_cmd)
{
	int ret;

	// Set while the command runs, so the error hook below can find the failed command through the
	// hba. It points at the caller's stack variable and therefore has to be cleared before
	// returning.
	hba->active_uic_cmd = uic_cmd;
	ret = hba->ctrl ? hba->ctrl->uic_result : 0;
	if (ret) {
		dev_err(hba->dev, "%s: UIC cmd 0x%x failed %d\n", __func__, uic_cmd->command, ret);
		DOV_ufs_uic_error_check(hba);
	}
	hba->active_uic_cmd = NULL;
	return ret;
}

static int ufshcd_uic_pwr_ctrl(struct ufs_hba *hba, struct uic_command *cmd)
{
	int ret = ufshcd_send_uic_cmd(hba, cmd);

	if (ret) {
		dev_err(hba->dev, "pwr ctrl cmd 0x%x with mode failed: %d\n", cmd->command, ret);
		// A second hook on top of the one in ufshcd_send_uic_cmd(): a failed hibernate command is
		// reported once as a UIC error and once under its opcode.
		DOV_ufs_operation_check(cmd->command);
	}
	return ret;
}

static int ufshcd_host_reset_and_restore(struct ufs_hba *hba)
{
	hba->saved_err = 0;
	hba->uic_error = 0;
	return 0;
}

static int ufshcd_link_recovery(struct ufs_hba *hba)
{
	int ret = ufshcd_host_reset_and_restore(hba);

	DOV_ufs_operation_check(UFS_OP_HOST_RESET);
	return ret;
}

static void ufshcd_err_handler(struct ufs_hba *hba)
{
	// Logged before the reset, which zeroes both values.
	dev_err(hba->dev, "%s: saved_err 0x%x uic_err 0x%x\n", __func__, hba->saved_err, hba->uic_error);
	ufshcd_host_reset_and_restore(hba);
	DOV_ufs_operation_check(UFS_OP_HOST_RESET);
}

static int ufshcd_probe_hba(struct ufs_hba *hba)
{
	struct uic_command cmd = { .command = UIC_CMD_DME_LINK_STARTUP };
	int ret;

	// Overwrites whatever result was set before, and goes back to 0 right after the command so
	// that later commands succeed.
	hba->ctrl->uic_result = hba->ctrl->link_startup_fails ? -EIO : 0;
	ret = ufshcd_send_uic_cmd(hba, &cmd);
	hba->ctrl->uic_result = 0;
	if (ret) {
		dev_err(hba->dev, "link startup failed %d\n", ret);
		DOV_ufs_operation_check(UIC_CMD_DME_LINK_STARTUP);
	}
	return ret;
}

static void ufshcd_intr(struct ufs_hba *hba)
{
	u32 intr_status = hba->ctrl->intr_status;

	// The two tests are independent: a status with bits for both calls both hooks. The bits are
	// merged into the hba before each hook runs, so the hook sees the new error together with the
	// ones since the last reset.
	if (intr_status & UIC_ERROR) {
		hba->uic_error |= hba->ctrl->uic_error;
		DOV_ufs_uic_error_check(hba);
	}
	if (intr_status & UFSHCD_ERROR_MASK) {
		hba->saved_err |= intr_status & UFSHCD_ERROR_MASK;
		DOV_ufs_fatal_error_check(hba);
	}
}

static int ufshcd_abort(struct scsi_cmnd *cmd, struct ufs_hba *hba)
{
	dev_err(hba->dev, "%s: cmd 0x%x aborted\n", __func__, cmd->cmnd ? cmd->cmnd[0] : 0);
	DOV_ufs_utp_error_check(cmd, 0);
	return 0;
}

static int ufshcd_try_to_abort_task(struct ufs_hba *hba, int tag)
{
	dev_err(hba->dev, "%s: no response from device. tag = %d\n", __func__, tag);
	DOV_ufs_utp_error_check(NULL, UFS_QUERY_TASK);
	return -EIO;
}

static int ufshcd_exec_dev_cmd(struct ufs_hba *hba, enum dev_cmd_type cmd_type)
{
	// query_fails fails any command type, but only a query is reported here. A failed NOP is
	// reported by ufshcd_verify_dev_init(), so neither is counted twice.
	int err = hba->ctrl->query_fails ? -EIO : 0;

	hba->dev_cmd.type = cmd_type;
	if (err && cmd_type == DEV_CMD_TYPE_QUERY)
		DOV_ufs_query_error_check(hba, 1);
	return err;
}

static int ufshcd_verify_dev_init(struct ufs_hba *hba)
{
	int err = ufshcd_exec_dev_cmd(hba, DEV_CMD_TYPE_NOP);

	if (err) {
		dev_err(hba->dev, "%s: NOP OUT failed %d\n", __func__, err);
		DOV_ufs_query_error_check(hba, 0);
	}
	return err;
}

static void __ufshcd_transfer_req_compl(struct ufs_hba *hba, unsigned long completed_reqs)
{
	// Bit n of completed_reqs stands for slot n of hba->lrb; slots without a command are skipped.
	for (int tag = 0; tag < 32; tag++) {
		if (!(completed_reqs & (1UL << tag)))
			continue;
		struct ufshcd_lrb *lrbp = &hba->lrb[tag];
		struct scsi_cmnd *cmd = lrbp->cmd;
		if (!cmd)
			continue;
		// The SCSI status is the low byte of result; the bytes above it are masked off before
		// comparing.
		if ((cmd->result & 0xff) == SAM_STAT_CHECK_CONDITION) {
			// The length is capped by the destination, so a longer response is cut instead of
			// running past the command's sense buffer.
			memcpy(cmd->sense_buffer, lrbp->sense_buffer, min(lrbp->sense_bufflen, (unsigned int)SCSI_SENSE_BUFFERSIZE));
			DOV_scsi_sense_error_check(lrbp);
		}
		// Empties the slot, so completing the same tag again does nothing.
		lrbp->cmd = NULL;
	}
}

int ufshcd_init(struct ufs_hba *hba)
{
	int err = scsi_add_host(hba->host, hba->dev);

	if (err) {
		dev_err(hba->dev, "scsi_add_host failed\n");
		return err;
	}
	/* The platform's own attribute nodes come first; none are modelled. */
	ufs_sysfs_add_dov_nodes(hba);
	return 0;
}
EXPORT_SYMBOL_GPL(ufshcd_init);

void ufshcd_remove(struct ufs_hba *hba)
{
	// Reverse of ufshcd_init(): the nodes go while the host is still registered.
	ufs_sysfs_remove_dov_nodes(hba);
	scsi_remove_host(hba->host);
}
EXPORT_SYMBOL_GPL(ufshcd_remove);

int ufshcd_shutdown(struct ufs_hba *hba)
{
	DOV_ufs_print_err_info(hba);
	return 0;
}
EXPORT_SYMBOL(ufshcd_shutdown);

namespace sim {

static void ctrl_release(struct device *dev)
{
	kfree(container_of(dev, struct ufs_fake_ctrl, dev));
}

struct ufs_hba *ufs_host_add()
{
	struct ufs_fake_ctrl *ctrl = (struct ufs_fake_ctrl *)kzalloc(sizeof(*ctrl), GFP_KERNEL);
	struct ufs_hba *hba;

	if (!ctrl)
		return NULL;
	device_initialize(&ctrl->dev);
	// Must be set before the first put_device(). From device_initialize() on, the error paths drop
	// the reference and leave the freeing to ctrl_release().
	ctrl->dev.release = ctrl_release;
	dev_set_name(&ctrl->dev, "13100000.ufs");
	if (device_add(&ctrl->dev))
		goto put;
	if (ufshcd_alloc_host(&ctrl->dev, &hba))
		goto del;
	// Set before ufshcd_init(), since the driver paths read their answers through this pointer.
	hba->ctrl = ctrl;
	if (ufshcd_init(hba))
		goto dealloc;
	return hba;
// The labels fall through, each undoing one step more, from the newest to the oldest.
dealloc:
	ufshcd_dealloc_host(hba);
del:
	device_del(&ctrl->dev);
put:
	put_device(&ctrl->dev);
	return NULL;
}

void ufs_host_remove(struct ufs_hba *hba)
{
	// Fetched first because the hba disappears with its host, while the controller is still needed
	// for the last two calls.
	struct ufs_fake_ctrl *ctrl = hba->ctrl;

	ufshcd_remove(hba);
	ufshcd_dealloc_host(hba);
	device_del(&ctrl->dev);
	put_device(&ctrl->dev);
}

unsigned int ufs_host_no(struct ufs_hba *hba)
{
	return hba->host->host_no;
}

void ufs_host_reset(struct ufs_hba *hba)
{
	ufshcd_err_handler(hba);
}

void ufs_link_recovery(struct ufs_hba *hba)
{
	ufshcd_link_recovery(hba);
}

int ufs_probe(struct ufs_hba *hba, bool link_startup_fails)
{
	hba->ctrl->link_startup_fails = link_startup_fails;
	int ret = ufshcd_probe_hba(hba);
	hba->ctrl->link_startup_fails = false;
	return ret;
}

int ufs_uic_cmd(struct ufs_hba *hba, u32 opcode, int result)
{
	struct uic_command cmd = { .command = opcode };

	hba->ctrl->uic_result = result;
	int ret = ufshcd_send_uic_cmd(hba, &cmd);
	hba->ctrl->uic_result = 0;
	return ret;
}

int ufs_hibern8(struct ufs_hba *hba, bool enter, bool fails)
{
	struct uic_command cmd = { .command = enter ? (u32)UIC_CMD_DME_HIBER_ENTER : (u32)UIC_CMD_DME_HIBER_EXIT };

	hba->ctrl->uic_result = fails ? -EIO : 0;
	int ret = ufshcd_uic_pwr_ctrl(hba, &cmd);
	hba->ctrl->uic_result = 0;
	return ret;
}

void ufs_interrupt(struct ufs_hba *hba, u32 intr_status, u32 uic_error)
{
	hba->ctrl->intr_status = intr_status;
	hba->ctrl->uic_error = uic_error;
	ufshcd_intr(hba);
	hba->ctrl->intr_status = 0;
	hba->ctrl->uic_error = 0;
}

// Fills in the controller's only command, so a second call overwrites the first one's. A CDB
// longer than 16 bytes is cut to 16 and cmd_len says 16; a 6-byte one is padded with zeros and
// cmd_len stays 6.
static struct scsi_cmnd *fake_cmd(struct ufs_hba *hba, const std::vector<u8> &cdb, u64 lun)
{
	struct ufs_fake_ctrl *c = hba->ctrl;

	memset(c->cdb, 0, sizeof(c->cdb));
	size_t n = min(cdb.size(), sizeof(c->cdb));
	memcpy(c->cdb, cdb.data(), n);
	c->sdev.lun = lun;
	c->cmd = {};
	c->cmd.device = &c->sdev;
	c->cmd.cmnd = c->cdb;
	c->cmd.cmd_len = (unsigned short)n;
	c->cmd.sense_buffer = c->sense;
	return &c->cmd;
}

int ufs_abort(struct ufs_hba *hba, const std::vector<u8> &cdb, u64 lun)
{
	return ufshcd_abort(fake_cmd(hba, cdb, lun), hba);
}

int ufs_abort_task_query(struct ufs_hba *hba)
{
	return ufshcd_try_to_abort_task(hba, 0);
}

int ufs_query_fail(struct ufs_hba *hba, u8 opcode)
{
	// Stored before the failing command, so the opcode is in hba->dev_cmd when the hook gets the
	// hba.
	hba->dev_cmd.query.request.upiu_req.opcode = opcode;
	hba->ctrl->query_fails = true;
	int ret = ufshcd_exec_dev_cmd(hba, DEV_CMD_TYPE_QUERY);
	hba->ctrl->query_fails = false;
	return ret;
}

int ufs_nop_fail(struct ufs_hba *hba)
{
	hba->ctrl->query_fails = true;
	int ret = ufshcd_verify_dev_init(hba);
	hba->ctrl->query_fails = false;
	return ret;
}

void ufs_complete_check_condition(struct ufs_hba *hba, const std::vector<u8> &cdb, u64 lun, u8 sense_key)
{
	// Static because lrbp->sense_buffer still points here after the function returns.
	static u8 response[18];
	struct ufshcd_lrb *lrbp = &hba->lrb[0];

	memset(response, 0, sizeof(response));
	response[0] = 0x70;
	// In fixed-format sense data the key is the low four bits of byte 2, so a sense_key of 0x15
	// goes in as 5.
	response[2] = sense_key & 0xf;
	lrbp->cmd = fake_cmd(hba, cdb, lun);
	lrbp->cmd->result = SAM_STAT_CHECK_CONDITION;
	lrbp->sense_buffer = response;
	lrbp->sense_bufflen = sizeof(response);
	lrbp->lun = (u8)lun;
	// 1UL is the bit of tag 0, the slot filled in above.
	__ufshcd_transfer_req_compl(hba, 1UL);
}

void ufs_shutdown(struct ufs_hba *hba)
{
	ufshcd_shutdown(hba);
}

} // namespace sim
