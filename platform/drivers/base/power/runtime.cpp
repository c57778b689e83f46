// SPDX-License-Identifier: GPL-2.0
/*
 * Runtime PM (drivers/base/power/runtime.c of 5.4, without parents,
 * suppliers, irq-safe devices or the runtime_error latch): usage count,
 * disable depth, status, callbacks of the bound driver run with no lock
 * held, asynchronous requests and autosuspend on the power workqueue, and
 * the system-sleep pass of sim/pm.h.
 *
 * Lock order: a device's rpm lock is a leaf; callbacks run without it.
 * A caller meeting a transition in progress waits for it on the device's
 * wait queue (never from atomic context: async requests only queue).
 */
#include <map>
#include <mutex>
#include <vector>
#include <linux/suspend.h>
#include <linux/kernel.h>
#include <linux/export.h>
#include <linux/device.h>
#include <linux/jiffies.h>
#include <linux/ktime.h>
#include <linux/pm_runtime.h>
#include <linux/platform_device.h>
#include <linux/spinlock.h>
#include <linux/wait.h>
#include <linux/workqueue.h>
#include <linux/sched/clock.h>
#include <sim/pm.h>

namespace {

// Keeps one record per device and moves it between active and suspended, calling the bound
// driver's callbacks on the way. The public calls find the record with state(), adjust counts or
// settings under its lock, and leave callback-driven changes to rpm_suspend() and rpm_resume().
// Those set a transitional status before dropping the lock for the callback, which keeps others
// out until the result is stored and waiters are woken. Delayed work carries asynchronous
// requests, with request saying what is still wanted. The system-sleep functions suspend platform
// devices in reverse bus order and resume them the other way round.
struct rpm {
	struct device *dev;
	spinlock_t lock;
	wait_queue_head_t wait;
	struct delayed_work work;
	int usage = 0;
	// Starts at 1, so runtime PM is off until the first pm_runtime_enable() brings it to 0.
	int disable_depth = 1;
	int status = RPM_SUSPENDED;
	bool use_autosuspend = false;
	int delay_ms = 0;
	u64 last_busy = 0; /* ns */
	int request = 0;   /* RPM_ASYNC request queued: 1 suspend, 2 resume */
	int fail_err = 0, fail_n = 0;
	unsigned long suspends = 0, resumes = 0;
};

std::mutex &map_lock = *new std::mutex;
std::map<struct device *, rpm *> &states()
{
	static auto *m = new std::map<struct device *, rpm *>;
	return *m;
}

int rpm_suspend(rpm *r, int flags);
int rpm_resume(rpm *r, int flags);

void rpm_work_fn(struct work_struct *work)
{
	rpm *r = container_of(to_delayed_work(work), rpm, work);
	unsigned long irqf;
	spin_lock_irqsave(&r->lock, irqf);
	int req = r->request;
	// Taken and cleared under the lock, then run without it because rpm_suspend() and rpm_resume()
	// lock for themselves. A request cleared elsewhere leaves the work to fire and do nothing.
	r->request = 0;
	spin_unlock_irqrestore(&r->lock, irqf);
	if (req == 2)
		rpm_resume(r, 0);
	else if (req == 1)
		rpm_suspend(r, RPM_AUTO);
}

rpm *state(struct device *dev)
{
	std::lock_guard<std::mutex> g(map_lock);
	// A reference into the map: a first lookup inserts a null and fills it here, all under
	// map_lock, so racing callers get the same record.
	rpm *&r = states()[dev];
	if (!r) {
		r = new rpm;
		r->dev = dev;
		spin_lock_init(&r->lock);
		init_waitqueue_head(&r->wait);
		INIT_DELAYED_WORK(&r->work, rpm_work_fn);
	}
	return r;
}

const struct dev_pm_ops *ops_of(struct device *dev)
{
	return dev->driver ? dev->driver->pm : NULL;
}

/* Expiry of the autosuspend delay in ns, 0 when it has passed (or autosuspend is off). */
u64 autosuspend_expiration(rpm *r)
{
	if (!r->use_autosuspend || r->delay_ms < 0)
		return 0;
	// Last busy at 1000 ms with a delay of 50 gives 1050 ms; at 1020 ms that is returned, and from
	// 1050 ms on the result is 0.
	u64 expires = r->last_busy + (u64)r->delay_ms * NSEC_PER_MSEC;
	return expires <= ktime_get_ns() ? 0 : expires;
}

bool in_transition(rpm *r)
{
	return r->status == RPM_RESUMING || r->status == RPM_SUSPENDING;
}

void queue_request(rpm *r, int req, u64 at_ns)
{
	r->request = req;
	u64 now = ktime_get_ns();
	// One jiffy is added because the conversion rounds down; without it the work could run just
	// before the expiry and merely queue itself again. A time already past gives 0.
	unsigned long delay = at_ns > now ? nsecs_to_jiffies(at_ns - now) + 1 : 0;
	mod_delayed_work(system_wq, &r->work, delay);
}

/* Called with r->lock held (irqsave into *irqf); returns with it held. */
int run_callback(rpm *r, int (*cb)(struct device *), unsigned long *irqf)
{
	if (!cb)
		return 0;
	// The callback may sleep, so the spinlock is dropped; the transitional status set by the
	// caller guards the record meanwhile.
	spin_unlock_irqrestore(&r->lock, *irqf);
	int ret = cb(r->dev);
	spin_lock_irqsave(&r->lock, *irqf);
	return ret;
}

int rpm_suspend(rpm *r, int flags)
{
	unsigned long irqf;
	spin_lock_irqsave(&r->lock, irqf);
repeat:
	// -EAGAIN means the device is in use, disabled or being resumed; the 1 below means it was
	// suspended already.
	if (r->usage > 0 || r->disable_depth > 0 || r->status == RPM_RESUMING) {
		spin_unlock_irqrestore(&r->lock, irqf);
		return -EAGAIN;
	}
	if (r->status == RPM_SUSPENDED) {
		spin_unlock_irqrestore(&r->lock, irqf);
		return 1;
	}
	if (flags & RPM_AUTO) {
		// Not idle long enough: the work is set for the expiry and calls here again, so later
		// activity postpones the suspend without the timer being cancelled.
		u64 expires = autosuspend_expiration(r);
		if (expires) {
			queue_request(r, 1, expires);
			spin_unlock_irqrestore(&r->lock, irqf);
			return 0;
		}
	}
	// Another caller is suspending. This does not wait for it, so the 0 returned here does not
	// mean the callback has finished.
	if (r->status == RPM_SUSPENDING) {
		spin_unlock_irqrestore(&r->lock, irqf);
		return flags & RPM_ASYNC ? -EINPROGRESS : 0;
	}
	if (flags & RPM_ASYNC) {
		queue_request(r, 1, 0);
		spin_unlock_irqrestore(&r->lock, irqf);
		return 0;
	}
	const struct dev_pm_ops *ops = ops_of(r->dev);
	r->status = RPM_SUSPENDING;
	int ret = run_callback(r, ops ? ops->runtime_suspend : NULL, &irqf);
	if (ret) {
		r->status = RPM_ACTIVE;
		wake_up_all(&r->wait);
		// If the driver refused as busy and the delay now has time left, start over; with the
		// device still unused, the RPM_AUTO branch queues a new attempt and returns 0.
		if ((ret == -EBUSY || ret == -EAGAIN) && (flags & RPM_AUTO) && autosuspend_expiration(r))
			goto repeat;
		spin_unlock_irqrestore(&r->lock, irqf);
		return ret == -EBUSY || ret == -EAGAIN ? ret : ret;
	}
	r->status = RPM_SUSPENDED;
	r->suspends++;
	wake_up_all(&r->wait);
	spin_unlock_irqrestore(&r->lock, irqf);
	return 0;
}

int rpm_resume(rpm *r, int flags)
{
	unsigned long irqf;
	spin_lock_irqsave(&r->lock, irqf);
	for (;;) {
		if (r->fail_n > 0) {
			r->fail_n--;
			int err = r->fail_err;
			spin_unlock_irqrestore(&r->lock, irqf);
			return err;
		}
		if (r->disable_depth > 0) {
			int ret = r->status == RPM_ACTIVE ? 1 : -EACCES;
			spin_unlock_irqrestore(&r->lock, irqf);
			return ret;
		}
		if (r->status == RPM_ACTIVE) {
			if (r->request == 1)
				r->request = 0; /* a pending autosuspend is cancelled */
			spin_unlock_irqrestore(&r->lock, irqf);
			return 1;
		}
		if (flags & RPM_ASYNC) {
			queue_request(r, 2, 0);
			spin_unlock_irqrestore(&r->lock, irqf);
			return 0;
		}
		if (!in_transition(r))
			break;
		// The wait sleeps, so the lock is dropped around it, and the loop then tests everything
		// again since another caller may have changed the state.
		spin_unlock_irqrestore(&r->lock, irqf);
		wait_event(r->wait, !in_transition(r));
		spin_lock_irqsave(&r->lock, irqf);
	}
	const struct dev_pm_ops *ops = ops_of(r->dev);
	r->status = RPM_RESUMING;
	int ret = run_callback(r, ops ? ops->runtime_resume : NULL, &irqf);
	r->status = ret ? RPM_SUSPENDED : RPM_ACTIVE;
	if (!ret)
		r->resumes++;
	wake_up_all(&r->wait);
	spin_unlock_irqrestore(&r->lock, irqf);
	return ret;
}

/* Drops a usage reference; true when it was the last. */
bool put_usage(rpm *r)
{
	unsigned long irqf;
	spin_lock_irqsave(&r->lock, irqf);
	if (WARN(r->usage <= 0, "%s: runtime PM usage count underflow!\n", dev_name(r->dev))) {
		spin_unlock_irqrestore(&r->lock, irqf);
		return false;
	}
	bool last = --r->usage == 0;
	spin_unlock_irqrestore(&r->lock, irqf);
	return last;
}

/* Takes one off @count (usage, disable depth) unless it is 0; whether it was above 0. */
bool drop_count(rpm *r, int *count)
{
	unsigned long irqf;
	spin_lock_irqsave(&r->lock, irqf);
	bool above = *count > 0;
	if (above)
		(*count)--;
	spin_unlock_irqrestore(&r->lock, irqf);
	return above;
}

/* One setting of the device changed under its lock. */
template <typename T>
void set_locked(rpm *r, T rpm::*setting, T value)
{
	unsigned long irqf;
	spin_lock_irqsave(&r->lock, irqf);
	r->*setting = value;
	spin_unlock_irqrestore(&r->lock, irqf);
}

} // namespace

