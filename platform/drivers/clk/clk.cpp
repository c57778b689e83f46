// SPDX-License-Identifier: GPL-2.0
/*
 * Clock consumers (drivers/clk/clk.c and clkdev.c, the consumer side): a
 * clock exists for every name in a node's "clock-names"; counts as the
 * kernel keeps them, with its warnings for an enable of an unprepared clock
 * and for unbalanced disables and unprepares. Fault injection per clock.
 *
 * Lock order: clk_lock is a leaf (the enable path is callable with
 * interrupts off, as clk_enable is).
 */
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <linux/kernel.h>
#include <linux/export.h>
#include <linux/device.h>
#include <linux/of.h>
#include <linux/clk.h>
#include <sim/clk.h>

// Gives each pair of device node and clock name one shared counter object, made on first lookup
// and then kept, so consumers asking for the same name see the same counts. A consumer goes
// through clk_get, clk_prepare and clk_enable, then back through clk_disable, clk_unprepare and
// clk_put. The sim functions read those counts and arm failures in the same object. clk_lock
// guards both the map and the counts.
struct clk {
	struct device_node *np;
	std::string name;
	int prepare = 0;
	int enable = 0;
	int gets = 0;
	// The _n field is how many coming calls still fail; the other is the error they return.
	int fail_prepare = 0, fail_prepare_n = 0;
	int fail_enable = 0, fail_enable_n = 0;
};

namespace {

// Allocated and never freed, so it stays usable while static destructors run at exit.
std::mutex &clk_lock = *new std::mutex;
std::map<std::pair<struct device_node *, std::string>, struct clk *> &clocks()
{
	static auto *m = new std::map<std::pair<struct device_node *, std::string>, struct clk *>;
	return *m;
}

struct clk *lookup(struct device_node *np, const char *id)
{
	if (!np)
		return nullptr;
	// A name missing from clock-names gives a negative index and so no clock; a null id skips that
	// check.
	int idx = id ? of_property_match_string(np, "clock-names", id) : 0;
	if (idx < 0)
		return nullptr;
	std::string key = id ? id : "";
	std::lock_guard<std::mutex> g(clk_lock);
	struct clk *&c = clocks()[{np, key}];
	if (!c) {
		c = new struct clk;
		c->np = np;
		c->name = key;
	}
	return c;
}

void devm_clk_release(struct device *dev, void *res)
{
	clk_put(*(struct clk **)res);
}

} // namespace

struct clk *clk_get(struct device *dev, const char *id)
{
	struct clk *c = lookup(dev ? dev->of_node : nullptr, id);
	if (!c)
		return (struct clk *)ERR_PTR(-ENOENT);
	// lookup() has already released clk_lock, which is not recursive, so it is taken again here
	// for the count.
	std::lock_guard<std::mutex> g(clk_lock);
	c->gets++;
	return c;
}
EXPORT_SYMBOL(clk_get);

void clk_put(struct clk *clk)
{
	if (IS_ERR_OR_NULL(clk))
		return;
	std::lock_guard<std::mutex> g(clk_lock);
	WARN_ON(clk->gets <= 0);
	clk->gets--;
}
EXPORT_SYMBOL(clk_put);

struct clk *devm_clk_get(struct device *dev, const char *id)
{
	// The devres record is allocated first, so that once clk_get has counted a reference nothing
	// left can fail.
	auto *ptr = (struct clk **)devres_alloc(devm_clk_release, sizeof(struct clk *), GFP_KERNEL);
	if (!ptr)
		return (struct clk *)ERR_PTR(-ENOMEM);
	struct clk *c = clk_get(dev, id);
	if (IS_ERR(c)) {
		devres_free(ptr);
		return c;
	}
	*ptr = c;
	devres_add(dev, ptr);
	return c;
}
EXPORT_SYMBOL(devm_clk_get);

void devm_clk_put(struct device *dev, struct clk *clk)
{
	clk_put(clk);
}
EXPORT_SYMBOL(devm_clk_put);

int clk_prepare(struct clk *clk)
{
	if (!clk)
		return 0;
	might_sleep();
	std::lock_guard<std::mutex> g(clk_lock);
	// An injected failure leaves the count alone, so the caller has nothing to unprepare.
	if (clk->fail_prepare_n > 0) {
		clk->fail_prepare_n--;
		return clk->fail_prepare;
	}
	clk->prepare++;
	return 0;
}
EXPORT_SYMBOL(clk_prepare);

void clk_unprepare(struct clk *clk)
{
	if (IS_ERR_OR_NULL(clk))
		return;
	might_sleep();
	std::lock_guard<std::mutex> g(clk_lock);
	if (WARN(clk->prepare == 0, "%s already unprepared\n", clk->name.c_str()))
		return;
	// This only warns: with prepare 1 and enable 2 the clock ends at prepare 0, still counted as
	// enabled.
	WARN(clk->prepare == 1 && clk->enable, "Unpreparing enabled %s\n", clk->name.c_str());
	clk->prepare--;
}
EXPORT_SYMBOL(clk_unprepare);

int clk_enable(struct clk *clk)
{
	if (!clk)
		return 0;
	std::lock_guard<std::mutex> g(clk_lock);
	// Checked before the prepare count, so an armed failure is returned even for an unprepared
	// clock, without the warning.
	if (clk->fail_enable_n > 0) {
		clk->fail_enable_n--;
		return clk->fail_enable;
	}
	if (WARN(clk->prepare == 0, "Enabling unprepared %s\n", clk->name.c_str()))
		return -ESHUTDOWN;
	clk->enable++;
	return 0;
}
EXPORT_SYMBOL(clk_enable);

void clk_disable(struct clk *clk)
{
	if (IS_ERR_OR_NULL(clk))
		return;
	std::lock_guard<std::mutex> g(clk_lock);
	if (WARN(clk->enable == 0, "%s already disabled\n", clk->name.c_str()))
		return;
	clk->enable--;
}
EXPORT_SYMBOL(clk_disable);

unsigned long clk_get_rate(struct clk *clk)
{
	return clk ? 100000000UL : 0;
}
EXPORT_SYMBOL(clk_get_rate);

bool __clk_is_enabled(struct clk *clk)
{
	if (!clk)
		return false;
	std::lock_guard<std::mutex> g(clk_lock);
	return clk->enable > 0;
}
EXPORT_SYMBOL(__clk_is_enabled);

namespace sim {

struct clk *clk_lookup(struct device_node *np, const char *id)
{
	return lookup(np, id);
}

clk_counts clk_state(struct clk *clk)
{
	if (!clk)
		return {};
	std::lock_guard<std::mutex> g(clk_lock);
	return {clk->prepare, clk->enable, clk->gets};
}

bool clk_is_enabled(struct clk *clk)
{
	return __clk_is_enabled(clk);
}

// An op other than "prepare" arms clk_enable. With n = 2 the next two calls return err and the
// third runs normally; a new call replaces what was armed for that op.
void clk_fail_next(struct clk *clk, const std::string &op, int err, int n)
{
	std::lock_guard<std::mutex> g(clk_lock);
	if (op == "prepare") {
		clk->fail_prepare = err;
		clk->fail_prepare_n = n;
	} else {
		clk->fail_enable = err;
		clk->fail_enable_n = n;
	}
}

} // namespace sim
