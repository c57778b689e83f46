// SPDX-License-Identifier: GPL-2.0
/*
 * The host's process-wide memory barrier (membarrier(2), private
 * expedited): makes every running thread of the process execute a full
 * barrier. It lets RCU readers enter with a compiler barrier alone, the
 * grace period paying for the ordering instead.
 */
#include <sys/syscall.h>
#include <unistd.h>

#include "context.h"

namespace {

/* membarrier(2) commands, by their ABI values: <linux/...> here names the
 * stand-in's kernel headers, not the host's. */
enum {
	cmd_query = 0,
	cmd_private_expedited = 1 << 3,
	cmd_register_private_expedited = 1 << 4,
};

} // namespace

bool host_membarrier_register(void)
{
	long cmds = syscall(SYS_membarrier, cmd_query, 0, 0);

	if (cmds < 0 || !(cmds & cmd_private_expedited))
		return false;
	return syscall(SYS_membarrier, cmd_register_private_expedited, 0, 0) == 0;
}

/* Registered, it cannot fail: readers rely on it, so a failure stops the run. */
void host_membarrier(void)
{
	if (syscall(SYS_membarrier, cmd_private_expedited, 0, 0) != 0)
		sim_die("membarrier failed after registration");
}
