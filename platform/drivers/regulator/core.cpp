// SPDX-License-Identifier: GPL-2.0
/*
 * The regulator core (drivers/regulator/core.c and of_regulator.c, the parts
 * consumers and providers call): providers register a description with
 * constraints read from their node; consumers get a handle by supply name
 * ("<id>-supply" phandle, then the regulator's name, then the dummy
 * regulator), ask for voltage windows (a repeated window is a no-op, a fixed
 * regulator accepts a window holding its voltage and refuses others with
 * -EPERM, windows are clamped to the constraints and intersected with the
 * other consumers' windows, then mapped to the lowest selector inside), and
 * count enables.
 *
 * Lock order: regulator_list_mutex (the registry) -> rdev->lock (a
 * regulator's consumers, use count and voltage state) -> requests_lock. Provider operations
 * run under rdev->lock, as the kernel's regulator_lock() holds them.
 */
#include <algorithm>
#include <list>
#include <mutex>
#include <string>
#include <vector>
#include <linux/device.h>
#include <linux/export.h>
#include <linux/init.h>
#include <linux/of.h>
#include <linux/printk.h>
#include <linux/regulator/consumer.h>
#include <linux/regulator/driver.h>
#include <linux/slab.h>
#include <sim/regulator.h>

// Keeps a list of registered regulators and hands out consumer handles that point back at them.
// regulator_register builds a regulator_dev and publishes it in the registry; _regulator_get looks
// it up there and links a new handle into its consumers list. Voltage requests pass from the
// handle through set_voltage_locked, which merges the consumers' windows, to do_set_voltage_locked
// and the provider's selector operations. Enables are counted per handle and per regulator, so the
// provider is called for the first and last user. The sim functions read this state by name,
// inject failures and return the recorded requests.
struct regulator_dev {
	const struct regulator_desc *desc;
	struct regulation_constraints constraints; /* immutable after register */
	std::string name;                           /* constraints.name points here */
	struct device dev;
	void *reg_data;
	struct device_node *of_node;
	std::mutex lock;
	int use_count = 0;                          /* rdev->lock */
	std::list<struct regulator *> consumers;    /* rdev->lock */
	int fail_err = 0, fail_n = 0;               /* rdev->lock */
};

// One consumer's handle. The window is kept as asked, before clamping, because set_voltage_locked
// compares new requests with it and intersects it with the other handles' windows.
struct regulator {
	struct regulator_dev *rdev;
	struct device *dev;
	std::string supply_name;
	int min_uV = 0, max_uV = 0; /* rdev->lock; both 0: no window asked */
	int enable_count = 0;       /* rdev->lock */
};

#define rdev_err(rdev, fmt, ...) pr_err("%s: " fmt, (rdev)->name.c_str(), ##__VA_ARGS__)
#define rdev_info(rdev, fmt, ...) pr_info("%s: " fmt, (rdev)->name.c_str(), ##__VA_ARGS__)

