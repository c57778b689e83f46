// SPDX-License-Identifier: GPL-2.0
/*
 * The end of the simulated machine: the process exits with the stop's status
 * once the halt hooks (reserved-memory sync) ran, or a restart handler takes
 * the restart over as a warm reset.
 */
#include <chrono> /* host headers before the kernel's macros */
#include <mutex>
#include <thread>
#include <linux/kernel.h>
#include <sim/machine.h>
#include "../printk/printk_internal.h"

namespace {

constexpr size_t MAX_HALT_HOOKS = 16;

std::mutex hooks_lock;
std::array<void (*)(), MAX_HALT_HOOKS> halt_hooks;
size_t nr_halt_hooks;
std::atomic<void (*)(const char *)> restart_handler;

std::atomic<bool> machine_stopping;
thread_local bool stopping_here;

[[noreturn]] void host_exit(int status)
{
	fflush(stdout);
	fflush(stderr);
	std::_Exit(status);
}

void run_halt_hooks()
{
	std::array<void (*)(), MAX_HALT_HOOKS> hooks;
	size_t n;
	{
		std::lock_guard<std::mutex> g(hooks_lock);
		hooks = halt_hooks;
		n = nr_halt_hooks;
	}
	for (size_t i = 0; i < n; i++)
		hooks[i]();
}

} // namespace

/* Another CPU stops the machine: wait for the process to end. */
void machine_park_this_cpu(void)
{
	for (;;)
		std::this_thread::sleep_for(std::chrono::seconds(1));
}

namespace sim {

void add_halt_hook(void (*fn)())
{
	std::lock_guard<std::mutex> g(hooks_lock);
	if (nr_halt_hooks >= MAX_HALT_HOOKS) {
		pr_err("machine: too many halt hooks\n");
		return;
	}
	halt_hooks[nr_halt_hooks++] = fn;
}

void set_restart_handler(void (*fn)(const char *cmd))
{
	restart_handler.store(fn);
}

void machine_stop(int status, const char *cmd)
{
	/* A halt hook that stops the machine again ends it at once. */
	if (stopping_here)
		host_exit(status);
	if (machine_stopping.exchange(true))
		machine_park_this_cpu();
	stopping_here = true;

	console_flush_on_panic(CONSOLE_FLUSH_PENDING);
	run_halt_hooks();

	void (*handler)(const char *) = restart_handler.load();
	if (status == EXIT_RESTART && handler) {
		stopping_here = false;
		machine_stopping.store(false);
		handler(cmd);
	}
	host_exit(status);
}

} // namespace sim
