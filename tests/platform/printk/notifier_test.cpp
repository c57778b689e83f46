/*
 * Puts blocks on raw, atomic, blocking and die chains and checks call order, early stops,
 * registration errors and errno packing. A callback gets only the embedded notifier_block, so it
 * finds its own data through container_of and leaves its evidence there or in a log vector owned
 * by the test. Most heads are locals like the blocks, but the die chain outlives its test, whose
 * block must come off before return.
 */
#include <gtest/gtest.h>
#include <linux/kernel.h>
#include <linux/notifier.h>
#include <linux/kdebug.h>

namespace {

/* A block that records its name in a shared call log and returns a set value. */
struct probe {
	struct notifier_block nb;
	const char *name;
	int ret;
	// Borrowed from the test and shared by its probes, so one vector shows the order across
	// blocks. It must outlive the last chain call.
	std::vector<std::string> *log;
};

int probe_call(struct notifier_block *nb, unsigned long action, void *data)
{
	probe *p = container_of(nb, probe, nb);
	p->log->push_back(p->name);
	return p->ret;
}

struct chain_case {
	const char *what;
	std::vector<std::pair<const char *, int>> blocks; /* name, priority, in registration order */
	std::vector<std::string> order;
};

} // namespace

// In "mixed", low(0), max, mid(5), mid2(5), min are called as max, mid, mid2, low, min: mid2 was
// registered after mid and stays behind it. INT_MAX and INT_MIN would expose a priority comparison
// done by subtraction, which can overflow.
TEST(NotifierChain, callbacks_run_by_priority_and_equal_priorities_in_registration_order)
{
	const chain_case cases[] = {
		{"descending", {{"a", 3}, {"b", 2}, {"c", 1}}, {"a", "b", "c"}},
		{"ascending", {{"a", 1}, {"b", 2}, {"c", 3}}, {"c", "b", "a"}},
		{"equal", {{"a", 0}, {"b", 0}, {"c", 0}}, {"a", "b", "c"}},
		{"mixed", {{"low", 0}, {"max", INT_MAX}, {"mid", 5}, {"mid2", 5}, {"min", INT_MIN}},
		 {"max", "mid", "mid2", "low", "min"}},
	};
	for (const chain_case &c : cases) {
		std::vector<std::string> log;
		// The chain keeps pointers into these elements, so the vector gets its full size now;
		// growing it later could move blocks already linked.
		std::vector<probe> probes(c.blocks.size());
		struct raw_notifier_head raw = RAW_NOTIFIER_INIT(raw);
		ATOMIC_NOTIFIER_HEAD(ahead);
		BLOCKING_NOTIFIER_HEAD(bhead);
		// A block has a single next pointer and can sit on one chain at a time, hence one set per
		// chain type.
		std::vector<probe> probes2(c.blocks.size()), probes3(c.blocks.size());
		for (size_t i = 0; i < c.blocks.size(); i++) {
			// Slot i is filled before it is registered, because the assignment also resets the
			// next pointer and would cut a chain already holding the block.
			for (auto *ps : {&probes, &probes2, &probes3}) {
				(*ps)[i] = {{probe_call, NULL, c.blocks[i].second}, c.blocks[i].first, NOTIFY_OK, &log};
			}
			EXPECT_EQ(raw_notifier_chain_register(&raw, &probes[i].nb), 0);
			EXPECT_EQ(atomic_notifier_chain_register(&ahead, &probes2[i].nb), 0);
			EXPECT_EQ(blocking_notifier_chain_register(&bhead, &probes3[i].nb), 0);
		}
		EXPECT_EQ(raw_notifier_call_chain(&raw, 1, NULL), NOTIFY_OK) << c.what;
		EXPECT_EQ(log, c.order) << c.what << " (raw)";
		log.clear();
		EXPECT_EQ(atomic_notifier_call_chain(&ahead, 1, NULL), NOTIFY_OK) << c.what;
		EXPECT_EQ(log, c.order) << c.what << " (atomic)";
		log.clear();
		EXPECT_EQ(blocking_notifier_call_chain(&bhead, 1, NULL), NOTIFY_OK) << c.what;
		EXPECT_EQ(log, c.order) << c.what << " (blocking)";
	}
}

