// SPDX-License-Identifier: GPL-2.0
/*
 * Extra crash information: short keyed text facts the fault and hang paths
 * leave in area 2 of the shared debug node. dov_debug lays the keys out in
 * slots beforehand; here items are found by key and filled once (the first
 * writer of a key wins), and a key-order item lists keys as first written.
 *
 * The slot descriptors come from reserved memory that survives resets and
 * is shared with outside code: every slot is checked to lie inside the
 * debug region before an item of it is touched.
 */
#include "dovdbg.h"
#include <linux/kernel.h>
#include <linux/printk.h>
#include <linux/sched.h>
#include <linux/spinlock.h>
#include <linux/stacktrace.h>
#include <linux/string.h>
#include <linux/vmalloc.h>
#include <linux/mm.h>
#include <asm/esr.h>
#include <asm/memory.h>
#include <asm/ptrace.h>
#include <asm/traps.h>

namespace {

const char *const ftype_items[] = {
	"UNDF", "BAD", "WATCH", "KERN", "MEM", "SPPC", "PAGE", "AUF", "EUF", "AUOF", "BUG", "SERR", "SEA",
};

/* Keys filled outside the kernel or bookkeeping keys: never in the key order. */
const char *const keyorder_skip[] = {
	"KTIME", "BAT", "FTYPE", "ODR", "DDRID", "PSITE", "ASB", "ASV", "IDS",
};

void *sh_buf;              /* the area (node + 0xa900), set once by init */
bool exin_ready;           /* the version word was seen as 0x10001 */
unsigned long slot_end_addr; /* end of the valid item range; 0 until computed */
bool is_ocp;               /* under keyorder_lock */
DEFINE_SPINLOCK(keyorder_lock);
/* Serialises the check-then-fill of first writers (and UNFZ's rewrite). */
DEFINE_SPINLOCK(exin_item_lock);

struct exin_slot_desc {
	u32 addr;   /* physical address of the first item */
	u32 size;   /* item size, key included */
	u32 nr;     /* number of items */
	u32 search; /* items searched; 0: all */
	u8 unused[8];
} __packed;
static_assert(sizeof(struct exin_slot_desc) == dovexin::SLOT_DESC_SIZE);

/* A copy of slot i's descriptor (the area is shared memory). */
struct exin_slot_desc slot_desc(int i)
{
	struct exin_slot_desc d;

