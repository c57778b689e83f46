// SPDX-License-Identifier: GPL-2.0
/*
 * UFS error statistics. The host driver calls the DOV_* checks on its error
 * paths; the counts are shown as one key-value line per group on the SCSI
 * host's class device, for the service that collects them. Per-kind counts
 * are bytes that stay at 255, kind totals words that stay at 4294967295;
 * the two sense counts wrap.
 */
#include "ufs_dov.h"

#include <linux/atomic.h>
#include <linux/device.h>
#include <linux/export.h>
#include <linux/kernel.h>
#include <linux/printk.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <linux/sysfs.h>
#include <scsi/scsi_cmnd.h>
#include <scsi/ufs/ufshcd.h>

// Collects UFS error counts in one static record and publishes them through sysfs. The host
// driver's error paths enter through the exported checks, which pick a counter from an opcode, an
// error word or a sense key and raise it, mostly together with a total for its group. Medium
// errors can also leave a block address and a bit in a region map. The show functions read the
// counters without stopping the counting, so figures in one line may come from slightly different
// moments. Adding the sysfs group also installs the summary printer in ufs_debug_func.
int ignore_fs_panic;
EXPORT_SYMBOL(ignore_fs_panic);
void (*ufs_debug_func)(void *);
EXPORT_SYMBOL(ufs_debug_func);

#define UFS_LBA_LOG_SLOTS 10
#define UFS_REGION_BLOCKS 64000
// Addresses from 52 * 64000 = 3328000 upward share this region, so address regions take bits 0 to
// 52 of the 64-bit map.
#define UFS_REGION_LAST 52
#define UFS_WLUN_BASE 0xC100