int __pm_runtime_idle(struct device *dev, int rpmflags)
{
	rpm *r = state(dev);
	if ((rpmflags & RPM_GET_PUT) && !put_usage(r))
		return 0;
	const struct dev_pm_ops *ops = ops_of(dev);
	// A nonzero result vetoes the suspend. Asynchronous callers skip runtime_idle, and the work
	// does not call it later either.
	if (ops && ops->runtime_idle && !(rpmflags & RPM_ASYNC)) {
		int ret = ops->runtime_idle(dev);
		if (ret)
			return ret;
	}
	return rpm_suspend(r, rpmflags | RPM_AUTO);
}
EXPORT_SYMBOL_GPL(__pm_runtime_idle);

int __pm_runtime_suspend(struct device *dev, int rpmflags)
{
	rpm *r = state(dev);
	if ((rpmflags & RPM_GET_PUT) && !put_usage(r))
		return 0;
	return rpm_suspend(r, rpmflags);
}
EXPORT_SYMBOL_GPL(__pm_runtime_suspend);

int __pm_runtime_resume(struct device *dev, int rpmflags)
{
	rpm *r = state(dev);
	if (!(rpmflags & RPM_ASYNC))
		might_sleep();
	// Taken before resuming, so no suspend can slip in once the device is active. A failed resume
	// keeps the count, so the caller still has to drop it.
	if (rpmflags & RPM_GET_PUT)
		pm_runtime_get_noresume(dev);
	return rpm_resume(r, rpmflags);
}
EXPORT_SYMBOL_GPL(__pm_runtime_resume);

