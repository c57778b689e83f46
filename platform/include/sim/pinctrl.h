/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Pin control seen from tests (never included by system code). The fake
 * pin controllers ("morvane,quarna-pinctrl") hold configuration child nodes
 * with "pins" (names) and "function"; selecting a state sets each pin's
 * function.
 */
#include <string>

struct device;

namespace sim {

/* The function last selected for the pin ("" when never configured). */
std::string pinctrl_pin_function(const std::string &pin);
/* The state last selected on the device's handle ("" when none). */
std::string pinctrl_current_state(struct device *dev);
/* Handles held on the device (0 once every get has been put). */
int pinctrl_users(struct device *dev);

} // namespace sim
