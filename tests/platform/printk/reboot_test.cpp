/*
 * Takes the restart, halt, power-off and emergency paths in death-test children and matches their
 * stderr and exit status. setup_chain runs inside the child, so the global blocks and hooks are
 * registered afresh for each case and the parent's chain stays empty. Notifiers and hooks write to
 * stderr directly, while the system's own lines come through printk with a prefix.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <linux/kernel.h>
#include <linux/reboot.h>
#include <sim/machine.h>
#include <sim/printk.h>

using ::testing::ContainsRegex;

namespace {

struct named_nb {
	struct notifier_block nb;
	const char *name;
};

int print_event(struct notifier_block *nb, unsigned long event, void *data)
{
	named_nb *n = container_of(nb, named_nb, nb);
	// A null command is replaced here, since handing NULL to %s is undefined.
	fprintf(stderr, "reboot notifier %s: event %lu cmd %s\n", n->name, event,
		data ? (const char *)data : "(none)");
	return NOTIFY_DONE;
}

named_nb nb_low{{print_event, NULL, -1}, "low"};
named_nb nb_high{{print_event, NULL, 10}, "high"};
named_nb nb_gone{{print_event, NULL, 20}, "gone"};

// "low" is registered before "high", so seeing high first proves the sort by priority.
void setup_chain()
{
	sim::set_console(true);
	register_reboot_notifier(&nb_low.nb);
	register_reboot_notifier(&nb_gone.nb);
	register_reboot_notifier(&nb_high.nb);
	unregister_reboot_notifier(&nb_gone.nb);
	sim::add_halt_hook([] { fprintf(stderr, "halt hook\n"); });
}

// A writable array, because kernel_restart takes a plain char pointer, to which a string literal
// does not convert in C++.
char bootloader_cmd[] = "bootloader";

struct path_case {
	const char *what;
	// A plain function pointer is enough, as the lambdas in the table capture nothing.
	void (*run)();
	int status;
	const char *regex;
};

} // namespace

TEST(RebootDeathTest, each_path_runs_notifiers_by_priority_then_its_line_then_stops_with_its_status)
{
	const path_case cases[] = {
		{"restart", [] { setup_chain(); kernel_restart(bootloader_cmd); }, sim::EXIT_RESTART,
		 "reboot notifier high: event 1 cmd bootloader\n"
		 "reboot notifier low: event 1 cmd bootloader\n"
		 ".*Restarting system with command 'bootloader'\n.*halt hook\n"},
		{"restart without command", [] { setup_chain(); kernel_restart(NULL); }, sim::EXIT_RESTART,
		 "reboot notifier high: event 1 cmd \\(none\\)\n.*Restarting system\n"},
		{"halt", [] { setup_chain(); kernel_halt(); }, sim::EXIT_HALT,
		 "reboot notifier high: event 2 cmd \\(none\\)\n"
		 "reboot notifier low: event 2 cmd \\(none\\)\n.*System halted\n.*halt hook\n"},
		{"power off", [] { setup_chain(); kernel_power_off(); }, sim::EXIT_POWER_OFF,
		 "reboot notifier high: event 3 cmd \\(none\\)\n"
		 "reboot notifier low: event 3 cmd \\(none\\)\n.*Power down\n.*halt hook\n"},
		{"emergency restart skips the notifiers", [] { setup_chain(); emergency_restart(); },
		 sim::EXIT_RESTART, "^halt hook\n$"},
	};
	// Event numbers follow the path: 1 for restart, 2 for halt, 3 for power off. The emergency
	// pattern is anchored at both ends, so one extra notifier or console line makes it fail.
	for (const path_case &c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EXIT(c.run(), ::testing::ExitedWithCode(c.status), ContainsRegex(c.regex));
	}
}

namespace {

// Ends the process itself, so the status is 0 and not the simulator's restart code. _Exit does not
// flush streams, hence the explicit flush.
void restart_handler(const char *cmd)
{
	fprintf(stderr, "warm reset with %s\n", cmd ? cmd : "(none)");
	fflush(stderr);
	std::_Exit(0);
}

} // namespace

TEST(RebootDeathTest, restart_handler_takes_over_after_halt_hooks)
{
	EXPECT_EXIT(
		{
			setup_chain();
			sim::set_restart_handler(restart_handler);
			kernel_restart(bootloader_cmd);
		},
		::testing::ExitedWithCode(0), ContainsRegex("halt hook\nwarm reset with bootloader\n"));
	// The handler belongs to restarts only: a halt with it installed must keep the halt status and
	// not print its line.
	EXPECT_EXIT(
		{
			setup_chain();
			sim::set_restart_handler(restart_handler);
			kernel_halt();
		},
		::testing::ExitedWithCode(sim::EXIT_HALT), ::testing::Not(::testing::HasSubstr("warm reset")));
}