namespace {

struct ufs_op_cnt {
	u32 HWRESET, LINKFAIL, H8ENTERFAIL, H8EXITFAIL;
	u32 OPERR;
};

// Byte counters per command opcode beside a 32-bit total. Once a byte has stopped at 255 the total
// goes on rising, so the kinds need not add up to it.
struct ufs_uic_cmd_cnt {
	u8 DME_GET, DME_SET, DME_PGET, DME_PSET, PWRON, PWROFF, DME_EN, DME_RST, EPRST, LINKSTARTUP, H8ENTER,
		H8EXIT, TESTMODE;
	u32 UICCMD;
};

struct ufs_uic_err_cnt {
	u8 PAERR, DLPAINITERROR, DLNAC, DLTCREPLAY, NLERR, TLERR, DMEERR;
	u32 UICERR;
};

struct ufs_fatal_cnt {
	u8 DFE, CFE, SBFE, CEFE, LLE;
	u32 FATALERR;
};

// One failure may raise two byte counters here, one for the task-management function and one for
// the opcode, but UTPERR at most once.
struct ufs_utp_cnt {
	u8 UTMRQTASK, UTMRATASK, UTRR, UTRW, UTRSYNCCACHE, UTRUNMAP, UTRETC;
	u32 UTPERR;
};

struct ufs_query_cnt {
	u8 NOPERR, R_DESC, W_DESC, R_ATTR, W_ATTR, R_FLAG, S_FLAG, C_FLAG, T_FLAG;
	u32 QUERYERR;
};

// Readers cast these to u32 because atomic_t is signed: past 2147483647 a count would otherwise
// come out negative.
struct ufs_sense_cnt {
	atomic_t scsi_medium_err;
	atomic_t scsi_hw_err;
};

struct ufs_sense_log {
	u64 lba[UFS_LBA_LOG_SLOTS]; /* written once, after its slot is claimed */
	// Rises to 10 and stays there, as entries are not removed.
	u32 count;                  /* slots claimed, by compare-and-exchange */
	u64 region_map;             /* bits set by compare-and-exchange */
};

struct ufs_err_info {
	ufs_op_cnt op;
	ufs_uic_cmd_cnt uic_cmd;
	ufs_uic_err_cnt uic_err;
	ufs_fatal_cnt fatal;
	ufs_utp_cnt utp;
	ufs_query_cnt query;
	ufs_sense_cnt sense;
	ufs_sense_log sense_log;
	char s_info[512]; /* s_info_lock */
};

/* One record for every host: the phone has one UFS controller. */
ufs_err_info ufs_err;
DEFINE_SPINLOCK(s_info_lock);

// Raises a counter by one unless it already holds its type's maximum. A lost race returns the
// newer value, from which the next try starts: if two contexts both read 7, one stores 8 and the
// other retries with 8 and stores 9.
template <typename T> void sat_inc(T *counter)
{
	// The outer cast in the loop test matters for bytes: ~(u8)0 is the int -1, which no promoted
	// u8 equals, so without the cast back to 255 the counter would wrap to 0.
	T old = READ_ONCE(*counter);
	/* Each failed exchange means another context counted: bounded by the
	 * counter's range. */
	while (old != (T)~(T)0) {
		T seen = cmpxchg(counter, old, (T)(old + 1));
		if (seen == old)
			return;
		old = seen;
	}
}

// Sets one bit of the shared map and writes nothing when it is already set. bit must be below 64,
// as a larger shift is undefined; callers pass at most 52 for an address, or a remainder of 64 for
// a logical unit.
void region_set(u64 bit)
{
	u64 *map = &ufs_err.sense_log.region_map;
	u64 old = READ_ONCE(*map);

	while (!(old & (1ULL << bit))) {
		u64 seen = cmpxchg(map, old, old | (1ULL << bit));
		if (seen == old)
			return;
		old = seen;
	}
}

/*
 * The block address of a command by its CDB form: 6-byte commands carry 21
 * bits in bytes 1..3, 16-byte ones 64 bits in bytes 2..9, the others 32
 * bits in bytes 2..5. False when the command is too short to carry one.
 */
bool cdb_lba(const struct scsi_cmnd *cmd, u64 *lba)
{
	const unsigned char *c = cmd->cmnd;

	if (!c)
		return false;
	// Longest form first, since each test is a minimum: a 16-byte command would also pass the
	// 10-byte test and yield just the upper half of its address.
	if (cmd->cmd_len >= 16) {
		u64 v = 0;
		for (int i = 2; i < 10; i++)
			v = (v << 8) | c[i];
		*lba = v;
		return true;
	}
	if (cmd->cmd_len >= 10) {
		*lba = ((u64)c[2] << 24) | ((u64)c[3] << 16) | ((u64)c[4] << 8) | c[5];
		return true;
	}
	// The low 5 bits of byte 1 are the top of the address: bytes 0x21, 0x02, 0x03 give 0x010203,
	// that is 66051.
	if (cmd->cmd_len >= 6) {
		*lba = ((u64)(c[1] & 0x1f) << 16) | ((u64)c[2] << 8) | c[3];
		return true;
	}
	return false;
}

/* Logs a medium-error address: a new one takes the next free slot while
 * there is one; one already logged changes nothing, not even its region. */
void sense_log_lba(u64 lba)
{
	ufs_sense_log *log = &ufs_err.sense_log;
	u32 n = READ_ONCE(log->count);

	// A lost claim means another context added an entry, so the scan runs again over the larger
	// count and may now find the same address. With all ten slots taken the loop is skipped and
	// the error reaches just the region map.
	while (n < UFS_LBA_LOG_SLOTS) {
		for (u32 i = 0; i < n; i++)
			if (READ_ONCE(log->lba[i]) == lba)
				return;
		// Claiming the slot before storing the address gives each slot a single writer.
		u32 seen = cmpxchg(&log->count, n, n + 1);
		if (seen == n) {
			WRITE_ONCE(log->lba[n], lba);
			break;
		}
		n = seen;
	}
	// Address 200000 falls in region 3, as 200000 / 64000 rounds down; 5000000 would be region 78
	// and is clamped to 52.
	region_set(min<u64>(lba / UFS_REGION_BLOCKS, (u64)UFS_REGION_LAST));
}

struct kv {
	const char *key;
	u64 val;
};

// Writes the rows as quoted pairs with a comma before each but the first and one newline at the
// end, such as "HWRESET":"2","LINKFAIL":"0". scnprintf returns what it really stored, so len stays
// below PAGE_SIZE even if the text is cut.
ssize_t show_kv(char *buf, const kv *rows, size_t n)
{
	int len = 0;

	for (size_t i = 0; i < n; i++)
		len += scnprintf(buf + len, PAGE_SIZE - len, "%s\"%s\":\"%llu\"", i ? "," : "", rows[i].key,
				 (unsigned long long)rows[i].val);
	len += scnprintf(buf + len, PAGE_SIZE - len, "\n");
	return len;
}

// The counter's own name becomes the key in the output, so renaming a struct member changes what
// user space reads.
#define KV(grp, key) { #key, READ_ONCE(ufs_err.grp.key) }

// Leaves out OPERR, which DOV_UFS_err_sum_show prints with the other group totals.
ssize_t DOV_UFS_op_cnt_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	const kv rows[] = { KV(op, HWRESET), KV(op, LINKFAIL), KV(op, H8ENTERFAIL), KV(op, H8EXITFAIL) };
	return show_kv(buf, rows, ARRAY_SIZE(rows));
}

