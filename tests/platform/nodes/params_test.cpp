/*
 * Declares module parameters of several types for two module names and checks them through sysfs
 * and through command-line style setting. Both routes end in the type's set operation, which
 * parses the text and stores it in the variable, so the tests compare the variables with what the
 * nodes print. The fixture creates the nodes for q8ptest before each test; q8other is set up by
 * the teardown test. The variables are globals that are not reset between tests, so values carry
 * over.
 */
#include <gtest/gtest.h>

#include <string>

// Defined ahead of the parameter macros, which take the module name from it; the fixture and the
// paths use the same name.
#define KBUILD_MODNAME "q8ptest"
#include <linux/kobject.h>
#include <linux/moduleparam.h>
#include <sim/nodes.h>
#include <sim/params.h>

namespace {

int level = 3;
bool enabled;
unsigned int limit = 10;
char *label;
char tag[8] = "none";
int stages[4];
unsigned int nr_stages;
int hidden = 1;
unsigned char small = 1;

module_param(level, int, 0644);
MODULE_PARM_DESC(level, "a level");
module_param(enabled, bool, 0444);
// The parameter is known as max_limit in sysfs and on the command line; the variable's own name
// limit is not visible there.
module_param_named(max_limit, limit, uint, 0600);
module_param(label, charp, 0644);
// The size of 8 includes the terminating null, so at most 7 characters fit.
module_param_string(tag, tag, sizeof(tag), 0644);
// nr_stages receives the number of elements parsed and decides how many are printed on reading.
module_param_array(stages, int, &nr_stages, 0644);
// Mode 0 means no sysfs node, though the value can still be set by name.
module_param(hidden, int, 0);
module_param(small, byte, 0644);

// A parameter with its own operations.
int cb_sets;
int cb_value;
// Counts the call, then lets the int parser store the value through kp, which leads to cb_value as
// registered below.
int cb_set(const char *val, const struct kernel_param *kp)
{
	cb_sets++;
	return param_set_int(val, kp);
}
const struct kernel_param_ops cb_ops = {.set = cb_set, .get = param_get_int};
module_param_cb(watched, &cb_ops, &cb_value, 0644);

}  // namespace