namespace {

std::mutex regulator_list_mutex;
std::mutex requests_lock; /* a leaf: the request record */
// Built on first use and never destroyed, so it works whatever the order of static construction
// and teardown. Guarded by regulator_list_mutex.
std::vector<struct regulator_dev *> &registry()
{
	static auto *v = new std::vector<struct regulator_dev *>;
	return *v;
}
std::vector<sim::regulator_request> &requests()
{
	static auto *v = new std::vector<sim::regulator_request>;
	return *v;
}
int next_id;
struct regulator_dev *dummy_rdev;

struct device_class regulator_class = {.name = "regulator"};

// Runs when the last device reference is dropped. Handles hold references too, so a regulator_dev
// can outlive regulator_unregister.
void regulator_dev_release(struct device *dev)
{
	delete (struct regulator_dev *)dev_get_drvdata(dev);
}

bool ops_is_valid(struct regulator_dev *rdev, unsigned ops)
{
	return (rdev->constraints.valid_ops_mask & ops) != 0;
}

// Properties present in the node overwrite the provider's init data; absent ones leave it alone.
// Mask bits are added, not cleared.
void of_get_constraints(struct regulator_dev *rdev, struct device_node *np)
{
	struct regulation_constraints *c = &rdev->constraints;
	const char *name;
	u32 v;
	if (np && !of_property_read_string(np, "regulator-name", &name))
		rdev->name = name;
	if (np && !of_property_read_u32(np, "regulator-min-microvolt", &v))
		c->min_uV = (int)v;
	if (np && !of_property_read_u32(np, "regulator-max-microvolt", &v))
		c->max_uV = (int)v;
	if (np && !of_property_read_u32(np, "regulator-min-microamp", &v))
		c->min_uA = (int)v;
	if (np && !of_property_read_u32(np, "regulator-max-microamp", &v))
		c->max_uA = (int)v;
	if (np && !of_property_read_u32(np, "regulator-initial-mode", &v))
		c->initial_mode = v;
	// Equal limits mean a fixed supply: 1800000 in both adds no voltage bit, 800000 and 1100000
	// do. Both limits must be read by now.
	if (c->min_uV != c->max_uV)
		c->valid_ops_mask |= REGULATOR_CHANGE_VOLTAGE;
	if (np && of_property_read_bool(np, "regulator-always-on"))
		c->always_on = 1;
	if (np && of_property_read_bool(np, "regulator-boot-on"))
		c->boot_on = 1;
	c->valid_ops_mask |= REGULATOR_CHANGE_STATUS;
}

// Caller holds rdev->lock. Selector operations win over the fixed voltage; with neither, as for
// the dummy, the result is -EINVAL.
int get_voltage_locked(struct regulator_dev *rdev)
{
	const struct regulator_ops *ops = rdev->desc->ops;
	if (ops && ops->get_voltage_sel && ops->list_voltage) {
		int sel = ops->get_voltage_sel(rdev);
		return sel < 0 ? sel : ops->list_voltage(rdev, (unsigned)sel);
	}
	if (rdev->desc->fixed_uV && rdev->desc->n_voltages == 1)
		return (int)rdev->desc->fixed_uV;
	return -EINVAL;
}

// Caller holds rdev->lock and has checked list_voltage and set_voltage_sel, which are called here
// without a test.
int do_set_voltage_locked(struct regulator_dev *rdev, int min_uV, int max_uV)
{
	const struct regulator_ops *ops = rdev->desc->ops;
	if (rdev->fail_n > 0) {
		rdev->fail_n--;
		return rdev->fail_err;
	}
	int sel = ops->map_voltage ? ops->map_voltage(rdev, min_uV, max_uV)
				   : regulator_map_voltage_linear(rdev, min_uV, max_uV);
	if (sel < 0)
		return sel;
	// A provider's own map_voltage may pick a selector outside the window, so its voltage is
	// checked before the selector is written.
	int best = ops->list_voltage(rdev, (unsigned)sel);
	if (best < min_uV || best > max_uV)
		return -EINVAL;
	return ops->set_voltage_sel(rdev, (unsigned)sel);
}

/* The window asked of rdev after regulator's new one: clamped and intersected. */
int set_voltage_locked(struct regulator *regulator, int min_uV, int max_uV)
{
	// With constraints of 800000-1100000 and another consumer at 900000-1000000, a request for
	// 950000-1200000 is clamped to 950000-1100000, then narrowed to 950000-1000000, which the
	// provider is asked to map.
	struct regulator_dev *rdev = regulator->rdev;
	const struct regulator_ops *ops = rdev->desc->ops;

	// A failed request restores the old window below, so asking again is a real retry and does not
	// stop here.
	if (regulator->min_uV == min_uV && regulator->max_uV == max_uV)
		return 0;
	// Accepting a window that holds the present voltage comes before the operations check, because
	// a fixed regulator may have no selector operations at all.
	if (!ops_is_valid(rdev, REGULATOR_CHANGE_VOLTAGE)) {
		int cur = get_voltage_locked(rdev);
		if (min_uV <= cur && cur <= max_uV) {
			regulator->min_uV = min_uV;
			regulator->max_uV = max_uV;
			return 0;
		}
	}
	// Tested before permission, so a fixed regulator without these operations refuses a window
	// with -EINVAL, and one that has them with -EPERM.
	if (!ops || !ops->set_voltage_sel || !ops->list_voltage)
		return -EINVAL;
	if (!ops_is_valid(rdev, REGULATOR_CHANGE_VOLTAGE)) {
		rdev_err(rdev, "voltage operation not allowed\n");
		return -EPERM;
	}
	int lo = std::max(min_uV, rdev->constraints.min_uV);
	int hi = std::min(max_uV, rdev->constraints.max_uV);
	if (lo > hi) {
		rdev_err(rdev, "unsupportable voltage range: %d-%duV\n", lo, hi);
		return -EINVAL;
	}
	// Stored before the loop, since the loop also visits this handle and would otherwise intersect
	// with its old window.
	int old_min = regulator->min_uV, old_max = regulator->max_uV;
	regulator->min_uV = min_uV;
	regulator->max_uV = max_uV;
	for (struct regulator *r : rdev->consumers) {
		// Handles that have not asked for a voltage must be left out: their max_uV of 0 would pull
		// hi down to 0.
		if (!r->min_uV && !r->max_uV)
			continue;
		lo = std::max(lo, r->min_uV);
		hi = std::min(hi, r->max_uV);
	}
	int ret;
	if (lo > hi) {
		rdev_err(rdev, "Restricting voltage, %u-%uuV\n", lo, hi);
		ret = -EINVAL;
	} else {
		ret = do_set_voltage_locked(rdev, lo, hi);
	}
	requests_lock.lock();
	// Records the window as asked, with the final result. Repeated windows, fixed-voltage answers
	// and ranges outside the constraints return earlier and leave no record.
	requests().push_back({rdev->name, min_uV, max_uV, ret});
	requests_lock.unlock();
	if (ret) {
		regulator->min_uV = old_min;
		regulator->max_uV = old_max;
	}
	return ret;
}

struct regulator_dev *lookup_by_node(struct device_node *np)
{
	for (struct regulator_dev *r : registry())
		if (r->of_node == np)
			return r;
	return NULL;
}

// Caller holds regulator_list_mutex. Matches the regulator's name or the descriptor's; the dummy
// is skipped, so it can't be found by name.
struct regulator_dev *lookup_by_name(const char *name)
{
	for (struct regulator_dev *r : registry())
		if (r != dummy_rdev && (r->name == name || (r->desc->name && !strcmp(r->desc->name, name))))
			return r;
	return NULL;
}

/* 5.4's regulator_dev_lookup: the supply phandle, then the name; -ENODEV when neither. */
struct regulator_dev *dev_lookup_locked(struct device *dev, const char *supply)
{
	if (dev && dev->of_node) {
		char prop[64];
		snprintf(prop, sizeof(prop), "%s-supply", supply);
		struct device_node *np = of_parse_phandle(dev->of_node, prop, 0);
		// A phandle settles the lookup. If its regulator is not registered yet, -EPROBE_DEFER lets
		// the consumer retry later, and the name is not tried.
		if (np) {
			struct regulator_dev *r = lookup_by_node(np);
			of_node_put(np);
			return r ? r : (struct regulator_dev *)ERR_PTR(-EPROBE_DEFER);
		}
	}
	struct regulator_dev *r = lookup_by_name(supply);
	return r ? r : (struct regulator_dev *)ERR_PTR(-ENODEV);
}

struct regulator *create_regulator(struct regulator_dev *rdev, struct device *dev, const char *supply)
{
	auto *regulator = new struct regulator();
	regulator->rdev = rdev;
	regulator->dev = dev;
	regulator->supply_name = supply;
	get_device(&rdev->dev);
	rdev->lock.lock();
	rdev->consumers.push_back(regulator);
	rdev->lock.unlock();
	return regulator;
}

struct regulator *_regulator_get(struct device *dev, const char *id, bool optional)
{
	if (!id) {
		pr_err("get() with no identifier\n");
		return (struct regulator *)ERR_PTR(-EINVAL);
	}
	// Held across lookup and create_regulator, so regulator_unregister can't remove the entry
	// before the handle has its reference.
	std::lock_guard<std::mutex> g(regulator_list_mutex);
	struct regulator_dev *rdev = dev_lookup_locked(dev, id);
	if (IS_ERR(rdev)) {
		int ret = (int)PTR_ERR(rdev);
		// -EPROBE_DEFER goes back to the caller; otherwise a supply whose provider registers later
		// would be tied to the dummy.
		if (ret != -ENODEV || optional || !dummy_rdev)
			return (struct regulator *)ERR_PTR(ret);
		dev_warn(dev, "supply %s not found, using dummy regulator\n", id);
		rdev = dummy_rdev;
	}
	return create_regulator(rdev, dev, id);
}

void devm_regulator_release(struct device *dev, void *res)
{
	regulator_put(*(struct regulator **)res);
}

int devm_regulator_match(struct device *dev, void *res, void *data)
{
	return *(struct regulator **)res == data;
}

void devm_rdev_release(struct device *dev, void *res)
{
	regulator_unregister(*(struct regulator_dev **)res);
}

const struct regulator_ops dummy_ops = {};
const struct regulator_desc dummy_desc = {.name = "regulator-dummy", .ops = &dummy_ops, .owner = NULL};

int __init regulator_init(void)
{
	int ret = class_register(&regulator_class);
	if (ret)
		return ret;
	struct regulator_config cfg = {};
	struct regulator_dev *r = regulator_register(&dummy_desc, &cfg);
	if (IS_ERR(r))
		return (int)PTR_ERR(r);
	dummy_rdev = r;
	return 0;
}
core_initcall(regulator_init);

} // namespace

