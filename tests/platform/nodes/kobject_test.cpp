/*
 * Checks the life of kobjects: naming, sysfs files, reference counts, ksets and the events they
 * send. Most tests embed a kobject in a heap-allocated widget, add it under a parent or kset, look
 * at the resulting nodes and events through sim::, and drop the last reference, which deletes the
 * widget. The ktype ties release, attribute reading and default files together, and the kset
 * operations filter events and add a variable. The release counter and the event log are shared,
 * so they are cleared before they are checked.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <linux/kobject.h>
#include <linux/slab.h>
#include <sim/nodes.h>

namespace {

int released;

// The embedded kobject lets container_of lead back to the widget. Allocate widgets with new,
// because widget_release deletes them.
struct widget {
	struct kobject kobj;
	int value;
};

// Runs when the last reference is dropped, so a widget must not be touched after its final
// kobject_put.
void widget_release(struct kobject *kobj)
{
	released++;
	delete container_of(kobj, struct widget, kobj);
}

ssize_t value_show(struct kobject *kobj, struct attribute *, char *buf)
{
	return sprintf(buf, "%d\n", container_of(kobj, struct widget, kobj)->value);
}

struct attribute value_attr = {.name = "value", .mode = 0444};
struct attribute *widget_attrs[] = {&value_attr, NULL};
// There is no store operation, so a write to an attribute fails with -EACCES whatever the value.
const struct sysfs_ops widget_ops = {.show = value_show};
const struct kobj_type widget_ktype = {
	.release = widget_release,
	.sysfs_ops = &widget_ops,
	.default_attrs = widget_attrs,
};

// Passes on the error of add_uevent_var, which fails when the environment has no room left.
int kset_uevent(struct kset *, struct kobject *kobj, struct kobj_uevent_env *env)
{
	return add_uevent_var(env, "WIDGET=%s", kobject_name(kobj));
}

// Returning 0 drops the event, so an object named "muted" stays silent and other names go through.
int kset_filter(struct kset *, struct kobject *kobj)
{
	return strcmp(kobject_name(kobj), "muted") != 0;
}

const struct kset_uevent_ops widget_uevent_ops = {
	.filter = kset_filter,
	.uevent = kset_uevent,
};

TEST(Kobject, init_and_add_makes_default_attributes_and_release_runs_on_last_put)
{
	released = 0;
	auto *w = new widget{};
	w->value = 7;
	ASSERT_EQ(kobject_init_and_add(&w->kobj, &widget_ktype, kernel_kobj, "w%d", 1), 0);
	std::string out;
	EXPECT_EQ(sim::node_read("/sys/kernel/w1/value", &out), 0);
	EXPECT_EQ(out, "7\n");
	EXPECT_EQ(sim::node_write("/sys/kernel/w1/value", "1"), -EACCES) << "ops without store";

	// The path starts below the sysfs mount, so it has no /sys prefix. The string is allocated and
	// must be freed by the caller.
	char *path = kobject_get_path(&w->kobj, GFP_KERNEL);
	EXPECT_STREQ(path, "/kernel/w1");
	kfree(path);

	// With the initial reference this makes two. The first put leaves the widget alive, and the
	// second brings the count to zero and runs the release.
	kobject_get(&w->kobj);
	kobject_put(&w->kobj);
	EXPECT_EQ(released, 0);
	kobject_put(&w->kobj);
	EXPECT_EQ(released, 1);
	EXPECT_EQ(sim::node_read("/sys/kernel/w1/value", &out), -ENOENT) << "last put removes the directory";
}

TEST(Kobject, failed_add_leaves_the_reference_to_the_caller)
{
	released = 0;
	auto *a = new widget{};
	auto *b = new widget{};
	ASSERT_EQ(kobject_init_and_add(&a->kobj, &widget_ktype, kernel_kobj, "twin"), 0);
	// The kobject is initialised before the add fails, so the widget holds a reference. It has to
	// go through kobject_put, not a direct delete.
	EXPECT_EQ(kobject_init_and_add(&b->kobj, &widget_ktype, kernel_kobj, "twin"), -EEXIST);
	EXPECT_EQ(released, 0);
	kobject_put(&b->kobj);
	EXPECT_EQ(released, 1);
	std::string out;
	EXPECT_EQ(sim::node_read("/sys/kernel/twin/value", &out), 0) << "the first one is untouched";
	kobject_put(&a->kobj);
	EXPECT_EQ(kobject_create_and_add("", kernel_kobj), nullptr);
}

TEST(Kobject, slash_in_name_becomes_bang)
{
	// A slash would split the sysfs path into two levels, so it is replaced and the object stays a
	// single directory.
	struct kobject *k = kobject_create_and_add("a/b", fs_kobj);
	ASSERT_NE(k, nullptr);
	EXPECT_STREQ(kobject_name(k), "a!b");
	sim::node_entry e;
	EXPECT_EQ(sim::node_stat("/sys/fs/a!b", &e), 0);
	kobject_put(k);
}

// Gives each test an empty event log and a new kset, whose name appears as SUBSYSTEM in the
// events. The tests drop their widgets before TearDown unregisters the kset.
class Uevent : public ::testing::Test {
protected:
	void SetUp() override
	{
		sim::uevents_clear();
		kset = kset_create_and_add("widgets", &widget_uevent_ops, kernel_kobj);
		ASSERT_NE(kset, nullptr);
	}
	void TearDown() override { kset_unregister(kset); }

	// The kset has to be set before the add: with no parent given, the new directory goes below
	// the kset. The caller gets one reference and must put it.
	struct widget *add(const char *name)
	{
		auto *w = new widget{};
		w->kobj.kset = kset;
		EXPECT_EQ(kobject_init_and_add(&w->kobj, &widget_ktype, NULL, "%s", name), 0);
		return w;
	}

	struct kset *kset = nullptr;
};

TEST_F(Uevent, env_holds_defaults_caller_vars_kset_vars_and_seqnum_in_order)
{
	struct widget *w = add("dev0");
	char var[32];
	snprintf(var, sizeof(var), "SYSBUSY=%d", 3);
	char *envp[] = {var, (char *)"EXTRA=x", NULL};
	ASSERT_EQ(kobject_uevent_env(&w->kobj, KOBJ_CHANGE, envp), 0);
	ASSERT_EQ(kobject_uevent(&w->kobj, KOBJ_ADD), 0);

	auto ev = sim::uevents();
	ASSERT_EQ(ev.size(), 2u);
	EXPECT_EQ(ev[0].action, "change");
	EXPECT_EQ(ev[0].devpath, "/kernel/widgets/dev0");
	// Three defaults, two caller variables, one from kset_uevent and the sequence number: 3 + 2 +
	// 1 + 1 = 7.
	ASSERT_EQ(ev[0].env.size(), 7u);
	EXPECT_EQ(ev[0].env[0], "ACTION=change");
	EXPECT_EQ(ev[0].env[1], "DEVPATH=/kernel/widgets/dev0");
	EXPECT_EQ(ev[0].env[2], "SUBSYSTEM=widgets");
	EXPECT_EQ(ev[0].env[3], "SYSBUSY=3");
	EXPECT_EQ(ev[0].env[4], "EXTRA=x");
	EXPECT_EQ(ev[0].env[5], "WIDGET=dev0");
	ASSERT_EQ(ev[0].env[6].rfind("SEQNUM=", 0), 0u);
	unsigned long long s0 = std::stoull(ev[0].env[6].substr(7));
	// The second event has no caller variables, so its sequence number is at a different index;
	// back() works because it is the last entry.
	unsigned long long s1 = std::stoull(ev[1].env.back().substr(7));
	EXPECT_EQ(s1, s0 + 1) << "sequence numbers count up";

	// Empties the log so that the remove event sent by the final put stands alone.
	sim::uevents_clear();
	kobject_put(&w->kobj);
	ev = sim::uevents();
	ASSERT_EQ(ev.size(), 1u) << "an object that announced add announces remove when released";
	EXPECT_EQ(ev[0].action, "remove");
}

TEST_F(Uevent, filtered_suppressed_and_ksetless_objects_send_nothing)
{
	struct widget *muted = add("muted");
	EXPECT_EQ(kobject_uevent(&muted->kobj, KOBJ_CHANGE), 0);
	struct widget *quiet = add("quiet");
	quiet->kobj.uevent_suppress = 1;
	EXPECT_EQ(kobject_uevent(&quiet->kobj, KOBJ_CHANGE), 0);
	struct kobject *loose = kobject_create_and_add("loose", fs_kobj);
	ASSERT_NE(loose, nullptr);
	// Neither this object nor its parent chain has a kset, which is an error. Filtered and
	// suppressed events above count as success, though nothing is sent.
	EXPECT_EQ(kobject_uevent(loose, KOBJ_CHANGE), -EINVAL);
	EXPECT_TRUE(sim::uevents().empty());

	/* A child without a kset of its own sends on its parent's kset. */
	struct kobject *child = kobject_create_and_add("child", &quiet->kobj);
	ASSERT_NE(child, nullptr);
	// The suppress flag on the parent does not carry over to the child, so this event is sent
	// although quiet itself stays silent.
	EXPECT_EQ(kobject_uevent(child, KOBJ_ONLINE), 0);
	auto ev = sim::uevents();
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].devpath, "/kernel/widgets/quiet/child");
	EXPECT_EQ(ev[0].env[2], "SUBSYSTEM=widgets");

	kobject_put(child);
	kobject_put(loose);
	kobject_put(&quiet->kobj);
	kobject_put(&muted->kobj);
}