ssize_t DOV_UFS_uic_cmd_cnt_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	// Row order is output order, independent of the struct: TESTMODE is printed first although it
	// is the last byte counter there.
	const kv rows[] = { KV(uic_cmd, TESTMODE), KV(uic_cmd, DME_GET),     KV(uic_cmd, DME_SET),
			    KV(uic_cmd, DME_PGET), KV(uic_cmd, DME_PSET),    KV(uic_cmd, PWRON),
			    KV(uic_cmd, PWROFF),   KV(uic_cmd, DME_EN),      KV(uic_cmd, DME_RST),
			    KV(uic_cmd, EPRST),    KV(uic_cmd, LINKSTARTUP), KV(uic_cmd, H8ENTER),
			    KV(uic_cmd, H8EXIT) };
	return show_kv(buf, rows, ARRAY_SIZE(rows));
}

ssize_t DOV_UFS_uic_err_cnt_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	const kv rows[] = { KV(uic_err, PAERR), KV(uic_err, DLPAINITERROR), KV(uic_err, DLNAC),
			    KV(uic_err, DLTCREPLAY), KV(uic_err, NLERR), KV(uic_err, TLERR),
			    KV(uic_err, DMEERR) };
	return show_kv(buf, rows, ARRAY_SIZE(rows));
}

ssize_t DOV_UFS_fatal_cnt_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	const kv rows[] = { KV(fatal, DFE), KV(fatal, CFE), KV(fatal, SBFE), KV(fatal, CEFE), KV(fatal, LLE) };
	return show_kv(buf, rows, ARRAY_SIZE(rows));
}

ssize_t DOV_UFS_utp_cnt_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	const kv rows[] = { KV(utp, UTMRQTASK), KV(utp, UTMRATASK),    KV(utp, UTRR),  KV(utp, UTRW),
			    KV(utp, UTRSYNCCACHE), KV(utp, UTRUNMAP), KV(utp, UTRETC) };
	return show_kv(buf, rows, ARRAY_SIZE(rows));
}

ssize_t DOV_UFS_query_cnt_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	const kv rows[] = { KV(query, NOPERR), KV(query, R_DESC), KV(query, W_DESC),
			    KV(query, R_ATTR), KV(query, W_ATTR), KV(query, R_FLAG),
			    KV(query, S_FLAG), KV(query, C_FLAG), KV(query, T_FLAG) };
	return show_kv(buf, rows, ARRAY_SIZE(rows));
}

// A total here can exceed the sum of its group's kinds, since an opcode without a counter of its
// own raises the total alone.
ssize_t DOV_UFS_err_sum_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	const kv rows[] = { KV(op, OPERR),       KV(uic_cmd, UICCMD), KV(uic_err, UICERR),
			    KV(fatal, FATALERR), KV(utp, UTPERR),     KV(query, QUERYERR) };
	return show_kv(buf, rows, ARRAY_SIZE(rows));
}

ssize_t sense_err_count_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	return scnprintf(buf, PAGE_SIZE, "\"MEDIUM\":\"%u\",\"HWERR\":\"%u\"\n",
			 (u32)atomic_read(&ufs_err.sense.scsi_medium_err), (u32)atomic_read(&ufs_err.sense.scsi_hw_err));
}