	memcpy(&d, (u8 *)sh_buf + dovexin::OFF_SLOTS + dovexin::SLOT_DESC_SIZE * i, sizeof(d));
	return d;
}

/* The slot's items in the node mapping, or NULL when they do not lie in the region. */
u8 *slot_items(const struct exin_slot_desc &d)
{
	if (!d.nr || d.size <= dovexin::KEY_LEN)
		return NULL;
	return (u8 *)dovdbg_region_ncva(d.addr, (unsigned long)d.nr * d.size);
}

u32 area_version(void)
{
	u32 v;

	memcpy(&v, (u8 *)sh_buf + dovexin::OFF_VERSION, sizeof(v));
	return v;
}

/* Slot 0's first item to the end of slot 7, in node-mapping addresses; 0 when unusable. */
unsigned long compute_slot_end(unsigned long *start)
{
	struct exin_slot_desc first = slot_desc(0), last = slot_desc(dovexin::SLOT_NR - 1);
	u8 *lo = (u8 *)dovdbg_region_ncva(first.addr, 1);
	unsigned long last_len = (unsigned long)last.nr * last.size;
	u8 *hi = (u8 *)dovdbg_region_ncva(last.addr, last_len ? last_len : 1);

	if (!lo || !hi)
		return 0;
	*start = (unsigned long)lo;
	unsigned long end = (unsigned long)hi + last_len;
	return end > *start ? end : 0;
}

bool key_is(const u8 *item, const char *key)
{
	size_t len = strlen(key);

	return strnlen((const char *)item, dovexin::KEY_LEN) == len && !memcmp(item, key, len);
}

char *get_item(const char *key)
{
	if (!sh_buf) {
		pr_info("%s: (%s) extra_info is not ready\n", __func__, key);
		return NULL;
	}
	if (area_version() == dovexin::VERSION_READY)
		WRITE_ONCE(exin_ready, true);
	else if (!READ_ONCE(exin_ready)) {
		pr_info("%s: (%s) extra_info is not ready\n", __func__, key);
		return NULL;
	}
	for (int i = 0; i < dovexin::SEARCH_SLOTS; i++) {
		struct exin_slot_desc d = slot_desc(i);
		u32 count = d.search ? d.search : d.nr;

		if (!d.nr)
			continue;
		if (count > d.nr) {
			pr_crit("%s: SLOT %d has %d items (%d)\n", __func__, i, d.nr, count);
			continue;
		}
		u8 *items = slot_items(d);
		if (!items)
			continue; /* outside the region, or items too small to hold a value */
		for (u32 j = 0; j < count; j++)
			if (key_is(items + (unsigned long)j * d.size, key))
				return (char *)items + (unsigned long)j * d.size;
	}
	return NULL;
}

/* The item size of the slot holding @item; 0 when the address is outside every slot. */
unsigned long get_max_len(const char *item)
{
	unsigned long addr = (unsigned long)item, start = 0;

	if (!slot_end_addr)
		slot_end_addr = compute_slot_end(&start);
	else
		compute_slot_end(&start);
	if (!slot_end_addr || addr < start || addr >= slot_end_addr) {
		pr_crit("%s: addr(%px) is not in range\n", __func__, item);
		return 0;
	}
	for (int i = 0; i < dovexin::SLOT_NR; i++) {
		struct exin_slot_desc d = slot_desc(i);
		u8 *items = slot_items(d);

		if (items && addr >= (unsigned long)items &&
		    addr < (unsigned long)items + (unsigned long)d.nr * d.size)
			return d.size;
	}
	pr_crit("%s: addr(%px) is not in range\n", __func__, item);
	return 0;
}

bool in_keyorder_skip(const char *key)
{
	for (const char *skip : keyorder_skip)
		if (!strcmp(key, skip))
			return true;
	return false;
}

/* Puts "key," in front of the key order. */
void set_key_order(const char *key)
{
	static char old[dovexin::VALUE_MAX]; /* under keyorder_lock */
	unsigned long flags;

	if (in_keyorder_skip(key))
		return;
	spin_lock_irqsave(&keyorder_lock, flags);
	if (!strcmp(key, "OCP")) {
		if (is_ocp)
			goto out;
		is_ocp = true;
	}
	{
		char *odr = get_item("ODR");
		if (!odr) {
			pr_crit("%s: fail to find %s\n", "set_key_order", "ODR");
			goto out;
		}
		unsigned long max = get_max_len(odr);
		if (!max) {
			pr_crit("%s: fail to get max len %s\n", "set_key_order", "ODR");
			goto out;
		}
		char *val = odr + dovexin::KEY_LEN;
		size_t room = max - dovexin::KEY_LEN;
		strscpy(old, val, min(room, sizeof(old)));
		snprintf(val, room, "%s,%s", key, old);
	}
out:
	spin_unlock_irqrestore(&keyorder_lock, flags);
}

__printf(2, 0) void set_item_val_v(const char *key, const char *fmt, va_list args)
{
	unsigned long flags;
	char *item = get_item(key);

	if (!item) {
		pr_crit("%s: fail to find %s\n", "set_item_val", key);
		return;
	}
	unsigned long max = get_max_len(item);
	if (!max) {
		pr_crit("%s: fail to get max len %s\n", "set_item_val", key);
		return;
	}
	char *val = item + dovexin::KEY_LEN;
	spin_lock_irqsave(&exin_item_lock, flags);
	if (val[0]) {
		spin_unlock_irqrestore(&exin_item_lock, flags);
		return; /* every key keeps its first value */
	}
	vsnprintf(val, max - dovexin::KEY_LEN, fmt, args);
	spin_unlock_irqrestore(&exin_item_lock, flags);
	set_key_order(key);
}

__printf(2, 3) void set_item_val(const char *key, const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	set_item_val_v(key, fmt, args);
	va_end(args);
}

/* The value of an item to be filled, or NULL (with the routine's messages) when it has one. */
char *empty_item(const char *fn, const char *key, bool say_no_key)
{
	char *item = get_item(key);

	if (!item) {
		if (say_no_key)
			pr_crit("%s: no key %s\n", fn, key);
		pr_crit("%s: no %s in items\n", fn, key);
		return NULL;
	}
	if (item[dovexin::KEY_LEN]) {
		pr_crit("%s: already %s in %s\n", fn, item + dovexin::KEY_LEN, key);
		return NULL;
	}
	return item;
}

/* Function names of @nr return addresses joined by ":" into @buf. */
void join_trace(const unsigned long *entries, unsigned int nr, char *buf, size_t size)
{
	size_t len = 0;

	buf[0] = '\0';
	for (unsigned int i = 0; i < nr && len < size - 1; i++)
		len += scnprintf(buf + len, size - len, "%s%ps", i ? ":" : "", (void *)entries[i]);
}

#define PSR_MODE32_BIT 0x10
bool compat_user_mode(const struct pt_regs *regs)
{
	return (regs->pstate & PSR_MODE32_BIT) && user_mode(regs);
}

} // namespace