TEST_F(Uevent, too_many_vars_fail_the_send)
{
	struct widget *w = add("noisy");
	std::vector<std::string> vars;
	std::vector<char *> envp;
	// The caller's variables alone number UEVENT_NUM_ENVP, and the defaults need slots as well, so
	// they cannot all fit.
	for (int i = 0; i < UEVENT_NUM_ENVP; i++) {
		char v[16];
		snprintf(v, sizeof(v), "V%d=1", i);
		vars.emplace_back(v);
	}
	// Collect the pointers after the vector is complete: growing it can move the strings and leave
	// earlier pointers dangling.
	for (auto &v : vars)
		envp.push_back(v.data());
	envp.push_back(NULL);
	EXPECT_EQ(kobject_uevent_env(&w->kobj, KOBJ_CHANGE, envp.data()), -ENOMEM);
	EXPECT_TRUE(sim::uevents().empty());
	kobject_put(&w->kobj);
}

TEST(Kset, members_are_found_by_name_and_listed_under_the_kset)
{
	struct kset *ks = kset_create_and_add("q8set", NULL, fs_kobj);
	ASSERT_NE(ks, nullptr);
	auto *w = new widget{};
	w->kobj.kset = ks;
	ASSERT_EQ(kobject_init_and_add(&w->kobj, &widget_ktype, NULL, "member"), 0);
	// The lookup takes a reference of its own, so found is put separately from the widget's
	// original reference.
	struct kobject *found = kset_find_obj(ks, "member");
	EXPECT_EQ(found, &w->kobj);
	kobject_put(found);
	EXPECT_EQ(kset_find_obj(ks, "other"), nullptr);
	sim::node_entry e;
	EXPECT_EQ(sim::node_stat("/sys/fs/q8set/member/value", &e), 0);
	kobject_put(&w->kobj);
	kset_unregister(ks);
	EXPECT_EQ(sim::node_stat("/sys/fs/q8set", &e), -ENOENT);
}

TEST(KobjectAction, action_names_parse_with_a_trailing_newline)
{
	enum kobject_action a;
	// The count of 7 includes the newline, which is ignored. Apart from that the whole word must
	// match, so "adds" is not taken for "add".
	EXPECT_EQ(kobject_action_type("change\n", 7, &a), 0);
	EXPECT_EQ(a, KOBJ_CHANGE);
	EXPECT_EQ(kobject_action_type("add", 3, &a), 0);
	EXPECT_EQ(a, KOBJ_ADD);
	EXPECT_EQ(kobject_action_type("adds", 4, &a), -EINVAL);
	EXPECT_EQ(kobject_action_type("", 0, &a), -EINVAL);
}

} // namespace