void pm_runtime_enable(struct device *dev)
{
	rpm *r = state(dev);
	if (!drop_count(r, &r->disable_depth))
		dev_warn(dev, "Unbalanced %s!\n", __func__);
}
EXPORT_SYMBOL_GPL(pm_runtime_enable);

void __pm_runtime_disable(struct device *dev, bool check_resume)
{
	rpm *r = state(dev);
	unsigned long irqf;
	spin_lock_irqsave(&r->lock, irqf);
	bool first = r->disable_depth++ == 0;
	r->request = 0;
	spin_unlock_irqrestore(&r->lock, irqf);
	// Must follow the unlock: running work needs this lock to finish, and waiting for it with the
	// lock held would deadlock.
	if (first)
		cancel_delayed_work_sync(&r->work);
	wait_event(r->wait, !in_transition(r));
}
EXPORT_SYMBOL_GPL(__pm_runtime_disable);

int __pm_runtime_set_status(struct device *dev, unsigned int status)
{
	rpm *r = state(dev);
	if (status != RPM_ACTIVE && status != RPM_SUSPENDED)
		return -EINVAL;
	unsigned long irqf;
	spin_lock_irqsave(&r->lock, irqf);
	int ret = 0;
	// Status can be set by hand just while disabled. No callback runs, so the caller must make
	// sure the hardware really is in that state.
	if (r->disable_depth == 0)
		ret = -EAGAIN;
	else
		r->status = (int)status;
	spin_unlock_irqrestore(&r->lock, irqf);
	return ret;
}
EXPORT_SYMBOL_GPL(__pm_runtime_set_status);

