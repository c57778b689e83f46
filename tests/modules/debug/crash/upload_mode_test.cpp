/*
 * Boots a simulated phone without its default modules, loads the debug modules in a fixed order,
 * and checks what the volume and power keys and the panic path do with force_upload at 0 or 1.
 * Keys go in through a module parameter, and results come back through the kernel log. A panic
 * ends the process, so those tests run it in a death-test child and match what the child writes to
 * stderr, with the console switched on first.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <linux/kernel.h>
#include <linux/arm-smccc.h>
#include <sim/arch.h>
#include <sim/boot.h>
#include <sim/machine.h>
#include <sim/nodes.h>
#include <sim/printk.h>
#include <cstdio>

using ::testing::AllOf;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

constexpr unsigned long SMC_DUMP = 0xFFFFFFFFFFFFFF7EUL; /* -130 */
constexpr unsigned long SMC_FLUSH = 0xFFFFFFFFFFFFFF7DUL; /* -131 */
const char *const INJECT = "/sys/module/dov_key_notifier/parameters/inject";

/* The phone with the debug modules loaded by hand, force_upload as given. */
class UploadMode : public ::testing::Test {
protected:
	// An ASSERT in here leaves only this helper, so a module that fails to load is recorded as a
	// failure while the calling test carries on.
	void boot_with(int force_upload)
	{
		sim::boot_config cfg;
		cfg.load_modules = false;
		ASSERT_EQ(sim::boot(cfg), 0);
		ASSERT_EQ(sim::module_modprobe("snapk"), 0);
		ASSERT_EQ(sim::module_insmod("dov_debug_mode", "force_upload=" + std::to_string(force_upload)), 0);
		ASSERT_EQ(sim::module_modprobe("dov_key_notifier"), 0);
		ASSERT_EQ(sim::module_modprobe("dov_crash_key"), 0);
		ASSERT_EQ(sim::module_modprobe("quarna_sdm"), 0);
	}

	// The text is the key code, a space and the value, so "114 1" presses volume-down and "114 0"
	// releases it. A complete write returns its own length, 5 in both cases.
	static void key(int code, int value)
	{
		std::string v = std::to_string(code) + " " + std::to_string(value);
		ASSERT_EQ(sim::node_write(INJECT, v), (long)v.size());
	}

	static int logged(const std::string &needle)
	{
		int n = 0;
		for (const sim::log_record &r : sim::log_records())
			n += r.text.find(needle) != std::string::npos;
		return n;
	}

	// Each match overwrites the one before, so the last record in log order wins. With no match
	// the result is empty and a search for "[1]" in it fails.
	static std::string last_count()
	{
		std::string last;
		for (const sim::log_record &r : sim::log_records())
			if (r.text.find("count for entering forced upload") != std::string::npos)
				last = r.text;
		return last;
	}

	/* The secure monitor answers the dump call and says what it was given. */
	static void script_dump()
	{
		// The handler prints to stderr because that is the stream a death test matches. It has to
		// be installed before EXPECT_EXIT so that the child process has it too.
		sim::smc_set_handler(SMC_DUMP, [](const unsigned long (&a)[8], arm_smccc_res *res) {
			fprintf(stderr, "smc args:");
			for (unsigned long v : a)
				fprintf(stderr, " %lx", v);
			fprintf(stderr, "\n");
			res->a0 = 0x1234;
		});
	}
};

} // namespace

TEST_F(UploadMode, force_upload_param_is_read_only_and_key_not_armed_when_off)
{
	boot_with(0);
	std::string v;
	ASSERT_EQ(sim::node_read("/sys/module/dov_debug_mode/parameters/force_upload", &v), 0);
	EXPECT_EQ(v, "0\n");
	sim::node_entry e;
	ASSERT_EQ(sim::node_stat("/sys/module/dov_debug_mode/parameters/force_upload", &e), 0);
	EXPECT_EQ(e.mode & 0777, 0440u);
	EXPECT_EQ(logged("dovdbg_mode_init: force_upload is 0"), 1);
	EXPECT_EQ(logged("force upload key registered"), 0);

	// This is the sequence that panics when force_upload is 1. Had the key listener been
	// registered, the test process would end here.
	key(114, 1);
	key(116, 1);
	key(116, 0);
	key(116, 1);
	EXPECT_EQ(logged("dov_check_crash_key"), 0); /* nothing listens */
}

