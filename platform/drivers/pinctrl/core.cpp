// SPDX-License-Identifier: GPL-2.0
/*
 * The pin-control core (drivers/pinctrl/core.c, devicetree.c, the consumer
 * side): one handle per device, shared by later gets and freed on the last
 * put; states from "pinctrl-N" and "pinctrl-names" (a missing name is the
 * state's number); configurations under a controller that has not
 * registered defer the get. Selecting a state applies each configuration:
 * every pin named in its "pins" takes its "function".
 *
 * Lock order: pinctrl_lock (handles, controllers and pin functions) is a
 * leaf; nothing of a driver runs under it.
 */
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>
#include <linux/device.h>
#include <linux/export.h>
#include <linux/of.h>
#include <linux/pinctrl/consumer.h>
#include <linux/printk.h>
#include <sim/pinctrl.h>
#include "pinctrl.h"

// Turns the pin states described in a device's node into handles and records the function each pin
// was last given. pinctrl_bind_pins() shows the usual path: get a handle, look up a state by name,
// select it. pinctrl_get() builds a handle if the device has none, and needs the parent of each
// configuration node registered as a controller beforehand. The functions in namespace sim read
// back the handles and pin functions.
struct pinctrl_state {
	std::string name;
	std::vector<struct device_node *> configs;
};

// Owns its states and, through them, one reference on each configuration node; current just points
// at one of the states. users starts at 1 for the get that creates the handle.
struct pinctrl {
	struct device *dev;
	std::vector<struct pinctrl_state *> states;
	struct pinctrl_state *current = nullptr;
	int users = 1;
};

namespace {

std::mutex pinctrl_lock;
std::map<struct device *, struct pinctrl *> &handles()
{
	static auto *m = new std::map<struct device *, struct pinctrl *>;
	return *m;
}
std::set<struct device_node *> &controllers()
{
	static auto *s = new std::set<struct device_node *>;
	return *s;
}
// Shared by all devices, so the latest selection that names a pin wins, and entries outlive the
// handle that made them.
std::map<std::string, std::string> &pin_functions()
{
	static auto *m = new std::map<std::string, std::string>;
	return *m;
}

// Also unwinds a half-built handle, so create_pinctrl_locked() must add each state to p->states
// before an error return can follow.
void free_pinctrl(struct pinctrl *p)
{
	for (auto *s : p->states) {
		for (auto *np : s->configs)
			of_node_put(np);
		delete s;
	}
	delete p;
}

/* pinctrl_dt_to_map(): the states of the node; -ENODEV without "pinctrl-0". */
struct pinctrl *create_pinctrl_locked(struct device *dev)
{
	struct device_node *np = dev->of_node;
	if (!np)
		return (struct pinctrl *)ERR_PTR(-ENODEV);
	auto *p = new struct pinctrl();
	p->dev = dev;
	// Numbering has to be gapless: with pinctrl-0 and pinctrl-2 present, just the first becomes a
	// state.
	for (int state = 0; state < 32; state++) {
		char prop[16];
		snprintf(prop, sizeof(prop), "pinctrl-%d", state);
		if (!of_find_property(np, prop, NULL)) {
			if (state == 0) {
				free_pinctrl(p);
				return (struct pinctrl *)ERR_PTR(-ENODEV);
			}
			break;
		}
		auto *s = new struct pinctrl_state();
		const char *name;
		s->name = of_property_read_string_index(np, "pinctrl-names", state, &name) ? std::to_string(state)
											   : std::string(name);
		p->states.push_back(s);
		int n = of_count_phandle_with_args(np, prop, NULL);
		for (int i = 0; i < n && i < 64; i++) {
			struct device_node *cfg = of_parse_phandle(np, prop, i);
			if (!cfg) {
				dev_err(dev, "prop %s index %i invalid phandle\n", prop, i);
				free_pinctrl(p);
				return (struct pinctrl *)ERR_PTR(-EINVAL);
			}
			struct device_node *ctl = of_get_parent(cfg);
			bool ready = controllers().count(ctl) != 0;
			of_node_put(ctl);
			if (!ready) {
				// cfg is not in s->configs yet, so free_pinctrl() would miss its reference.
				of_node_put(cfg);
				free_pinctrl(p);
				return (struct pinctrl *)ERR_PTR(-EPROBE_DEFER);
			}
			s->configs.push_back(cfg);
		}
	}
	return p;
}

void devm_pinctrl_release(struct device *dev, void *res)
{
	pinctrl_put(*(struct pinctrl **)res);
}

int devm_pinctrl_match(struct device *dev, void *res, void *data)
{
	return *(struct pinctrl **)res == data;
}

} // namespace

struct pinctrl *pinctrl_get(struct device *dev)
{
	if (!dev)
		return (struct pinctrl *)ERR_PTR(-EINVAL);
	// Held over lookup and creation, so two gets for one device can't build two handles. A failed
	// creation is not stored, which lets a get that returned -EPROBE_DEFER be tried again.
	std::lock_guard<std::mutex> g(pinctrl_lock);
	auto it = handles().find(dev);
	if (it != handles().end()) {
		it->second->users++;
		return it->second;
	}
	struct pinctrl *p = create_pinctrl_locked(dev);
	if (!IS_ERR(p))
		handles()[dev] = p;
	return p;
}
EXPORT_SYMBOL_GPL(pinctrl_get);