void __pm_runtime_use_autosuspend(struct device *dev, bool use)
{
	set_locked(state(dev), &rpm::use_autosuspend, use);
	/* As 5.4's update_autosuspend(): an idle device suspends now, synchronously. */
	if (!use)
		__pm_runtime_idle(dev, 0);
}
EXPORT_SYMBOL_GPL(__pm_runtime_use_autosuspend);

void pm_runtime_set_autosuspend_delay(struct device *dev, int delay)
{
	set_locked(state(dev), &rpm::delay_ms, delay);
}
EXPORT_SYMBOL_GPL(pm_runtime_set_autosuspend_delay);

void pm_runtime_mark_last_busy(struct device *dev)
{
	// Queued work is left alone; when it fires it sees the new time and queues itself for the
	// rest.
	WRITE_ONCE(state(dev)->last_busy, ktime_get_ns());
}
EXPORT_SYMBOL_GPL(pm_runtime_mark_last_busy);

void pm_runtime_get_noresume(struct device *dev)
{
	rpm *r = state(dev);
	unsigned long irqf;
	spin_lock_irqsave(&r->lock, irqf);
	r->usage++;
	spin_unlock_irqrestore(&r->lock, irqf);
}
EXPORT_SYMBOL_GPL(pm_runtime_get_noresume);

void pm_runtime_put_noidle(struct device *dev)
{
	rpm *r = state(dev);
	drop_count(r, &r->usage);
}
EXPORT_SYMBOL_GPL(pm_runtime_put_noidle);

bool pm_runtime_suspended(struct device *dev)
{
	rpm *r = state(dev);
	// Disabled devices read as not suspended here and as active in pm_runtime_active(), whatever
	// their status; during a transition with runtime PM enabled both are false.
	return READ_ONCE(r->status) == RPM_SUSPENDED && !READ_ONCE(r->disable_depth);
}
EXPORT_SYMBOL_GPL(pm_runtime_suspended);

bool pm_runtime_active(struct device *dev)
{
	rpm *r = state(dev);
	return READ_ONCE(r->status) == RPM_ACTIVE || READ_ONCE(r->disable_depth);
}
EXPORT_SYMBOL_GPL(pm_runtime_active);