int dovdbg_extra_info_built_init(void)
{
	pr_info("%s: start\n", __func__);
	sh_buf = dovdbg_base_built_get_debug_base(2);
	if (!sh_buf) {
		pr_err("%s: No extra info buffer\n", __func__);
		return -EFAULT;
	}
	if (area_version() == dovexin::VERSION_READY)
		exin_ready = true;
	else if (!exin_ready)
		pr_info("%s: exin_module has not been initialized yet\n", __func__);
	pr_info("%s: done\n", __func__);
	return 0;
}

void dovdbg_exin_set_fault(int type, unsigned long addr, struct pt_regs *regs)
{
	if (!regs)
		return;
	if (WARN_ON_ONCE(type < 0 || type >= (int)ARRAY_SIZE(ftype_items)))
		return;
	pr_crit("%s = %s / 0x%lx\n", __func__, ftype_items[type], addr);
	if (type == 0 && addr >= dovexin::KERNEL_VA_START) {
		u64 pa = __pa(addr);
		pr_crit("%s: 0x%x / 0x%x\n", __func__, (u32)(pa >> 32), (u32)pa);
	}
	set_item_val("FTYPE", "%s", ftype_items[type]);
	set_item_val("FAULT", "0x%lx", addr);
	set_item_val("PC", "%pS", (void *)regs->pc);
	set_item_val("LR", "%pS", (void *)(compat_user_mode(regs) ? regs->regs[14] : regs->regs[30]));
}

void dovdbg_exin_set_regs(struct pt_regs *regs)
{
	char buf[dovexin::VALUE_MAX];
	size_t len = 0;

	if (!empty_item(__func__, "REGS", true))
		return;
	pr_crit("%s: set regs\n", __func__);
	len += scnprintf(buf + len, sizeof(buf) - len, "pc:%llx/", (unsigned long long)regs->pc);
	len += scnprintf(buf + len, sizeof(buf) - len, "sp:%llx/", (unsigned long long)regs->sp);
	len += scnprintf(buf + len, sizeof(buf) - len, "pstate:%llx/", (unsigned long long)regs->pstate);
	for (int i = 0; i < 31; i++)
		len += scnprintf(buf + len, sizeof(buf) - len, "x%d:%llx/", i, (unsigned long long)regs->regs[i]);
	set_item_val("REGS", "%s", buf);
}

void dovdbg_exin_set_backtrace(struct pt_regs *regs)
{
	unsigned long entries[dovexin::TRACE_MAX];
	char buf[dovexin::VALUE_MAX];
	unsigned int nr;

	if (regs)
		dovdbg_exin_set_regs(regs);
	if (!empty_item(__func__, "STACK", false))
		return;
	pr_crit("%s\n", __func__);
	if (regs)
		nr = stack_trace_save_regs(regs, entries, ARRAY_SIZE(entries), 0);
	else
		nr = stack_trace_save(entries, ARRAY_SIZE(entries), 0);
	join_trace(entries, nr, buf, sizeof(buf));
	set_item_val("STACK", "%s", buf);
}