// Sets the regulator up before it enters the registry, so consumers can't find it half built. The
// descriptor is kept by pointer and must outlive it.
struct regulator_dev *regulator_register(const struct regulator_desc *desc, const struct regulator_config *config)
{
	if (!desc || !config || !desc->name || !desc->ops)
		return (struct regulator_dev *)ERR_PTR(-EINVAL);
	auto *rdev = new struct regulator_dev();
	rdev->desc = desc;
	rdev->name = desc->name;
	rdev->reg_data = config->driver_data;
	rdev->of_node = of_node_get(config->of_node);
	if (config->init_data)
		rdev->constraints = config->init_data->constraints;
	of_get_constraints(rdev, rdev->of_node);
	// Set after of_get_constraints, which may replace rdev->name and so move the string's buffer.
	rdev->constraints.name = rdev->name.c_str();
	device_initialize(&rdev->dev);
	rdev->dev.cls = &regulator_class;
	rdev->dev.parent = config->dev;
	rdev->dev.of_node = rdev->of_node;
	rdev->dev.release = regulator_dev_release;
	dev_set_drvdata(&rdev->dev, rdev);
	{
		std::lock_guard<std::mutex> g(regulator_list_mutex);
		dev_set_name(&rdev->dev, "regulator.%d", next_id++);
	}
	int ret = device_add(&rdev->dev);
	if (ret) {
		of_node_put(rdev->of_node);
		// After device_initialize the reference count owns the memory: this put runs
		// regulator_dev_release, which deletes rdev, so the node is put first.
		put_device(&rdev->dev);
		return (struct regulator_dev *)ERR_PTR(ret);
	}
	if ((rdev->constraints.always_on || rdev->constraints.boot_on) && desc->ops->enable) {
		desc->ops->enable(rdev);
		// An always-on regulator counts itself as a user, so one consumer takes the count from 1
		// to 2 and back. A boot-on one stays at 0, so the first regulator_enable calls the
		// operation again.
		if (rdev->constraints.always_on)
			rdev->use_count = 1;
	}
	std::lock_guard<std::mutex> g(regulator_list_mutex);
	registry().push_back(rdev);
	return rdev;
}
EXPORT_SYMBOL_GPL(regulator_register);

