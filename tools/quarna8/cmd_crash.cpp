// SPDX-License-Identifier: GPL-2.0
/*
 * Crashes on request, the way a phone's CPU meets them: "abort ADDR ESR
 * [user]" takes a data abort at ADDR with syndrome ESR in kernel (or user)
 * mode; "bug" runs into a BUG().
 */
#include "shell.h"
#include <cstdio>
#include <cstdlib>
#include <linux/bug.h>
#include <sim/fault.h>

namespace {

int cmd_abort(const q8shell::command &c)
{
	if (c.argv.size() < 3 || c.argv.size() > 4 || (c.argv.size() == 4 && c.argv[3] != "user")) {
		std::fprintf(stderr, "abort: usage: abort ADDR ESR [user]\n");
		return 1;
	}
	char *end;
	unsigned long addr = std::strtoul(c.argv[1].c_str(), &end, 0);
	if (*end) {
		std::fprintf(stderr, "abort: bad address %s\n", c.argv[1].c_str());
		return 1;
	}
	unsigned long esr = std::strtoul(c.argv[2].c_str(), &end, 0);
	if (*end || esr > 0xffffffffUL) {
		std::fprintf(stderr, "abort: bad syndrome %s\n", c.argv[2].c_str());
		return 1;
	}
	std::fflush(stdout);
	sim::cpu_data_abort(addr, (unsigned int)esr, c.argv.size() == 4);
	return 0;
}

int cmd_bug(const q8shell::command &c)
{
	std::fflush(stdout);
	BUG();
}

q8shell::command_registration reg_abort("abort", cmd_abort,
					"abort ADDR ESR [user]: take a data abort at ADDR with syndrome ESR");
q8shell::command_registration reg_bug("bug", cmd_bug, "bug: run into a BUG()", "");

} // namespace