void dovdbg_exin_set_backtrace_task(struct task_struct *task)
{
	unsigned long entries[dovexin::TRACE_MAX];
	char buf[dovexin::VALUE_MAX], name[64];
	size_t len = 0;

	if (!task) {
		pr_crit("%s: no TASK, quit\n", __func__);
		return;
	}
	if (!empty_item(__func__, "STACK", false))
		return;
	pr_crit("dov_debug_store_backtrace_task\n");
	unsigned int nr = stack_trace_save_tsk(task, entries, ARRAY_SIZE(entries), 0);
	buf[0] = '\0';
	for (unsigned int i = 0; i < nr; i++) {
		int n = scnprintf(name, sizeof(name), "%ps", (void *)entries[i]);
		if (len + (i ? 1 : 0) + n >= sizeof(buf))
			break;
		len += scnprintf(buf + len, sizeof(buf) - len, "%s%s", i ? ":" : "", name);
	}
	set_item_val("STACK", "%s", buf);
}

void dovdbg_exin_set_esr(unsigned int esr)
{
	set_item_val("ESR", "%s (0x%08x)", esr_get_class_string(esr), esr);
}

void dovdbg_exin_set_bug(const char *file, unsigned int line)
{
	if (file)
		set_item_val("BUG", "%s:%u", file, line);
}

void dovdbg_exin_set_dpm_timeout(const char *devname)
{
	set_item_val("DPM", "%s", devname);
}

/* Puts "comm:pid/" (or "comm/") in front of UNFZ: rewritten on every call. */
void dovdbg_exin_set_unfz(const char *comm, int pid)
{
	char old[dovexin::UNFZ_KEEP + 1];
	unsigned long flags;
	char *item = get_item("UNFZ");

	if (!item) {
		pr_crit("%s: fail to find %s\n", __func__, comm);
		return;
	}
	unsigned long max = get_max_len(item);
	if (!max) {
		pr_crit("%s: fail to get max len %s\n", __func__, comm);
		return;
	}
	char *val = item + dovexin::KEY_LEN;
	size_t room = max - dovexin::KEY_LEN;
	spin_lock_irqsave(&exin_item_lock, flags);
	bool first = !val[0];
	strscpy(old, val, min(room, sizeof(old)));
	if (pid < 0)
		snprintf(val, room, "%s/%s", comm, old);
	else
		snprintf(val, room, "%s:%d/%s", comm, pid, old);
	spin_unlock_irqrestore(&exin_item_lock, flags);
	if (first)
		set_key_order("UNFZ");
}

char *dovdbg_exin_get_unfz(void)
{
	char *item = get_item("UNFZ");

	if (!item) {
		pr_crit("%s: no key %s\n", __func__, "UNFZ");
		return NULL;
	}
	if (!get_max_len(item)) {
		pr_crit("%s: fail to get max len\n", __func__);
		return NULL;
	}
	return item + dovexin::KEY_LEN;
}

void dovdbg_exin_built_set_merr(const char *text)
{
	set_item_val("MER", "%s", text);
}

void dovdbg_exin_built_set_hint(u64 hint)
{
	if (hint)
		set_item_val("HINT", "%llx", (unsigned long long)hint);
}

void dovdbg_exin_built_set_decon(u32 value)
{
	set_item_val("DCN", "%08x", value);
}

void dovdbg_exin_set_ufs_error(const char *text)
{
	set_item_val("ETC", "%s", text);
}

void dovdbg_exin_built_set_zswap(const char *text)
{
	set_item_val("ETC", "%s", text);
}

void dovdbg_exin_built_set_aud(const char *text)
{
	set_item_val("AUD", "%s", text);
}

/* The synchronous-external-abort entry of the data-abort table. */
int do_sea(unsigned long addr, unsigned int esr, struct pt_regs *regs)
{
	const struct fault_info *inf = esr_to_fault_info(esr);
	u64 pa;

	WRITE_ONCE(sea_incorrect_addr, addr);
	if (is_vmalloc_addr((void *)addr)) {
		struct page *page = vmalloc_to_page((void *)addr);
		pa = page ? page_to_phys(page) + (addr & ~PAGE_MASK) : 0;
	} else {
		pa = __pa(addr);
	}
	printk(KERN_SOH "B" "%s (0x%08x) at 0x%016lx[0x%09llx]\n", inf->name, esr, addr,
	       (unsigned long long)pa);
	if (!user_mode(regs)) {
		dovdbg_exin_set_fault(12, addr, regs);
		dovdbg_exin_set_esr(esr);
	}
	arm64_notify_die(inf->name, regs, inf->sig, inf->code, (esr & ESR_ELx_FnV) ? 0 : addr, esr);
	return 0;
}