void regulator_unregister(struct regulator_dev *rdev)
{
	if (IS_ERR_OR_NULL(rdev))
		return;
	{
		// Taken out of the registry first, so no new handle can be created. Remaining consumers
		// cause just a warning; their references keep the memory until they are put.
		std::lock_guard<std::mutex> g(regulator_list_mutex);
		auto &v = registry();
		v.erase(std::remove(v.begin(), v.end(), rdev), v.end());
	}
	rdev->lock.lock();
	WARN(!rdev->consumers.empty(), "%s: unregistered with %zu consumers\n", rdev->name.c_str(),
	     rdev->consumers.size());
	rdev->lock.unlock();
	of_node_put(rdev->of_node);
	device_unregister(&rdev->dev);
}
EXPORT_SYMBOL_GPL(regulator_unregister);

struct regulator_dev *devm_regulator_register(struct device *dev, const struct regulator_desc *desc,
					      const struct regulator_config *config)
{
	auto *ptr = (struct regulator_dev **)devres_alloc(devm_rdev_release, sizeof(struct regulator_dev *), GFP_KERNEL);
	if (!ptr)
		return (struct regulator_dev *)ERR_PTR(-ENOMEM);
	struct regulator_dev *rdev = regulator_register(desc, config);
	if (IS_ERR(rdev)) {
		devres_free(ptr);
		return rdev;
	}
	*ptr = rdev;
	devres_add(dev, ptr);
	return rdev;
}
EXPORT_SYMBOL_GPL(devm_regulator_register);

