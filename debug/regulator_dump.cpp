// SPDX-License-Identifier: GPL-2.0
/*
 * The regulators still enabled by consumers when the suspend path is past
 * its late phase: the supply tree from each root, one indented line per
 * regulator that is not always-on and is in use. A best-effort print.
 */
#include <linux/kernel.h>
#include <linux/printk.h>
#include <linux/regulator/driver.h>
#include <linux/regulator/machine.h>

namespace {

/* Supply trees are shallow; the bound keeps a corrupt loop from running away. */
constexpr int REGULATOR_DUMP_DEPTH = 8;

struct subtree_walk {
	struct regulator_dev *parent;
	int level;
};

int show_subtree(struct regulator_dev *rdev, void *data);

void regulator_show_subtree(struct regulator_dev *rdev, int level)
{
	const struct regulation_constraints *c = rdev_get_constraints(rdev);
	const struct regulator_desc *desc = rdev_get_desc(rdev);
	int use_count = rdev_get_use_count(rdev);

	if (!c->always_on && use_count) {
		const char *name = c->name ? c->name : (desc && desc->name ? desc->name : "");
		pr_info("%*s%-*s %3d %4d ", level * 3 + 1, "", 30 - level * 3, name, use_count, c->initial_mode);
		if (desc && desc->type == REGULATOR_VOLTAGE)
			pr_cont("%5dmV %5dmV\n", c->min_uV / 1000, c->max_uV / 1000);
		else if (desc && desc->type == REGULATOR_CURRENT)
			pr_cont("%5dmA %5dmA\n", c->min_uA / 1000, c->max_uA / 1000);
		else
			pr_cont("\n");
	}
	if (level + 1 >= REGULATOR_DUMP_DEPTH)
		return;
	struct subtree_walk walk = {rdev, level + 1};
	regulator_class_for_each(show_subtree, &walk);
}

int show_subtree(struct regulator_dev *rdev, void *data)
{
	auto *walk = (struct subtree_walk *)data;

	if (rdev_get_supply(rdev) == walk->parent)
		regulator_show_subtree(rdev, walk->level);
	return 0;
}

int show_root(struct regulator_dev *rdev, void *data)
{
	if (!rdev_get_supply(rdev))
		regulator_show_subtree(rdev, 0);
	return 0;
}

} // namespace

void regulator_show_enabled(void)
{
	pr_info(" regulator                      use mode     min     max\n");
	pr_info("--------------------------------------------------------\n");
	regulator_class_for_each(show_root, NULL);
}
