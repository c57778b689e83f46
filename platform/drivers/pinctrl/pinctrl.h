/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* Private to the pin-control stand-in and the driver core. */

struct device;
struct device_node;

/* The default (or init) state before probe; only -EPROBE_DEFER and -EINVAL stop the probe. */
int pinctrl_bind_pins(struct device *dev);
/* A pin controller's node: configurations below it may now be selected. */
void pinctrl_register_controller(struct device_node *np);
void pinctrl_unregister_controller(struct device_node *np);
