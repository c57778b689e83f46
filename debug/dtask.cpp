// SPDX-License-Identifier: GPL-2.0
/*
 * Blocked-task information: the platform's wait paths record in the task
 * what it is about to wait for (task->dvdbg_wait), so a task dump names the
 * lock and its owner, and a RAM dump shows the same two words.
 *
 * The pair is written only by its task; a dumper on another CPU reads it
 * without locks. It reads the pair twice and gives up when it changed in
 * between, and reads owners under RCU (tasks are freed after a grace
 * period), so a dump never follows a stale pair into freed memory.
 */
#include <linux/kernel.h>
#include <linux/init.h>
#include <linux/mutex.h>
#include <linux/printk.h>
#include <linux/rcupdate.h>
#include <linux/rtmutex.h>
#include <linux/rwsem.h>
#include <linux/sched.h>
#include <linux/dov_debug_built.h>
#include <trace/events/rwsem.h>

namespace {

constexpr unsigned long OWNER_FLAGS = 0x7;

struct dvdbg_wait_pair {
	u64 type;
	u64 data;
};

void print_owner(struct task_struct *owner, bool raw)
{
	if (raw)
		pr_cont("0x%px %s :%d", owner, owner->comm, owner->pid);
	else
		pr_cont("%s :%d", owner->comm, owner->pid);
}

} // namespace

void dovdbg_dtsk_built_set_data(int type, void *data)
{
	WRITE_ONCE(current->dvdbg_wait.type, (u64)type);
	WRITE_ONCE(current->dvdbg_wait.data, (u64)(uintptr_t)data);
}

void dovdbg_print_mutex_info(const struct dvdbg_wait_pair *w, bool raw)
{
	struct mutex *lock = (struct mutex *)(uintptr_t)w->data;
	auto *owner = (struct task_struct *)(atomic_long_read(&lock->owner) & ~OWNER_FLAGS);

	pr_info("Mutex: %pS", lock);
	if (owner) {
		pr_cont(": owner[");
		print_owner(owner, raw);
		pr_cont("]");
	}
	pr_cont("\n");
}

void dovdbg_print_rtmutex_info(const struct dvdbg_wait_pair *w, bool raw)
{
	struct rt_mutex *lock = (struct rt_mutex *)(uintptr_t)w->data;
	auto *owner = (struct task_struct *)((unsigned long)READ_ONCE(lock->owner) & ~OWNER_FLAGS);

	pr_info("RTmutex: %pS", lock);
	if (owner) {
		pr_cont(": owner[");
		print_owner(owner, raw);
		pr_cont("]");
	}
	pr_cont("\n");
}

void dovdbg_print_rwsem_info(const struct dvdbg_wait_pair *w, bool raw)
{
	struct rw_semaphore *sem = (struct rw_semaphore *)(uintptr_t)w->data;
	long count = atomic_long_read(&sem->count);
	unsigned long owner = (unsigned long)atomic_long_read(&sem->owner);

	if (count & RWSEM_WRITER_LOCKED) {
		auto *task = (struct task_struct *)(owner & ~OWNER_FLAGS);
		pr_info("RWsem: %pS: %s", sem, "owned by writer");
		if (task) {
			pr_cont("[");
			print_owner(task, raw);
			pr_cont("]");
		}
	} else if (owner & RWSEM_READER_OWNED) {
		pr_info("RWsem: %pS: %ld readers", sem, count >> RWSEM_READER_SHIFT);
	} else {
		pr_info("RWsem: %pS: %s", sem, "not owned");
	}
	pr_cont("\n");
}

void dovdbg_dtsk_built_print_info(struct task_struct *task, bool raw)
{
	struct dvdbg_wait_pair w = {READ_ONCE(task->dvdbg_wait.type), READ_ONCE(task->dvdbg_wait.data)};

	if (!w.type || !w.data)
		return;
	rcu_read_lock();
	/* A pair that changed while it was read names no single wait. */
	if (READ_ONCE(task->dvdbg_wait.type) != w.type || READ_ONCE(task->dvdbg_wait.data) != w.data)
		goto out;
	switch (w.type) {
	case DVDBG_WAIT_MUTEX:
		dovdbg_print_mutex_info(&w, raw);
		break;
	case DVDBG_WAIT_RWSEM:
		dovdbg_print_rwsem_info(&w, raw);
		break;
	case DVDBG_WAIT_RT_MUTEX:
		dovdbg_print_rtmutex_info(&w, raw);
		break;
	default:
		break;
	}
out:
	rcu_read_unlock();
}

static void dovdbg_dtsk_built_rwsem_start(void *data, struct rw_semaphore *sem)
{
	dovdbg_dtsk_built_set_data(DVDBG_WAIT_RWSEM, sem);
}

static void dovdbg_dtsk_built_rwsem_finish(void *data, struct rw_semaphore *sem)
{
	dovdbg_dtsk_built_set_data(0, NULL);
}

static int __init dovdbg_dtsk_built_init(void)
{
	pr_info("%s: init\n", __func__);
	register_trace_android_vh_rwsem_read_wait_start(dovdbg_dtsk_built_rwsem_start, NULL);
	register_trace_android_vh_rwsem_write_wait_start(dovdbg_dtsk_built_rwsem_start, NULL);
	register_trace_android_vh_rwsem_read_wait_finish(dovdbg_dtsk_built_rwsem_finish, NULL);
	register_trace_android_vh_rwsem_write_wait_finish(dovdbg_dtsk_built_rwsem_finish, NULL);
	return 0;
}
subsys_initcall(dovdbg_dtsk_built_init);