// Prints all ten slots in hexadecimal whether claimed or not; an unclaimed one reads 0. The map is
// padded to 16 digits, one for each four bits.
ssize_t sense_err_logging_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	const ufs_sense_log *log = &ufs_err.sense_log;
	int len = 0;

	for (int i = 0; i < UFS_LBA_LOG_SLOTS; i++)
		len += scnprintf(buf + len, PAGE_SIZE - len, "\"LBA%d\":\"%llx\",", i,
				 (unsigned long long)READ_ONCE(log->lba[i]));
	len += scnprintf(buf + len, PAGE_SIZE - len, "\"REGIONMAP\":\"%016llx\"\n",
			 (unsigned long long)READ_ONCE(log->region_map));
	return len;
}

ssize_t DOV_UFS_s_info_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	unsigned long flags;
	ssize_t len;

	// Keeps a concurrent store from changing the text halfway through the copy.
	spin_lock_irqsave(&s_info_lock, flags);
	len = scnprintf(buf, PAGE_SIZE, "%s\n", ufs_err.s_info);
	spin_unlock_irqrestore(&s_info_lock, flags);
	return len;
}

// Keeps the first whitespace-delimited word and drops the rest, yet returns count so that the
// writer sees the whole input as consumed. Parsing goes to a local array, so blank input leaves
// the old text in place and the lock covers just the copy.
ssize_t DOV_UFS_s_info_store(struct device *dev, struct device_attribute *attr, const char *buf, size_t count)
{
	// The width 511 in the format below is this size less the terminator and has to change with
	// it.
	char word[sizeof(ufs_err.s_info)];
	unsigned long flags;

	/* The leading space skips blanks first, so blank text converts nothing. */
	if (sscanf(buf, " %511s", word) != 1)
		return -EINVAL;
	spin_lock_irqsave(&s_info_lock, flags);
	strscpy(ufs_err.s_info, word, sizeof(ufs_err.s_info));
	spin_unlock_irqrestore(&s_info_lock, flags);
	return count;
}

// DEVICE_ATTR_RO(x) expects a function x_show and describes a read-only file x, so the show
// functions above also fix the file names user space opens.
DEVICE_ATTR_RO(DOV_UFS_op_cnt);
DEVICE_ATTR_RO(DOV_UFS_uic_cmd_cnt);
DEVICE_ATTR_RO(DOV_UFS_uic_err_cnt);
DEVICE_ATTR_RO(DOV_UFS_fatal_cnt);
DEVICE_ATTR_RO(DOV_UFS_utp_cnt);
DEVICE_ATTR_RO(DOV_UFS_query_cnt);
DEVICE_ATTR_RO(DOV_UFS_err_sum);
DEVICE_ATTR_RO(sense_err_count);
DEVICE_ATTR_RO(sense_err_logging);
DEVICE_ATTR(DOV_UFS_s_info, 0664, DOV_UFS_s_info_show, DOV_UFS_s_info_store);

// sysfs walks this list up to the NULL; an attribute that is defined but not listed gets no file.
struct attribute *ufs_dov_attrs[] = {
	&dev_attr_DOV_UFS_op_cnt.attr,    &dev_attr_DOV_UFS_uic_cmd_cnt.attr, &dev_attr_DOV_UFS_uic_err_cnt.attr,
	&dev_attr_DOV_UFS_fatal_cnt.attr, &dev_attr_DOV_UFS_utp_cnt.attr,     &dev_attr_DOV_UFS_query_cnt.attr,
	&dev_attr_DOV_UFS_err_sum.attr,   &dev_attr_sense_err_count.attr,     &dev_attr_sense_err_logging.attr,
	&dev_attr_DOV_UFS_s_info.attr,    NULL,
};

const struct attribute_group ufs_dov_group = {
	.attrs = ufs_dov_attrs,
};

} // namespace

// op is either a UIC command number or the host-reset value. An operation without a counter of its
// own falls to default and still raises OPERR.
void DOV_ufs_operation_check(u32 op)
{
	switch (op) {
	case UFS_OP_HOST_RESET:
		sat_inc(&ufs_err.op.HWRESET);
		break;
	case UIC_CMD_DME_LINK_STARTUP:
		sat_inc(&ufs_err.op.LINKFAIL);
		break;
	case UIC_CMD_DME_HIBER_ENTER:
		sat_inc(&ufs_err.op.H8ENTERFAIL);
		break;
	case UIC_CMD_DME_HIBER_EXIT:
		sat_inc(&ufs_err.op.H8EXITFAIL);
		break;
	default:
		break;
	}
	sat_inc(&ufs_err.op.OPERR);
}
EXPORT_SYMBOL(DOV_ufs_operation_check);