void *rdev_get_drvdata(struct regulator_dev *rdev)
{
	return rdev->reg_data;
}
EXPORT_SYMBOL_GPL(rdev_get_drvdata);

struct device *rdev_get_dev(struct regulator_dev *rdev)
{
	return &rdev->dev;
}
EXPORT_SYMBOL_GPL(rdev_get_dev);

const char *rdev_get_name(struct regulator_dev *rdev)
{
	return rdev->name.c_str();
}
EXPORT_SYMBOL_GPL(rdev_get_name);

int rdev_get_id(struct regulator_dev *rdev)
{
	return rdev->desc->id;
}
EXPORT_SYMBOL_GPL(rdev_get_id);

// With min_uV 800000 and uV_step 6250, selector 17 gives 800000 + 17 * 6250 = 906250. Selectors
// from n_voltages up are refused.
int regulator_list_voltage_linear(struct regulator_dev *rdev, unsigned int selector)
{
	if (selector >= rdev->desc->n_voltages)
		return -EINVAL;
	return (int)(rdev->desc->min_uV + rdev->desc->uV_step * selector);
}
EXPORT_SYMBOL_GPL(regulator_list_voltage_linear);

// Rounds the lower end up to a step, then checks the upper end. With min_uV 800000 and step 6250,
// 903000-950000 gives 103000 / 6250 rounded up, selector 17 or 906250; 901000-902000 also gives 17
// but fails, since 906250 is above 902000.
int regulator_map_voltage_linear(struct regulator_dev *rdev, int min_uV, int max_uV)
{
	const struct regulator_desc *d = rdev->desc;
	if (d->n_voltages == 1 && d->uV_step == 0)
		return min_uV <= (int)d->min_uV && (int)d->min_uV <= max_uV ? 0 : -EINVAL;
	if (!d->uV_step)
		return -EINVAL;
	// Raising the lower end to the table's start keeps the unsigned difference below from
	// wrapping; such a window maps to selector 0.
	if (min_uV < (int)d->min_uV)
		min_uV = (int)d->min_uV;
	int sel = (int)DIV_ROUND_UP((unsigned)(min_uV - (int)d->min_uV), d->uV_step);
	if (sel < 0 || (unsigned)sel >= d->n_voltages)
		return -EINVAL;
	int v = regulator_list_voltage_linear(rdev, (unsigned)sel);
	return v > max_uV ? -EINVAL : sel;
}
EXPORT_SYMBOL_GPL(regulator_map_voltage_linear);