TEST_F(UploadMode, crash_key_count_resets_on_volume_down_release_and_stops_with_volume_up)
{
	boot_with(1);
	EXPECT_EQ(logged("dov_crash_key_init: force upload key registered (0)"), 1);

	key(116, 1); /* power without volume-down never counts */
	key(116, 0);
	EXPECT_EQ(logged("count for entering forced upload"), 0);
	EXPECT_EQ(logged("dov_check_crash_key: KEY(116) pressed"), 1);
	EXPECT_EQ(logged("dov_check_crash_key: KEY(116) released"), 1);

	// One power press under a held volume-down counts to 1. Letting go of volume-down puts the
	// count back, so the next press reads [1] again and not [2], which would panic.
	key(114, 1);
	key(116, 1);
	key(116, 0);
	EXPECT_THAT(last_count(), HasSubstr("[1]"));
	key(114, 0); /* release resets */
	key(114, 1);
	key(116, 1);
	key(116, 0);
	EXPECT_THAT(last_count(), HasSubstr("[1]"));

	key(115, 1); /* volume-up held as well: no counting */
	key(116, 1);
	key(116, 0);
	// The two presses above gave one count line each. This total also proves that the second "[1]"
	// was a new line and not the old one found again.
	EXPECT_EQ(logged("count for entering forced upload"), 2);
	key(115, 0);
}

TEST_F(UploadMode, volume_down_and_power_twice_panics_with_crash_key)
{
	boot_with(1);
	sim::set_console(true);
	EXPECT_EXIT(
		{
			key(114, 1);
			key(116, 1);
			key(116, 0);
			key(116, 1);
		},
		::testing::ExitedWithCode(sim::EXIT_PANIC),
		ContainsRegex("count for entering forced upload \\[2\\]\n"
			      "(.|\n)*Kernel panic - not syncing: Crash Key"));
}

TEST_F(UploadMode, panic_with_force_upload_off_clears_scratch_before_the_secure_dump_runs)
{
	boot_with(0);
	script_dump();
	sim::set_console(true);
	// With force_upload at 0 the panic handler clears the scratch value. The handler from
	// script_dump would have printed "smc args" had the secure call been made, so its absence
	// shows that the clear came first.
	EXPECT_EXIT(panic("test"), ::testing::ExitedWithCode(sim::EXIT_PANIC),
		    AllOf(HasSubstr("dovdbg_mode_panic_handler: dbg_snapshot_scratch_clear done.. (force_upload: 0)"),
			  Not(HasSubstr("smc args")), Not(HasSubstr("quarna_sdm_dump_secure_region"))));
}

TEST_F(UploadMode, panic_with_force_upload_and_scratch_set_takes_the_secure_dump)
{
	boot_with(1);
	script_dump();
	sim::set_console(true);
	// The first printed argument is SMC_DUMP itself and the other seven are zero. The 0x1234 in
	// the second line is the a0 that the scripted handler returned.
	EXPECT_EXIT(panic("test"), ::testing::ExitedWithCode(sim::EXIT_PANIC),
		    AllOf(HasSubstr("smc args: ffffffffffffff7e 0 0 0 0 0 0 0\n"),
			  HasSubstr("quarna_sdm_dump_secure_region: 0x1234"),
			  Not(HasSubstr("scratch_clear done"))));
}

TEST_F(UploadMode, scratch_cleared_by_hand_means_no_secure_dump_even_with_force_upload)
{
	boot_with(1);
	// The write returns 1, the length of "0". Apart from this cleared value the set-up equals that
	// of the previous test, so it alone explains the missing call.
	ASSERT_EQ(sim::node_write("/sys/module/snapk/parameters/scratch", "0"), 1);
	script_dump();
	sim::set_console(true);
	EXPECT_EXIT(panic("test"), ::testing::ExitedWithCode(sim::EXIT_PANIC),
		    Not(HasSubstr("smc args")));
}

TEST_F(UploadMode, sdm_cannot_be_unloaded)
{
	boot_with(0);
	// Linux gives EBUSY for a module that has an init but no exit function, and EWOULDBLOCK for
	// one that other modules still depend on, so the two codes tell the reasons apart.
	EXPECT_EQ(sim::module_rmmod("quarna_sdm"), -EBUSY);
	EXPECT_EQ(sim::module_rmmod("dov_debug_mode"), -EWOULDBLOCK); /* dov_crash_key links it */
	(void)SMC_FLUSH;
}