// Counts from two sources in one call: the active UIC command, if there is one, and the error bits
// in hba->uic_error. Either may be absent without affecting the other.
void DOV_ufs_uic_error_check(struct ufs_hba *hba)
{
	ufs_uic_cmd_cnt *c = &ufs_err.uic_cmd;
	ufs_uic_err_cnt *e = &ufs_err.uic_err;
	// Taken once, so that the null test and the use below see the same pointer.
	struct uic_command *cmd = READ_ONCE(hba->active_uic_cmd);

	if (cmd) {
		u32 opcode = cmd->command;

		switch (opcode) {
		case UIC_CMD_DME_GET: sat_inc(&c->DME_GET); break;
		case UIC_CMD_DME_SET: sat_inc(&c->DME_SET); break;
		case UIC_CMD_DME_PEER_GET: sat_inc(&c->DME_PGET); break;
		case UIC_CMD_DME_PEER_SET: sat_inc(&c->DME_PSET); break;
		case UIC_CMD_DME_POWERON: sat_inc(&c->PWRON); break;
		case UIC_CMD_DME_POWEROFF: sat_inc(&c->PWROFF); break;
		case UIC_CMD_DME_ENABLE: sat_inc(&c->DME_EN); break;
		case UIC_CMD_DME_RESET: sat_inc(&c->DME_RST); break;
		case UIC_CMD_DME_END_PT_RST: sat_inc(&c->EPRST); break;
		case UIC_CMD_DME_LINK_STARTUP: sat_inc(&c->LINKSTARTUP); break;
		case UIC_CMD_DME_HIBER_ENTER: sat_inc(&c->H8ENTER); break;
		case UIC_CMD_DME_HIBER_EXIT: sat_inc(&c->H8EXIT); break;
		case UIC_CMD_DME_TEST_MODE: sat_inc(&c->TESTMODE); break;
		default: break;
		}
		// Opcode 0 counts as no command; a nonzero one without a case above still raises the
		// total.
		if (opcode)
			sat_inc(&c->UICCMD);
	}

	// Each row ties an error bit to the byte it raises through a pointer to member, so a further
	// bit needs a row, not another branch.
	static const struct {
		u32 bit;
		u8 ufs_uic_err_cnt::*cnt;
	} bits[] = {
		{ UFSHCD_UIC_DL_PA_INIT_ERROR, &ufs_uic_err_cnt::DLPAINITERROR },
		{ UFSHCD_UIC_DL_NAC_RECEIVED_ERROR, &ufs_uic_err_cnt::DLNAC },
		{ UFSHCD_UIC_DL_TCx_REPLAY_ERROR, &ufs_uic_err_cnt::DLTCREPLAY },
		{ UFSHCD_UIC_NL_ERROR, &ufs_uic_err_cnt::NLERR },
		{ UFSHCD_UIC_TL_ERROR, &ufs_uic_err_cnt::TLERR },
		{ UFSHCD_UIC_DME_ERROR, &ufs_uic_err_cnt::DMEERR },
	};
	u32 word = READ_ONCE(hba->uic_error);
	// The bits are independent: a word with two listed bits set raises two kinds and adds 2 to
	// UICERR.
	for (const auto &b : bits) {
		if (!(word & b.bit))
			continue;
		sat_inc(&(e->*b.cnt));
		sat_inc(&e->UICERR);
	}
}
EXPORT_SYMBOL(DOV_ufs_uic_error_check);

