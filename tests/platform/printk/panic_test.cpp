/*
 * Runs panic() in death-test children, because it does not return, and matches their stderr and
 * exit status. Notifiers, halt hooks, the console switch and panic_timeout are set inside the
 * child, so the parent and later tests keep their state. What happened is read from console lines
 * or from text that a halt hook writes at the very end.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <linux/kernel.h>
#include <linux/panic_notifier.h>
#include <sim/machine.h>
#include <sim/printk.h>

using ::testing::AllOf;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

/* A panic notifier that prints its name and the panic text it was given. */
struct named_nb {
	struct notifier_block nb;
	const char *name;
};

int print_name(struct notifier_block *nb, unsigned long action, void *data)
{
	named_nb *n = container_of(nb, named_nb, nb);
	pr_emerg("notifier %s saw '%s'\n", n->name, (const char *)data);
	return NOTIFY_DONE;
}

named_nb nb_zero{{print_name, NULL, 0}, "prio-0"};
named_nb nb_max{{print_name, NULL, INT_MAX}, "prio-max"};
named_nb nb_five{{print_name, NULL, 5}, "prio-5"};

// Registered as 0, INT_MAX, 5, which is neither rising nor falling, so the expected max, 5, 0 can
// come only from sorting by priority.
void register_three()
{
	atomic_notifier_chain_register(&panic_notifier_list, &nb_zero.nb);
	atomic_notifier_chain_register(&panic_notifier_list, &nb_max.nb);
	atomic_notifier_chain_register(&panic_notifier_list, &nb_five.nb);
}

void halt_hook_prints()
{
	fprintf(stderr, "halt hook ran\n");
}

[[noreturn]] void panic_with_notifiers()
{
	sim::set_console(true);
	register_three();
	sim::add_halt_hook(halt_hook_prints);
	panic("test %d\n", 7);
}

} // namespace

// The notifiers see "test 7", already formatted and without its newline. Each ".*" absorbs the
// prefix the console puts before a line; the halt hook writes to stderr directly and has none.
TEST(PanicDeathTest, notifiers_run_in_priority_order_then_machine_halts_with_panic_status)
{
	EXPECT_EXIT(panic_with_notifiers(), ::testing::ExitedWithCode(sim::EXIT_PANIC),
		    ContainsRegex("Kernel panic - not syncing: test 7\n"
				  ".*notifier prio-max saw 'test 7'\n"
				  ".*notifier prio-5 saw 'test 7'\n"
				  ".*notifier prio-0 saw 'test 7'\n"
				  ".*end Kernel panic - not syncing: test 7 ]---\n"
				  "halt hook ran\n"));
}

// The hook is installed before the panic, as nothing after it runs, and dumps the stored records.
// The number after "record" is the level: 0 for the panic line, 4 for the stack dump.
TEST(PanicDeathTest, panic_line_is_emergency_record_and_stack_is_dumped)
{
	EXPECT_EXIT(
		{
			sim::add_halt_hook([] {
				for (const sim::log_record &r : sim::log_records())
					fprintf(stderr, "record %d '%s'\n", r.level, r.text.c_str());
			});
			panic("disk on fire");
		},
		::testing::ExitedWithCode(sim::EXIT_PANIC),
		ContainsRegex("record 0 'Kernel panic - not syncing: disk on fire'\n"
			      "record 4 'CPU: .*'\n.*record 4 'Call trace:'\n"));
}

namespace {

int panics_again(struct notifier_block *nb, unsigned long action, void *data)
{
	// Static, so the count carries over into a nested run: a second pass over the chain would
	// print "nested notifier call 2", the text the test forbids.
	static int calls;
	pr_emerg("nested notifier call %d\n", ++calls);
	panic("second panic");
}

struct notifier_block nb_again = {panics_again, NULL, 0};

} // namespace

TEST(PanicDeathTest, panic_inside_panic_notifier_does_not_rerun_the_chain)
{
	EXPECT_EXIT(
		{
			sim::set_console(true);
			atomic_notifier_chain_register(&panic_notifier_list, &nb_again);
			panic("first panic");
		},
		::testing::ExitedWithCode(sim::EXIT_PANIC),
		AllOf(ContainsRegex("not syncing: first panic\n.*nested notifier call 1\n"
				    ".*not syncing: second panic\n"),
		      Not(HasSubstr("nested notifier call 2"))));
}

TEST(PanicDeathTest, panic_timeout_restarts_instead_of_halting)
{
	EXPECT_EXIT(
		{
			sim::set_console(true);
			panic_timeout = 5;
			panic("restart me");
		},
		::testing::ExitedWithCode(sim::EXIT_RESTART),
		AllOf(HasSubstr("Rebooting in 5 seconds..\n"), Not(HasSubstr("end Kernel panic"))));
}