struct regulator *regulator_get(struct device *dev, const char *id)
{
	return _regulator_get(dev, id, false);
}
EXPORT_SYMBOL_GPL(regulator_get);

struct regulator *regulator_get_optional(struct device *dev, const char *id)
{
	return _regulator_get(dev, id, true);
}
EXPORT_SYMBOL_GPL(regulator_get_optional);

struct regulator *devm_regulator_get(struct device *dev, const char *id)
{
	auto *ptr = (struct regulator **)devres_alloc(devm_regulator_release, sizeof(struct regulator *), GFP_KERNEL);
	if (!ptr)
		return (struct regulator *)ERR_PTR(-ENOMEM);
	struct regulator *r = regulator_get(dev, id);
	if (IS_ERR(r)) {
		devres_free(ptr);
		return r;
	}
	*ptr = r;
	devres_add(dev, ptr);
	return r;
}
EXPORT_SYMBOL_GPL(devm_regulator_get);

void regulator_put(struct regulator *regulator)
{
	if (IS_ERR_OR_NULL(regulator))
		return;
	might_sleep();
	struct regulator_dev *rdev = regulator->rdev;
	rdev->lock.lock();
	WARN_ON(regulator->enable_count);
	rdev->consumers.remove(regulator);
	rdev->lock.unlock();
	delete regulator;
	// Comes last, because dropping the reference may free rdev along with its lock.
	put_device(&rdev->dev);
}
EXPORT_SYMBOL_GPL(regulator_put);

void devm_regulator_put(struct regulator *regulator)
{
	// Runs regulator_put through the resource's release and removes the resource, so the handle
	// isn't put again on detach. A handle from plain regulator_get is not found and warns.
	int rc = devres_release(regulator->dev, devm_regulator_release, devm_regulator_match, regulator);
	if (rc != 0)
		WARN_ON(rc);
}
EXPORT_SYMBOL_GPL(devm_regulator_put);

int regulator_enable(struct regulator *regulator)
{
	struct regulator_dev *rdev = regulator->rdev;
	int ret = 0;
	rdev->lock.lock();
	// The provider is called for the first user; later ones just raise both counts. A failed
	// enable changes neither count, so it needs no disable.
	if (rdev->use_count == 0 && rdev->desc->ops->enable)
		ret = rdev->desc->ops->enable(rdev);
	if (!ret) {
		rdev->use_count++;
		regulator->enable_count++;
	}
	rdev->lock.unlock();
	return ret;
}
EXPORT_SYMBOL_GPL(regulator_enable);

int regulator_disable(struct regulator *regulator)
{
	struct regulator_dev *rdev = regulator->rdev;
	int ret = 0;
	rdev->lock.lock();
	if (WARN(regulator->enable_count <= 0, "unbalanced disables for %s\n", rdev->name.c_str())) {
		rdev->lock.unlock();
		return -EIO;
	}
	// The counts drop after the operation succeeds; on failure the regulator still counts as in
	// use.
	if (rdev->use_count == 1 && !rdev->constraints.always_on && rdev->desc->ops->disable)
		ret = rdev->desc->ops->disable(rdev);
	if (!ret) {
		rdev->use_count--;
		regulator->enable_count--;
	}
	rdev->lock.unlock();
	return ret;
}
EXPORT_SYMBOL_GPL(regulator_disable);

int regulator_is_enabled(struct regulator *regulator)
{
	struct regulator_dev *rdev = regulator->rdev;
	rdev->lock.lock();
	int ret = rdev->desc->ops->is_enabled ? rdev->desc->ops->is_enabled(rdev) : 1;
	rdev->lock.unlock();
	return ret;
}
EXPORT_SYMBOL_GPL(regulator_is_enabled);

