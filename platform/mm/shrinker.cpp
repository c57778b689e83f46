// SPDX-License-Identifier: GPL-2.0
/*
 * The shrinker registry and shrink_slab() of mm/vmscan.c: each shrinker is
 * counted, then scanned in batches of its batch size until the count is
 * scanned or it answers SHRINK_STOP.
 */
#include <linux/kernel.h>
#include <linux/export.h>
#include <linux/rwsem.h>
#include <linux/shrinker.h>
#include <linux/gfp.h>
#include <linux/mm.h>

namespace {
DECLARE_RWSEM(shrinker_rwsem);
LIST_HEAD(shrinker_list);
} // namespace

int register_shrinker(struct shrinker *shrinker)
{
	down_write(&shrinker_rwsem);
	list_add_tail(&shrinker->list, &shrinker_list);
	up_write(&shrinker_rwsem);
	return 0;
}
EXPORT_SYMBOL(register_shrinker);

void unregister_shrinker(struct shrinker *shrinker)
{
	if (!shrinker->list.next)
		return;
	down_write(&shrinker_rwsem);
	list_del(&shrinker->list);
	up_write(&shrinker_rwsem);
	shrinker->list.next = nullptr;
}
EXPORT_SYMBOL(unregister_shrinker);

unsigned long shrink_slab(gfp_t gfp_mask, int nid, void *memcg, int priority)
{
	unsigned long freed = 0;
	if (!down_read_trylock(&shrinker_rwsem))
		return 0;
	struct shrinker *s;
	list_for_each_entry(s, &shrinker_list, list) {
		struct shrink_control sc = {.gfp_mask = gfp_mask, .nid = nid};
		unsigned long count = s->count_objects(s, &sc);
		if (!count || count == SHRINK_EMPTY)
			continue;
		unsigned long batch = s->batch ? (unsigned long)s->batch : SHRINK_BATCH;
		while (count) {
			sc.nr_to_scan = min(count, batch);
			sc.nr_scanned = sc.nr_to_scan;
			unsigned long ret = s->scan_objects(s, &sc);
			if (ret == SHRINK_STOP)
				break;
			freed += ret;
			count -= sc.nr_scanned > count ? count : sc.nr_scanned;
		}
	}
	up_read(&shrinker_rwsem);
	return freed;
}
EXPORT_SYMBOL(shrink_slab);

/* drop_slab(): shrink until a round frees (almost) nothing, as mm/vmscan.c does. */
void drop_slab(void)
{
	for (int round = 0; round < 16; round++)
		if (shrink_slab(GFP_KERNEL, 0, nullptr, 0) <= 10)
			break;
}
EXPORT_SYMBOL(drop_slab);