// Built-in code may also name its module with MODULE_PARAM_PREFIX.
#undef MODULE_PARAM_PREFIX
// Parameters declared from here on belong to q8other. The dot separates the module name from the
// parameter name.
#define MODULE_PARAM_PREFIX "q8other."
namespace {
int other_knob = 2;
module_param(other_knob, int, 0444);

class ModuleParams : public ::testing::Test {
protected:
	void SetUp() override { ASSERT_EQ(sim::module_params_setup("q8ptest"), 0); }
	static std::string path(const char *p) { return std::string("/sys/module/q8ptest/parameters/") + p; }
	// A failed read is recorded but does not stop the test, because EXPECT lets the function go on
	// to its return.
	static std::string read(const char *p)
	{
		std::string out;
		EXPECT_EQ(sim::node_read(path(p), &out), 0) << p;
		return out;
	}
};

TEST_F(ModuleParams, nodes_carry_the_parameter_modes_and_mode_zero_has_none)
{
	struct row {
		const char *name;
		unsigned mode;
	};
	const row rows[] = {{"level", 0644},  {"enabled", 0444}, {"max_limit", 0600}, {"label", 0644},
			    {"tag", 0644},    {"stages", 0644},  {"small", 0644},     {"watched", 0644}};
	for (const auto &r : rows) {
		sim::node_entry e;
		ASSERT_EQ(sim::node_stat(path(r.name), &e), 0) << r.name;
		EXPECT_EQ(e.mode, r.mode) << r.name;
	}
	sim::node_entry e;
	EXPECT_EQ(sim::node_stat(path("hidden"), &e), -ENOENT);
	EXPECT_EQ(sim::node_stat(path("limit"), &e), -ENOENT) << "named after module_param_named's name";
	EXPECT_EQ(sim::node_write(path("enabled"), "1"), -EACCES);
	EXPECT_EQ(sim::module_params_setup("q8ptest"), 0) << "setup again changes nothing";
}

TEST_F(ModuleParams, sysfs_reads_and_writes_go_through_the_type_ops)
{
	EXPECT_EQ(read("level"), "3\n");
	EXPECT_EQ(sim::node_write(path("level"), "-12\n"), 4);
	EXPECT_EQ(level, -12);
	// Text after the number makes the whole write fail, so level keeps -12 and does not become 12.
	EXPECT_EQ(sim::node_write(path("level"), "12abc"), -EINVAL);
	EXPECT_EQ(level, -12);
	EXPECT_EQ(sim::node_write(path("max_limit"), "-1"), -EINVAL) << "kernel %u refuses a sign";
	// A byte parameter holds 0 to 255, so 256 is a well-formed number but out of range.
	EXPECT_EQ(sim::node_write(path("small"), "256"), -ERANGE);
	EXPECT_EQ(read("enabled"), "N\n");

	EXPECT_EQ(sim::node_write(path("label"), "front"), 5);
	EXPECT_STREQ(label, "front");
	EXPECT_EQ(read("label"), "front\n");

	// Ten characters do not fit in 8 bytes, and the old text is kept instead of a shortened new
	// one.
	EXPECT_EQ(sim::node_write(path("tag"), "toolongtag"), -ENOSPC);
	EXPECT_STREQ(tag, "none");
	EXPECT_EQ(sim::node_write(path("tag"), "short"), 5);
	EXPECT_EQ(read("tag"), "short\n");

	// Six bytes are consumed and three elements stored. Reading back prints three values, not the
	// four the array can hold.
	EXPECT_EQ(sim::node_write(path("stages"), "1,2,3\n"), 6);
	EXPECT_EQ(nr_stages, 3u);
	EXPECT_EQ(stages[2], 3);
	EXPECT_EQ(read("stages"), "1,2,3\n");
	EXPECT_EQ(sim::node_write(path("stages"), "1,2,3,4,5"), -EINVAL) << "more than the array holds";

	cb_sets = 0;
	EXPECT_EQ(sim::node_write(path("watched"), "9"), 1);
	EXPECT_EQ(cb_sets, 1);
	EXPECT_EQ(read("watched"), "9\n");
}

TEST_F(ModuleParams, command_line_style_set_matches_dashes_and_takes_flags)
{
	// Dashes and underscores are equal in parameter names, so this reaches max_limit.
	EXPECT_EQ(sim::param_set("q8ptest", "max-limit", "77"), 0);
	EXPECT_EQ(limit, 77u);
	EXPECT_EQ(sim::param_set("q8ptest", "enabled", NULL), 0) << "a bool without value is true";
	EXPECT_TRUE(enabled);
	EXPECT_EQ(sim::param_set("q8ptest", "enabled", "n"), 0);
	EXPECT_FALSE(enabled);
	EXPECT_EQ(sim::param_set("q8ptest", "level", NULL), -EINVAL) << "an int needs a value";
	EXPECT_EQ(sim::param_set("q8ptest", "nosuch", "1"), -ENOENT);
	EXPECT_EQ(sim::param_set("nosuchmod", "level", "1"), -ENOENT);
	EXPECT_EQ(sim::param_set("q8ptest", "hidden", "5"), 0) << "mode 0 still takes the command line";
	EXPECT_EQ(hidden, 5);
	// The fixture creates nodes for q8ptest alone. Setting by name goes to the registered
	// parameter, so q8other needs no setup here.
	EXPECT_EQ(sim::param_set("q8other", "other_knob", "8"), 0);
	EXPECT_EQ(other_knob, 8);
}

TEST(ModuleParamsTeardown, teardown_removes_the_module_directory)
{
	ASSERT_EQ(sim::module_params_setup("q8other"), 0);
	std::string out;
	ASSERT_EQ(sim::node_read("/sys/module/q8other/parameters/other_knob", &out), 0);
	// Compares with the variable and not with 2, because an earlier test may have set it to 8.
	EXPECT_EQ(out, std::to_string(other_knob) + "\n");
	struct kobject *k = sim::module_kobject("q8other");
	ASSERT_NE(k, nullptr);
	EXPECT_STREQ(kobject_name(k), "q8other");
	sim::module_params_teardown("q8other");
	sim::node_entry e;
	EXPECT_EQ(sim::node_stat("/sys/module/q8other", &e), -ENOENT);
	EXPECT_EQ(sim::param_set("q8other", "other_knob", "9"), 0) << "the parameter itself stays registered";
}

} // namespace