int regulator_get_voltage(struct regulator *regulator)
{
	struct regulator_dev *rdev = regulator->rdev;
	rdev->lock.lock();
	int ret = get_voltage_locked(rdev);
	rdev->lock.unlock();
	return ret;
}
EXPORT_SYMBOL_GPL(regulator_get_voltage);

int regulator_set_voltage(struct regulator *regulator, int min_uV, int max_uV)
{
	struct regulator_dev *rdev = regulator->rdev;
	might_sleep();
	rdev->lock.lock();
	int ret = set_voltage_locked(regulator, min_uV, max_uV);
	rdev->lock.unlock();
	return ret;
}
EXPORT_SYMBOL_GPL(regulator_set_voltage);

namespace sim {

struct regulator_dev *regulator_find(const std::string &name)
{
	std::lock_guard<std::mutex> g(regulator_list_mutex);
	return lookup_by_name(name.c_str());
}

int regulator_voltage(const std::string &name)
{
	struct regulator_dev *rdev = regulator_find(name);
	if (!rdev)
		return -ENODEV;
	std::lock_guard<std::mutex> g(rdev->lock);
	return get_voltage_locked(rdev);
}

int regulator_consumer_count(const std::string &name)
{
	struct regulator_dev *rdev = regulator_find(name);
	if (!rdev)
		return -ENODEV;
	std::lock_guard<std::mutex> g(rdev->lock);
	return (int)rdev->consumers.size();
}

bool regulator_enabled(const std::string &name)
{
	struct regulator_dev *rdev = regulator_find(name);
	if (!rdev)
		return false;
	std::lock_guard<std::mutex> g(rdev->lock);
	// Falls back to the use count when the provider has no is_enabled, where regulator_is_enabled
	// reports 1, and treats an error as off.
	return rdev->desc->ops->is_enabled ? rdev->desc->ops->is_enabled(rdev) > 0 : rdev->use_count > 0;
}

void regulator_fail_next(const std::string &name, int err, int n)
{
	struct regulator_dev *rdev = regulator_find(name);
	if (!rdev)
		return;
	std::lock_guard<std::mutex> g(rdev->lock);
	// Replaces failures still pending. Requests that return before do_set_voltage_locked, such as
	// repeated windows, don't use one up.
	rdev->fail_err = err;
	rdev->fail_n = n;
}

std::vector<regulator_request> regulator_requests()
{
	std::lock_guard<std::mutex> g(requests_lock);
	return requests();
}

void regulator_requests_clear()
{
	std::lock_guard<std::mutex> g(requests_lock);
	requests().clear();
}

} // namespace sim

/*
 * The regulator class as the suspend path's dump walks it: every
 * registered regulator in registration order, with what the dump prints.
 * No supply tree here: every regulator is a root (supply NULL).
 */
int regulator_class_for_each(int (*fn)(struct regulator_dev *rdev, void *data), void *data)
{
	// The callback runs on a copy without regulator_list_mutex, so it may call functions that take
	// it. A nonzero return stops the walk.
	std::vector<struct regulator_dev *> snapshot;
	{
		std::lock_guard<std::mutex> g(regulator_list_mutex);
		snapshot = registry();
	}
	for (struct regulator_dev *rdev : snapshot) {
		int ret = fn(rdev, data);
		if (ret)
			return ret;
	}
	return 0;
}

struct regulator_dev *rdev_get_supply(struct regulator_dev *rdev)
{
	return NULL;
}

int rdev_get_use_count(struct regulator_dev *rdev)
{
	std::lock_guard<std::mutex> g(rdev->lock);
	return rdev->use_count;
}

const struct regulation_constraints *rdev_get_constraints(struct regulator_dev *rdev)
{
	// Needs no lock, as the constraints don't change after registration. The pointer is valid as
	// long as rdev is.
	return &rdev->constraints;
}

const struct regulator_desc *rdev_get_desc(struct regulator_dev *rdev)
{
	return rdev->desc;
}