void pinctrl_put(struct pinctrl *p)
{
	if (IS_ERR_OR_NULL(p))
		return;
	std::lock_guard<std::mutex> g(pinctrl_lock);
	if (--p->users > 0)
		return;
	handles().erase(p->dev);
	free_pinctrl(p);
}
EXPORT_SYMBOL_GPL(pinctrl_put);

struct pinctrl *devm_pinctrl_get(struct device *dev)
{
	// Allocated before the get, so that running out of memory here leaves no user count to undo.
	auto *ptr = (struct pinctrl **)devres_alloc(devm_pinctrl_release, sizeof(struct pinctrl *), GFP_KERNEL);
	if (!ptr)
		return (struct pinctrl *)ERR_PTR(-ENOMEM);
	struct pinctrl *p = pinctrl_get(dev);
	if (IS_ERR(p)) {
		devres_free(ptr);
		return p;
	}
	*ptr = p;
	devres_add(dev, ptr);
	return p;
}
EXPORT_SYMBOL_GPL(devm_pinctrl_get);

// The devres callback calls pinctrl_put(), so pinctrl_lock must not be held here. Warns if the
// device has no managed entry for p.
void devm_pinctrl_put(struct pinctrl *p)
{
	WARN_ON(devres_release(p->dev, devm_pinctrl_release, devm_pinctrl_match, p));
}
EXPORT_SYMBOL_GPL(devm_pinctrl_put);

// Returns an error pointer, not NULL, on a miss; with duplicate names the first state wins.
struct pinctrl_state *pinctrl_lookup_state(struct pinctrl *p, const char *name)
{
	for (auto *s : p->states)
		if (s->name == name)
			return s;
	dev_dbg(p->dev, "using pinctrl dummy state (%s)\n", name);
	return (struct pinctrl_state *)ERR_PTR(-ENODEV);
}
EXPORT_SYMBOL_GPL(pinctrl_lookup_state);

// Selecting the current state again does nothing. Pins that the new state doesn't name keep the
// function they had.
int pinctrl_select_state(struct pinctrl *p, struct pinctrl_state *state)
{
	std::lock_guard<std::mutex> g(pinctrl_lock);
	if (p->current == state)
		return 0;
	for (auto *cfg : state->configs) {
		// Stays empty if the property is missing, and the pins are then recorded with an empty
		// function.
		const char *function = "";
		of_property_read_string(cfg, "function", &function);
		int n = of_property_count_strings(cfg, "pins");
		for (int i = 0; i < n && i < 256; i++) {
			const char *pin;
			if (!of_property_read_string_index(cfg, "pins", i, &pin))
				pin_functions()[pin] = function;
		}
	}
	p->current = state;
	return 0;
}
EXPORT_SYMBOL_GPL(pinctrl_select_state);

int pinctrl_bind_pins(struct device *dev)
{
	if (!dev->of_node || !of_find_property(dev->of_node, "pinctrl-0", NULL))
		return 0;
	struct pinctrl *p = devm_pinctrl_get(dev);
	int ret;
	if (IS_ERR(p)) {
		dev_dbg(dev, "no pinctrl handle\n");
		ret = (int)PTR_ERR(p);
		goto out;
	}
	{
		// The braces end the scope of s before the label, as C++ forbids a goto past an
		// initialised variable still in scope.
		struct pinctrl_state *s = pinctrl_lookup_state(p, PINCTRL_STATE_INIT);
		if (IS_ERR(s))
			s = pinctrl_lookup_state(p, PINCTRL_STATE_DEFAULT);
		if (IS_ERR(s)) {
			dev_dbg(dev, "no default pinctrl state\n");
			devm_pinctrl_put(p);
			return 0;
		}
		ret = pinctrl_select_state(p, s);
		if (ret) {
			dev_dbg(dev, "failed to activate initial pinctrl state\n");
			devm_pinctrl_put(p);
		}
	}
out:
	// Other errors end as success: -ENOMEM from the get, for instance, still lets the probe go on.
	if (ret == -EPROBE_DEFER || ret == -EINVAL)
		return ret;
	return 0;
}

void pinctrl_register_controller(struct device_node *np)
{
	std::lock_guard<std::mutex> g(pinctrl_lock);
	controllers().insert(np);
}

// Handles that exist stay usable; a get that has to build a new one defers again.
void pinctrl_unregister_controller(struct device_node *np)
{
	std::lock_guard<std::mutex> g(pinctrl_lock);
	controllers().erase(np);
}

namespace sim {

// Empty both for a pin no state has set and for one set without a function.
std::string pinctrl_pin_function(const std::string &pin)
{
	std::lock_guard<std::mutex> g(pinctrl_lock);
	auto it = pin_functions().find(pin);
	return it == pin_functions().end() ? "" : it->second;
}

std::string pinctrl_current_state(struct device *dev)
{
	std::lock_guard<std::mutex> g(pinctrl_lock);
	auto it = handles().find(dev);
	return it == handles().end() || !it->second->current ? "" : it->second->current->name;
}

int pinctrl_users(struct device *dev)
{
	std::lock_guard<std::mutex> g(pinctrl_lock);
	auto it = handles().find(dev);
	return it == handles().end() ? 0 : it->second->users;
}

} // namespace sim
