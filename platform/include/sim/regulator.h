/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* Regulators seen from tests and board stand-ins (never included by system code). */
#include <string>
#include <vector>

struct regulator_dev;

namespace sim {

/* The registered regulator of that constraint (or description) name, NULL if none. */
struct regulator_dev *regulator_find(const std::string &name);
/* The present output in microvolts, or -errno (-ENODEV: no such regulator). */
int regulator_voltage(const std::string &name);
/* Handles held on the regulator (got and not yet put). */
int regulator_consumer_count(const std::string &name);
bool regulator_enabled(const std::string &name);
/* The next n voltage changes of the regulator fail with err before reaching it. */
void regulator_fail_next(const std::string &name, int err, int n = 1);

/* Every voltage request reaching a regulator, in order. */
struct regulator_request {
	std::string name;
	int min_uV, max_uV;
	int result;
};
std::vector<regulator_request> regulator_requests();
void regulator_requests_clear();

} // namespace sim
