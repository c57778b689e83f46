/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The common clock consumer API: clocks named by the device node's
 * "clock-names" (one clock object per node and name, shared by every
 * getter), prepare and enable counts with the kernel's warnings on
 * unbalanced calls, and the devres forms. A name the node does not list
 * gives -ENOENT.
 */
#include <linux/types.h>
#include <linux/err.h>

struct device;
struct clk;

struct clk *clk_get(struct device *dev, const char *id);
struct clk *devm_clk_get(struct device *dev, const char *id);
void clk_put(struct clk *clk);
void devm_clk_put(struct device *dev, struct clk *clk);

int clk_prepare(struct clk *clk);
void clk_unprepare(struct clk *clk);
/* -ESHUTDOWN (with a warning) when the clock is not prepared. */
int clk_enable(struct clk *clk);
void clk_disable(struct clk *clk);
unsigned long clk_get_rate(struct clk *clk);
bool __clk_is_enabled(struct clk *clk);

static inline int clk_prepare_enable(struct clk *clk)
{
	int ret = clk_prepare(clk);
	if (ret)
		return ret;
	ret = clk_enable(clk);
	if (ret)
		clk_unprepare(clk);
	return ret;
}

static inline void clk_disable_unprepare(struct clk *clk)
{
	clk_disable(clk);
	clk_unprepare(clk);
}