bool pm_runtime_status_suspended(struct device *dev)
{
	return READ_ONCE(state(dev)->status) == RPM_SUSPENDED;
}
EXPORT_SYMBOL_GPL(pm_runtime_status_suspended);

bool pm_runtime_enabled(struct device *dev)
{
	return !READ_ONCE(state(dev)->disable_depth);
}
EXPORT_SYMBOL_GPL(pm_runtime_enabled);

namespace sim {

rpm_state pm_runtime_state(struct device *dev)
{
	rpm *r = state(dev);
	unsigned long irqf;
	spin_lock_irqsave(&r->lock, irqf);
	rpm_state s{r->usage, r->disable_depth, r->status, r->use_autosuspend, r->delay_ms, r->suspends, r->resumes};
	spin_unlock_irqrestore(&r->lock, irqf);
	return s;
}

// With n 2, the next two resume attempts return err without running the callback, even on an
// active or disabled device, and the third proceeds normally.
void pm_runtime_fail_next_resume(struct device *dev, int err, int n)
{
	rpm *r = state(dev);
	unsigned long irqf;
	spin_lock_irqsave(&r->lock, irqf);
	r->fail_err = err;
	r->fail_n = n;
	spin_unlock_irqrestore(&r->lock, irqf);
}

namespace {
std::vector<struct device *> &suspended_devs()
{
	static auto *v = new std::vector<struct device *>;
	return *v;
}

int collect(struct device *dev, void *data)
{
	// pm_system_suspend() uses driver->pm without a check, relying on this filter.
	if (dev->driver && dev->driver->pm)
		((std::vector<struct device *> *)data)->push_back(dev);
	return 0;
}
} // namespace

static std::vector<struct device *> &late_suspended_devs()
{
	static auto *v = new std::vector<struct device *>;
	return *v;
}

static void resume_early_all()
{
	std::vector<struct device *> devs;
	// The swap empties the shared list, so a second resume finds nothing to do.
	devs.swap(late_suspended_devs());
	for (auto it = devs.rbegin(); it != devs.rend(); ++it) {
		struct device *dev = *it;
		if (dev->driver && dev->driver->pm && dev->driver->pm->resume_early) {
			int ret = dev->driver->pm->resume_early(dev);
			if (ret)
				dev_err(dev, "PM: early resume failed: error %d\n", ret);
		}
	}
}

int pm_system_suspend()
{
	std::vector<struct device *> devs;
	bus_for_each_dev(&platform_bus_type, NULL, &devs, collect);
	suspended_devs().clear();
	late_suspended_devs().clear();
	// Bus order A, B, C suspends as C, B, A. If B fails, the list holds just C, so the resume
	// wakes C and skips B and A.
	for (auto it = devs.rbegin(); it != devs.rend(); ++it) {
		struct device *dev = *it;
		dpm_watchdog_set(dev);
		int ret = dev->driver->pm->suspend ? dev->driver->pm->suspend(dev) : 0;
		dpm_watchdog_clear(dev);
		if (ret) {
			dev_err(dev, "PM: failed to suspend: error %d\n", ret);
			pm_system_resume();
			return ret;
		}
		suspended_devs().push_back(dev);
	}
	/* The late phase, once every device is suspended (dpm_suspend_late). */
	for (auto it = devs.rbegin(); it != devs.rend(); ++it) {
		struct device *dev = *it;
		int ret = dev->driver->pm->suspend_late ? dev->driver->pm->suspend_late(dev) : 0;
		if (ret) {
			dev_err(dev, "PM: late suspend failed: error %d\n", ret);
			// Every collected device is suspended by now: this undoes the late phase for those
			// that finished it, then resumes them all.
			pm_system_resume();
			return ret;
		}
		late_suspended_devs().push_back(dev);
	}
	return 0;
}

void pm_system_resume()
{
	resume_early_all();
	std::vector<struct device *> devs;
	devs.swap(suspended_devs());
	for (auto it = devs.rbegin(); it != devs.rend(); ++it) {
		struct device *dev = *it;
		if (dev->driver && dev->driver->pm && dev->driver->pm->resume)
			dev->driver->pm->resume(dev);
	}
}

} // namespace sim
