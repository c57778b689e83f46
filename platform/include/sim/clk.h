/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* Clocks seen from tests and board stand-ins (never included by system code). */
#include <string>

struct clk;
struct device_node;

namespace sim {

struct clk_counts {
	int prepare;
	int enable;
	int gets;  /* clk_get calls that returned it, minus clk_put */
};

/* The clock of np named id (NULL when the node lists no such name). */
struct clk *clk_lookup(struct device_node *np, const char *id);
clk_counts clk_state(struct clk *clk);
bool clk_is_enabled(struct clk *clk);
/* The next n clk_prepare (op "prepare") or clk_enable (op "enable") calls of clk fail with err. */
void clk_fail_next(struct clk *clk, const std::string &op, int err, int n = 1);

} // namespace sim