// The walk goes a(3), b(2), c(1), whatever the registration order. NOTIFY_DONE from a lets it go
// on; NOTIFY_BAD from b carries the stop bit, so c is not reached.
TEST(NotifierChain, stop_mask_ends_the_walk_and_its_value_is_returned)
{
	std::vector<std::string> log;
	probe a{{probe_call, NULL, 3}, "a", NOTIFY_DONE, &log};
	probe b{{probe_call, NULL, 2}, "b", NOTIFY_BAD, &log};
	probe c{{probe_call, NULL, 1}, "c", NOTIFY_OK, &log};
	RAW_NOTIFIER_HEAD(head);
	raw_notifier_chain_register(&head, &c.nb);
	raw_notifier_chain_register(&head, &a.nb);
	raw_notifier_chain_register(&head, &b.nb);

	EXPECT_EQ(raw_notifier_call_chain(&head, 0, NULL), NOTIFY_BAD);
	EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));

	/* nr_to_call limits the calls; nr_calls counts them */
	log.clear();
	// Without the stop bit, only the limit of 2 keeps c from being called.
	b.ret = NOTIFY_OK;
	int nr_calls = 0;
	EXPECT_EQ(__raw_notifier_call_chain(&head, 0, NULL, 2, &nr_calls), NOTIFY_OK);
	EXPECT_EQ(nr_calls, 2);
	EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
}

TEST(NotifierChain, empty_chain_returns_done)
{
	RAW_NOTIFIER_HEAD(raw);
	ATOMIC_NOTIFIER_HEAD(ahead);
	BLOCKING_NOTIFIER_HEAD(bhead);
	EXPECT_EQ(raw_notifier_call_chain(&raw, 0, NULL), NOTIFY_DONE);
	EXPECT_EQ(atomic_notifier_call_chain(&ahead, 0, NULL), NOTIFY_DONE);
	EXPECT_EQ(blocking_notifier_call_chain(&bhead, 0, NULL), NOTIFY_DONE);
}

TEST(NotifierChain, unregister_of_absent_block_is_enoent_and_cond_register_refuses_duplicate)
{
	std::vector<std::string> log;
	probe a{{probe_call, NULL, 0}, "a", NOTIFY_OK, &log};
	probe b{{probe_call, NULL, 0}, "b", NOTIFY_OK, &log};
	BLOCKING_NOTIFIER_HEAD(bhead);
	ATOMIC_NOTIFIER_HEAD(ahead);

	EXPECT_EQ(blocking_notifier_chain_unregister(&bhead, &a.nb), -ENOENT);
	EXPECT_EQ(blocking_notifier_chain_cond_register(&bhead, &a.nb), 0);
	EXPECT_EQ(blocking_notifier_chain_cond_register(&bhead, &a.nb), -EEXIST);
	EXPECT_EQ(blocking_notifier_chain_unregister(&bhead, &a.nb), 0);
	EXPECT_EQ(blocking_notifier_chain_unregister(&bhead, &a.nb), -ENOENT);
	EXPECT_EQ(blocking_notifier_call_chain(&bhead, 0, NULL), NOTIFY_DONE);

	EXPECT_EQ(atomic_notifier_chain_register(&ahead, &a.nb), 0);
	EXPECT_EQ(atomic_notifier_chain_register(&ahead, &b.nb), 0);
	EXPECT_EQ(atomic_notifier_chain_unregister(&ahead, &a.nb), 0);
	EXPECT_EQ(atomic_notifier_chain_unregister(&ahead, &a.nb), -ENOENT);
	atomic_notifier_call_chain(&ahead, 0, NULL);
	EXPECT_EQ(log, (std::vector<std::string>{"b"}));
}

