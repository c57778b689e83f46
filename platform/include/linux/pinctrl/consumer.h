/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Pin-control consumers: one handle per device (later gets share it), made
 * from the device node's "pinctrl-N" phandle lists and "pinctrl-names".
 * A node without "pinctrl-0" gives -ENODEV; a configuration whose pin
 * controller has not registered yet gives -EPROBE_DEFER. The driver core
 * selects the "default" state before a driver's probe, as 5.4's
 * pinctrl_bind_pins does.
 */
#include <linux/err.h>
#include <linux/types.h>

struct device;
struct pinctrl;
struct pinctrl_state;

#define PINCTRL_STATE_DEFAULT "default"
#define PINCTRL_STATE_INIT "init"
#define PINCTRL_STATE_IDLE "idle"
#define PINCTRL_STATE_SLEEP "sleep"

struct pinctrl *pinctrl_get(struct device *dev);
void pinctrl_put(struct pinctrl *p);
struct pinctrl *devm_pinctrl_get(struct device *dev);
void devm_pinctrl_put(struct pinctrl *p);
struct pinctrl_state *pinctrl_lookup_state(struct pinctrl *p, const char *name);
int pinctrl_select_state(struct pinctrl *p, struct pinctrl_state *s);

static inline struct pinctrl *devm_pinctrl_get_select(struct device *dev, const char *name)
{
	struct pinctrl *p = devm_pinctrl_get(dev);
	if (IS_ERR(p))
		return p;
	struct pinctrl_state *s = pinctrl_lookup_state(p, name);
	if (IS_ERR(s)) {
		devm_pinctrl_put(p);
		return (struct pinctrl *)ERR_CAST(s);
	}
	int ret = pinctrl_select_state(p, s);
	if (ret < 0) {
		devm_pinctrl_put(p);
		return (struct pinctrl *)ERR_PTR(ret);
	}
	return p;
}
static inline struct pinctrl *devm_pinctrl_get_select_default(struct device *dev)
{
	return devm_pinctrl_get_select(dev, PINCTRL_STATE_DEFAULT);
}