// Works through a bit table as the UIC check does, but on hba->saved_err; a word with none of the
// five bits set changes nothing.
void DOV_ufs_fatal_error_check(struct ufs_hba *hba)
{
	static const struct {
		u32 bit;
		u8 ufs_fatal_cnt::*cnt;
	} bits[] = {
		{ DEVICE_FATAL_ERROR, &ufs_fatal_cnt::DFE },
		{ CONTROLLER_FATAL_ERROR, &ufs_fatal_cnt::CFE },
		{ SYSTEM_BUS_FATAL_ERROR, &ufs_fatal_cnt::SBFE },
		{ CRYPTO_ENGINE_FATAL_ERROR, &ufs_fatal_cnt::CEFE },
		{ UIC_LINK_LOST, &ufs_fatal_cnt::LLE },
	};
	u32 word = READ_ONCE(hba->saved_err);

	for (const auto &b : bits) {
		if (!(word & b.bit))
			continue;
		sat_inc(&(ufs_err.fatal.*b.cnt));
		sat_inc(&ufs_err.fatal.FATALERR);
	}
}
EXPORT_SYMBOL(DOV_ufs_fatal_error_check);

// Takes a task-management function, a SCSI command or both: tm_function is 0 and cmd may be null
// where there is none.
void DOV_ufs_utp_error_check(struct scsi_cmnd *cmd, u8 tm_function)
{
	ufs_utp_cnt *u = &ufs_err.utp;
	u8 opcode = 0;

	if (tm_function == UFS_QUERY_TASK)
		sat_inc(&u->UTMRQTASK);
	else if (tm_function == UFS_ABORT_TASK)
		sat_inc(&u->UTMRATASK);

	if (cmd && cmd->cmnd && cmd->cmd_len) {
		opcode = cmd->cmnd[0];
		switch (opcode) {
		case READ_10:
		case READ_16:
			sat_inc(&u->UTRR);
			break;
		case WRITE_10:
			sat_inc(&u->UTRW);
			break;
		case SYNCHRONIZE_CACHE:
			sat_inc(&u->UTRSYNCCACHE);
			break;
		case UNMAP:
			sat_inc(&u->UTRUNMAP);
			break;
		default:
			sat_inc(&u->UTRETC);
			break;
		}
	}
	// One failure adds one to the total however many kinds it raised: an abort of a READ_10 adds 1
	// each to UTMRATASK, UTRR and UTPERR.
	if (tm_function || opcode)
		sat_inc(&u->UTPERR);
}
EXPORT_SYMBOL(DOV_ufs_utp_error_check);

// is_query 0 stands for a failed NOP and is counted without looking at hba. Otherwise the kind
// comes from the request still held in hba->dev_cmd, so the call has to come before that request
// is overwritten.
void DOV_ufs_query_error_check(struct ufs_hba *hba, int is_query)
{
	ufs_query_cnt *q = &ufs_err.query;

	if (!is_query) {
		sat_inc(&q->NOPERR);
		sat_inc(&q->QUERYERR);
		return;
	}
	switch (hba->dev_cmd.query.request.upiu_req.opcode) {
	// A query carrying the NOP opcode leaves even the total alone, unlike an unknown opcode, which
	// raises QUERYERR.
	case UPIU_QUERY_OPCODE_NOP:
		return;
	case UPIU_QUERY_OPCODE_READ_DESC: sat_inc(&q->R_DESC); break;
	case UPIU_QUERY_OPCODE_WRITE_DESC: sat_inc(&q->W_DESC); break;
	case UPIU_QUERY_OPCODE_READ_ATTR: sat_inc(&q->R_ATTR); break;
	case UPIU_QUERY_OPCODE_WRITE_ATTR: sat_inc(&q->W_ATTR); break;
	case UPIU_QUERY_OPCODE_READ_FLAG: sat_inc(&q->R_FLAG); break;
	case UPIU_QUERY_OPCODE_SET_FLAG: sat_inc(&q->S_FLAG); break;
	case UPIU_QUERY_OPCODE_CLEAR_FLAG: sat_inc(&q->C_FLAG); break;
	case UPIU_QUERY_OPCODE_TOGGLE_FLAG: sat_inc(&q->T_FLAG); break;
	default: break;
	}
	sat_inc(&q->QUERYERR);
}
EXPORT_SYMBOL(DOV_ufs_query_error_check);