namespace {

struct self_remover {
	struct notifier_block nb;
	struct raw_notifier_head *head;
	int calls;
};

int remove_self(struct notifier_block *nb, unsigned long action, void *data)
{
	self_remover *s = container_of(nb, self_remover, nb);
	s->calls++;
	raw_notifier_chain_unregister(s->head, nb);
	return NOTIFY_OK;
}

} // namespace

// The walk has to fetch the next pointer before it calls a block, or the removal could lose the
// rest of the chain. Round one runs both blocks, round two only the second.
TEST(NotifierChain, callback_unregistering_itself_does_not_end_the_walk)
{
	RAW_NOTIFIER_HEAD(head);
	self_remover first{{remove_self, NULL, 1}, &head, 0};
	std::vector<std::string> log;
	probe after{{probe_call, NULL, 0}, "after", NOTIFY_OK, &log};
	raw_notifier_chain_register(&head, &first.nb);
	raw_notifier_chain_register(&head, &after.nb);

	raw_notifier_call_chain(&head, 0, NULL);
	raw_notifier_call_chain(&head, 0, NULL);
	EXPECT_EQ(first.calls, 1);
	EXPECT_EQ(log, (std::vector<std::string>{"after", "after"}));
}

// An error is packed as the stop bit plus NOTIFY_OK - err: -EINVAL (-22) gives 0x8000 | 23, and
// unpacking takes 1 - 23 = -22. Zero becomes plain NOTIFY_OK.
TEST(NotifierChain, errno_survives_the_chain_return_value)
{
	const int errs[] = {0, -EINVAL, -ENOMEM, -EBUSY, -EPROBE_DEFER};
	for (int err : errs) {
		int ret = notifier_from_errno(err);
		EXPECT_EQ(notifier_to_errno(ret), err) << err;
		EXPECT_EQ((ret & NOTIFY_STOP_MASK) != 0, err != 0) << "an error stops the chain: " << err;
	}
	EXPECT_EQ(notifier_to_errno(NOTIFY_DONE), 0);
	EXPECT_EQ(notifier_to_errno(NOTIFY_STOP), 0);
}

namespace {

struct die_seen {
	struct notifier_block nb;
	unsigned long val;
	struct die_args args;
	int calls;
};

int die_probe(struct notifier_block *nb, unsigned long val, void *data)
{
	die_seen *d = container_of(nb, die_seen, nb);
	d->val = val;
	// Copied whole, because the test reads the fields after notify_die has returned.
	d->args = *(struct die_args *)data;
	d->calls++;
	return NOTIFY_OK;
}

} // namespace

TEST(DieChain, notify_die_passes_event_and_arguments_until_unregistered)
{
	die_seen d{{die_probe, NULL, 0}, 0, {}, 0};
	ASSERT_EQ(register_die_notifier(&d.nb), 0);
	EXPECT_EQ(notify_die(DIE_OOPS, "Oops - test", NULL, 0x96000004, 3, 11), NOTIFY_OK);
	EXPECT_EQ(d.calls, 1);
	EXPECT_EQ(d.val, (unsigned long)DIE_OOPS);
	EXPECT_STREQ(d.args.str, "Oops - test");
	EXPECT_EQ(d.args.err, 0x96000004);
	EXPECT_EQ(d.args.trapnr, 3);
	EXPECT_EQ(d.args.signr, 11);
	// d is a local, so leaving it on the chain would let a later notify_die call into a dead stack
	// frame. The checks above are EXPECTs, which do not skip this step on failure.
	EXPECT_EQ(unregister_die_notifier(&d.nb), 0);
	EXPECT_EQ(notify_die(DIE_OOPS, "again", NULL, 0, 0, 0), NOTIFY_DONE);
	EXPECT_EQ(d.calls, 1);
}