// Sorts a failure by its sense key, the low 4 bits of sense byte 2, hence the minimum length of 3.
// Hardware errors are just counted; medium errors also mark the region map and, on logical unit 0,
// enter the address log.
void DOV_scsi_sense_error_check(struct ufshcd_lrb *lrbp)
{
	if (!lrbp->sense_buffer || lrbp->sense_bufflen < 3)
		return;
	u8 key = lrbp->sense_buffer[2] & 0xf;

	if (key == HARDWARE_ERROR) {
		atomic_inc(&ufs_err.sense.scsi_hw_err);
		return;
	}
	if (key != MEDIUM_ERROR)
		return;
	// Counted before the command is examined, so a medium error whose address cannot be found
	// still shows in the count.
	atomic_inc(&ufs_err.sense.scsi_medium_err);

	struct scsi_cmnd *cmd = lrbp->cmd;
	if (!cmd)
		return;
	u64 lun = cmd->device ? cmd->device->lun : 0;
	if (lun) {
		// A unit other than 0 marks one bit for the whole unit, from the top down: unit 1 gives 63
		// and unit 2 gives 62, above the address regions that end at 52. Numbers from
		// UFS_WLUN_BASE upward mark bit 0.
		region_set(lun < UFS_WLUN_BASE ? (64 - lun) % 64 : 0);
		return;
	}
	u64 lba;
	if (cdb_lba(cmd, &lba))
		sense_log_lba(lba);
}
EXPORT_SYMBOL(DOV_scsi_sense_error_check);

// The cap holds each count to one digit, so the full text is 12 letters and 10 digits, 22
// characters; a UTPERR of 37 prints as U9.
int DOV_ufs_err_summary(char *buf, size_t size)
{
	auto cap = [](u64 v) { return (unsigned int)min<u64>(v, (u64)9); };

	return scnprintf(buf, size, "U%uH%uL%uX%uQ%uR%uW%uF%uSM%uSH%u", cap(READ_ONCE(ufs_err.utp.UTPERR)),
			 cap(READ_ONCE(ufs_err.op.HWRESET)), cap(READ_ONCE(ufs_err.op.LINKFAIL)),
			 cap(READ_ONCE(ufs_err.fatal.LLE)), cap(READ_ONCE(ufs_err.utp.UTMRQTASK)),
			 cap(READ_ONCE(ufs_err.utp.UTRR)), cap(READ_ONCE(ufs_err.utp.UTRW)),
			 cap(READ_ONCE(ufs_err.fatal.DFE)), cap((u32)atomic_read(&ufs_err.sense.scsi_medium_err)),
			 cap((u32)atomic_read(&ufs_err.sense.scsi_hw_err)));
}

// Has the void pointer parameter that ufs_debug_func calls for; the argument is unused because the
// counts live in a static record.
void DOV_ufs_send_err_info(void *ignored)
{
	char buf[64];

	DOV_ufs_err_summary(buf, sizeof(buf));
	pr_warn("%s: Send UFS information to AP : %s\n", __func__, buf);
}
EXPORT_SYMBOL(DOV_ufs_send_err_info);

void DOV_ufs_print_err_info(struct ufs_hba *hba)
{
	dev_err(hba->dev, "Count: %u UIC: %u UTP: %u QUERY: %u\n", READ_ONCE(ufs_err.op.HWRESET),
		READ_ONCE(ufs_err.uic_err.UICERR), READ_ONCE(ufs_err.utp.UTPERR), READ_ONCE(ufs_err.query.QUERYERR));
	dev_err(hba->dev, "Sense Key: medium: %u, hw: %u\n", (u32)atomic_read(&ufs_err.sense.scsi_medium_err),
		(u32)atomic_read(&ufs_err.sense.scsi_hw_err));
}

// A failed group creation is logged and otherwise tolerated: the hook is installed either way, so
// the summary does not depend on the sysfs files.
void ufs_sysfs_add_dov_nodes(struct ufs_hba *hba)
{
	int err = sysfs_create_group(&hba->host->shost_dev.kobj, &ufs_dov_group);

	if (err)
		dev_err(hba->dev, "cannot create dov error sysfs group err: %d\n", err);
	ufs_debug_func = DOV_ufs_send_err_info;
}

void ufs_sysfs_remove_dov_nodes(struct ufs_hba *hba)
{
	sysfs_remove_group(&hba->host->shost_dev.kobj, &ufs_dov_group);
}
