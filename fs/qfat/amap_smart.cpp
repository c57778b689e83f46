// SPDX-License-Identifier: GPL-2.0
/*
 * The smart allocator of FAT32 volumes ("smart"): the clusters are grouped
 * into allocation units (AU) aligned to the start of the device; directory
 * clusters (hot data) come from a small fixed set of hot AUs, file data
 * (cold data) fills one cold AU after another, preferring the next clean AU
 * or the AU with the most free clusters, and with a packing ratio small
 * writes are placed now and then at the end of nearly full AUs.
 *
 * Nothing is kept on disk: the free count of every AU is rebuilt from the
 * FAT at mount. Runs under the volume lock; the AU figures are read by the
 * sysfs files without it (each is one word).
 */
#include "qfat.h"

#include <linux/mm.h>
#include <linux/slab.h>
#include <linux/vmalloc.h>

// Builds a map of free counts per AU at mount and keeps it in step with the FAT as clusters are
// taken and returned. amap_create counts, sorts the AUs into lists and publishes the map in
// fsi->amap last. An allocation picks a target AU, claims free clusters in it by rising index,
// then hands it back to amap_put_target_au, which updates the counters and retires a finished
// target. The lists are indexed by free count, so a listed cold AU must be unlinked before its
// count changes and filed again afterwards.
#define AMAP_MIN_SECTORS 1048576
#define AMAP_HOT_AUS 4
#define AMAP_DEST_HOT 0x10
#define AU_PER_PAGE 170
// Exceeding this only logs a message at mount; the hard limit is AMAP_MAX_CLU_PER_AU.
#define MAX_CLU_PER_AU 1024
#define AMAP_MAX_AU_IDX 0xFFFFU    /* au_entry.idx is 16 bits wide */
// An index equal to the number of clusters per AU means "at the end", so that value has to fit in
// 16 bits too.
#define AMAP_MAX_CLU_PER_AU 0xFFFFU /* free counts and intra-AU indices are 16 bits */

namespace {

// State and list membership change together. A cold AU with no free cluster is in no list, while
// hot and ignored AUs stay in theirs even when full.
enum au_state : u8 {
	AU_COLD,    /* in the cold list of its free count, or in none when full */
	AU_HOT,     /* in the hot list */
	AU_IGNORED, /* in the ignored list, out of allocation */
	AU_WORKING, /* the cold target */
};

struct au_entry {
	u16 idx;
	u16 free_clusters;
	u8 state;
	struct list_head link; /* cold list, hot list or ignored list */
};
// The table is made of single pages, so a page's worth of records must not outgrow one.
static_assert(sizeof(struct au_entry) * AU_PER_PAGE <= PAGE_SIZE);

// A position inside an AU that survives between allocations, so the next request continues where
// the last one stopped.
struct au_target {
	struct au_entry *au;
	u16 idx;         /* next cluster index inside the AU */
	u16 clu_to_skip; /* free clusters still to step over (packing) */
};

// Per-volume state, reached through fsi->amap. n_clean counts AUs with every cluster free and
// n_full those with none, whatever their state.
struct amap {
	struct super_block *sb;
	int n_au, n_clean, n_full;
	// Added to a cluster number to get its distance in clusters from the start of AU 0.
	int clu_align_bias;
	u16 clusters_per_au;
	struct au_entry **au_table; /* pages of AU_PER_PAGE records */
	struct {
		int packing_ratio;
		u32 au_size;
		u32 au_align_factor;
	} option;
	struct list_head *fclu_nodes; /* list i: cold AUs with i + 1 free clusters */
	int fclu_order;
	// An upper bound only: adding an AU raises it, removing one leaves it alone, and
	// amap_pop_cold_au_largest lowers it to what it finds.
	int fclu_hint; /* no cold AU has more free clusters than this */
	// Sum of the free counts of the AUs in slist_hot; zero lets get_hot_target give up without
	// walking the list.
	u32 total_fclu_hot;
	struct list_head slist_hot;
	struct list_head slist_ignored;
	struct au_target cur_cold;
	struct au_target cur_hot;
	// Rounds of choosing a cold AU without packing since the last packed one; compared with
	// packing_ratio.
	int n_need_packing;
};

struct amap *AMAP(struct super_block *sb)
{
	return (struct amap *)QFAT_FSI(sb)->amap;
}

struct au_entry *get_au(struct amap *a, int i)
{
	// No range check: i must be in 0 to n_au - 1.
	return &a->au_table[i / AU_PER_PAGE][i % AU_PER_PAGE];
}

/* The AU of a cluster, or NULL when the cluster lies in none. */
struct au_entry *au_of_clu(struct amap *a, u32 clu)
{
	// With 1024 clusters per AU and a bias of 766, cluster 2 gives 768 / 1024, AU 0, and cluster
	// 258 gives 1024 / 1024, AU 1.
	u64 i = ((u64)clu + (u64)a->clu_align_bias) / a->clusters_per_au;

	return i < (u64)a->n_au ? get_au(a, (int)i) : nullptr;
}

/* Cluster number of index k of an AU (may be outside the volume). */
s64 i2c(struct amap *a, const struct au_entry *au, u32 k)
{
	// The inverse of au_of_clu: with a bias of 766, AU 0 index 768 is cluster 2, while index 0 is
	// -766. Hence the signed result, which callers pass through clu_valid before using it as a
	// cluster number.
	return (s64)au->idx * a->clusters_per_au + k - a->clu_align_bias;
}

bool clu_valid(FS_INFO_T *fsi, s64 clu)
{
	// total_clusters is an exclusive upper bound on cluster numbers, so the usable count is
	// total_clusters - CLUS_BASE.
	return clu >= CLUS_BASE && clu < (s64)fsi->total_clusters;
}

/* ---- cold lists ---- */

void amap_add_cold_au(struct amap *a, struct au_entry *au)
{
	// List i holds AUs with i + 1 free clusters, so a full AU must not come here: its index would
	// be -1. Adding at the tail while searches take the head uses AUs of equal count in turn.
	list_add_tail(&au->link, &a->fclu_nodes[au->free_clusters - 1]);
	if (au->free_clusters > a->fclu_hint)
		a->fclu_hint = au->free_clusters;
}

void amap_remove_cold_au(struct amap *a, struct au_entry *au)
{
	// Call it only for an AU that is in a list, and before free_clusters changes. The hint may now
	// be too high, which costs a longer search but no wrong answer.
	list_del_init(&au->link);
}

// Finds the AU with the fewest free clusters that still has need of them, and leaves it in its
// list. For need = 256 the search starts at list 255 and goes up.
struct au_entry *amap_find_cold_au_bestfit(struct amap *a, int need)
{
	if (need <= 0 || need > a->clusters_per_au) {
		pr_err("AMAP: amap_find_cold_au_bestfit / unexpected arg. (%d)\n", need);
		return nullptr;
	}
	// No AU can have that many, so the walk over the lists is saved.
	if (need > a->fclu_hint)
		return nullptr;
	for (int i = need - 1; i < a->clusters_per_au; i++)
		if (!list_empty(&a->fclu_nodes[i]))
			return list_first_entry(&a->fclu_nodes[i], struct au_entry, link);
	return nullptr;
}

struct au_entry *amap_pop_cold_au_bestfit(struct amap *a, int need)
{
	struct au_entry *au = amap_find_cold_au_bestfit(a, need);

	if (au)
		amap_remove_cold_au(a, au);
	return au;
}

struct au_entry *amap_pop_cold_au_largest(struct amap *a)
{
	// Starts at the hint, since the lists above it are known to be empty.
	for (int i = std::min<int>(a->clusters_per_au, a->fclu_hint) - 1; i >= 0; i--) {
		if (!list_empty(&a->fclu_nodes[i])) {
			struct au_entry *au = list_first_entry(&a->fclu_nodes[i], struct au_entry, link);

			// The lists above this one were just seen empty, so the count found is again a valid
			// bound.
			a->fclu_hint = au->free_clusters;
			amap_remove_cold_au(a, au);
			return au;
		}
	}
	a->fclu_hint = 0;
	return nullptr;
}

/* ---- targets ---- */

struct au_target *get_hot_target(struct amap *a)
{
	// Keeps the current hot AU while it has a free cluster. Otherwise it prefers the partly used
	// AU with the most free clusters and opens a clean one only when no partly used AU is left.
	struct au_entry *au, *best = nullptr, *first_clean = nullptr;

	if (a->cur_hot.au && a->cur_hot.au->free_clusters)
		return &a->cur_hot;
	if (!a->total_fclu_hot)
		return nullptr;
	list_for_each_entry(au, &a->slist_hot, link) {
		if (!au->free_clusters)
			continue;
		if (au->free_clusters == a->clusters_per_au) {
			if (!first_clean)
				first_clean = au;
			continue;
		}
		if (!best || au->free_clusters > best->free_clusters)
			best = au;
	}
	if (!best)
		best = first_clean;
	if (!best)
		return nullptr;
	// Hot AUs stay in slist_hot while they are the target, and no clusters are skipped in them.
	a->cur_hot = { best, 0, 0 };
	return &a->cur_hot;
}

// Stays with the working AU until it is exhausted, then tries in order: a best-fit AU for packing,
// the largest AU for packing, the clean neighbour, the largest AU. The chosen one is out of the
// cold lists and AU_WORKING until amap_put_target_au retires it.
struct au_target *get_cold_target(struct amap *a, int pending_clus)
{
	struct au_entry *au = nullptr;
	u16 skip = 0;

	if (a->cur_cold.au && a->cur_cold.idx < a->clusters_per_au && a->cur_cold.au->free_clusters)
		return &a->cur_cold;

	// Packing is due once enough AUs were chosen without it, and only while the pending clusters
	// are fewer than an AU holds. A ratio of 0 turns both packing steps off.
	if (a->option.packing_ratio && a->n_need_packing >= a->option.packing_ratio &&
	    pending_clus < a->clusters_per_au) {
		// At least a quarter of an AU is asked for. With 1024 clusters per AU and 20 pending, need
		// is 256; an AU with 300 free then skips 44, which leaves exactly the last 256 to fill.
		int need = std::max(pending_clus, a->clusters_per_au / 4);

		au = amap_pop_cold_au_bestfit(a, need);
		if (au) {
			a->n_need_packing = 0;
			skip = (u16)(au->free_clusters - need);
		}
	}
	// Reached when packing is long overdue, because no AU fitted or too much was pending. With 400
	// free, half are stepped over; with fewer than 96, filling starts at the first free cluster.
	if (!au && a->option.packing_ratio && a->n_need_packing >= 4 * a->option.packing_ratio) {
		au = amap_pop_cold_au_largest(a);
		if (au) {
			a->n_need_packing = 0;
			skip = au->free_clusters >= 96 ? au->free_clusters / 2 : 0;
		}
	}
	if (!au) {
		a->n_need_packing++;
		// cur_cold.au still names the AU just retired, which is how the following one is found and
		// cold data keeps running sequentially across AUs. The state test passes over clean AUs
		// that are hot or ignored, as they are not in a cold list.
		if (a->cur_cold.au && a->cur_cold.au->idx + 1 < a->n_au) {
			struct au_entry *next = get_au(a, a->cur_cold.au->idx + 1);

			if (next->free_clusters == a->clusters_per_au && next->state == AU_COLD) {
				amap_remove_cold_au(a, next);
				au = next;
			}
		}
	}
	if (!au)
		au = amap_pop_cold_au_largest(a);
	if (!au)
		return nullptr;
	au->state = AU_WORKING;
	a->cur_cold = { au, 0, skip };
	return &a->cur_cold;
}

/* At most one change of destination. */
struct au_target *amap_get_target_au(struct amap *a, int dest, int pending_clus)
{
	struct au_target *t;

	// Each destination falls back to the other, so hot data can land in a cold AU and the reverse
	// when its own kind has run out; NULL means neither has a target.
	if (dest == AMAP_DEST_HOT) {
		t = get_hot_target(a);
		return t ? t : get_cold_target(a, pending_clus);
	}
	t = get_cold_target(a, pending_clus);
	return t ? t : get_hot_target(a);
}

// Called once after each pass over a target, with the number of clusters that pass took;
// free_clusters has already been lowered by that number.
void amap_put_target_au(struct amap *a, struct au_target *t, u32 num_taken)
{
	struct au_entry *au = t->au;

	// The old count is free_clusters + num_taken; if that equals the whole AU, it was clean until
	// this pass. Without the test for zero, an untouched clean AU would be subtracted as well.
	if (num_taken) {
		if (au->free_clusters + num_taken == a->clusters_per_au)
			a->n_clean--;
		if (!au->free_clusters)
			a->n_full++;
	}
	if (t == &a->cur_hot) {
		a->total_fclu_hot -= std::min(num_taken, a->total_fclu_hot);
		// A hot AU is scanned round and round, so clusters freed behind the index are found on the
		// next pass.
		if (t->idx >= a->clusters_per_au)
			t->idx = 0;
		if (!au->free_clusters)
			t->au = nullptr;
		return;
	}
	if (au->state != AU_WORKING) {
		qfat_dmsg_err("%s: cold target not working (au %u)\n", __func__, au->idx);
		return;
	}
	// Clusters and index range remain, so the AU stays the working target for the next request.
	if (t->idx < a->clusters_per_au && au->free_clusters)
		return;
	au->state = AU_COLD;
	// Clusters may have been freed behind the index while the AU was working; they become
	// available again through the cold list.
	if (au->free_clusters)
		amap_add_cold_au(a, au);
	// Marks the target as used up but keeps its AU pointer. If the AU filled before its end, a
	// later release would give it a free cluster and a place in a cold list; a smaller index would
	// then let get_cold_target reuse it while it is still listed.
	t->idx = a->clusters_per_au;
}

/* Steps over clu_to_skip free clusters of the target; 0 or -EIO. */
s32 amap_skip_cluster(struct super_block *sb, struct amap *a, struct au_target *t)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	u32 content;

	// At least one free cluster must remain after the skip, or the pass that follows would have
	// nothing to take.
	if (t->clu_to_skip >= t->au->free_clusters) {
		qfat_dmsg_err("AMAP(%s): skip mis-use. amap_566\n", "amap_skip_cluster");
		return -EIO;
	}
	while (t->clu_to_skip) {
		s64 clu;

		if (t->idx >= a->clusters_per_au) {
			qfat_dmsg_err("AMAP: Skip - End of AU?! (amap_596)\n");
			t->idx = 0;
			return -EIO;
		}
		clu = i2c(a, t->au, t->idx);
		if (clu_valid(fsi, clu)) {
			if (fat_ent_get(sb, (u32)clu, &content))
				return -EIO;
			// Only free clusters count towards the skip; used ones and indices outside the volume
			// are just passed.
			if (IS_CLUS_FREE(content))
				t->clu_to_skip--;
		}
		t->idx++;
	}
	return 0;
}

// Allocates num_alloc clusters as one linked chain whose first cluster goes to p_chain->dir,
// across as many AUs as needed. It either delivers them all or returns an error with dir set to
// CLUS_EOF and the partial chain handed back for freeing. A request for 0 succeeds with an empty
// chain.
s32 amap_fat_alloc_cluster(struct super_block *sb, u32 num_alloc, CHAIN_T *p_chain, int dest)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	struct amap *a = AMAP(sb);
	u32 total = fsi->total_clusters - CLUS_BASE, taken = 0, last = CLUS_EOF, content;
	s32 err = 0;

	// Also guards the subtraction below, which is unsigned and would wrap if more clusters were
	// used than exist.
	if (fsi->used_clusters > total) {
		qfat_fs_error_ratelimit(sb, "AMAP(%s): invalid used clusters(t:%u,u:%u)\n", "amap_fat_alloc_cluster",
					total, fsi->used_clusters);
		return -EIO;
	}
	if (num_alloc > total - fsi->used_clusters)
		return -ENOSPC;

	p_chain->dir = CLUS_EOF;
	set_sb_dirty(sb);
	for (u32 idle = 0; taken < num_alloc;) {
		struct au_target *t = amap_get_target_au(a, dest, fsi->reserved_clus);
		u32 n = 0;

		// Possible even though the free total sufficed, because free clusters in ignored AUs are
		// counted there but cannot be allocated.
		if (!t) {
			pr_err("AMAP Allocator: no avaialble AU.");
			err = -ENOSPC;
			break;
		}
		if (t->clu_to_skip)
			err = amap_skip_cluster(sb, a, t);
		// A continue advances the index, while a break on error leaves it on the failing cluster.
		for (; !err && t->idx < a->clusters_per_au && t->au->free_clusters && taken < num_alloc; t->idx++) {
			s64 c = i2c(a, t->au, t->idx);
			u32 clu = (u32)c;

			if (!clu_valid(fsi, c))
				continue;
			if (fat_ent_get(sb, clu, &content)) {
				err = -EIO;
				break;
			}
			if (!IS_CLUS_FREE(content))
				continue;
			// Marked as a chain end before anything links to it, so the chain is terminated at
			// every step.
			if (fat_ent_set(sb, clu, CLUS_EOF)) {
				err = -EIO;
				break;
			}
			if (IS_CLUS_EOF(p_chain->dir)) {
				p_chain->dir = clu;
			} else if (fat_ent_set(sb, last, clu)) {
				// The cluster is claimed but not yet linked, so freeing the chain would miss it;
				// it is given back here and not counted.
				fat_ent_set(sb, clu, CLUS_FREE);
				err = -EIO;
				break;
			}
			last = clu;
			t->au->free_clusters--;
			n++;
			taken++;
		}
		// Runs even when the pass failed, so the counters include the clusters it took before the
		// error; those are then freed as part of the chain below.
		amap_put_target_au(a, t, n);
		fsi->used_clusters += n;
		if (err)
			break;
		/* A target passed over twice without a free cluster: its count
		 * disagrees with the FAT (a pass may start mid-AU once). */
		idle = n ? 0 : idle + 1;
		if (idle > 2) {
			qfat_fs_error(sb, "AMAP(%s): free count of AU %u disagrees with the FAT", "amap_fat_alloc_cluster",
				      t->au ? t->au->idx : 0);
			err = -EIO;
			break;
		}
	}
	if (err && taken) {
		CHAIN_T part = { p_chain->dir, taken, ALLOC_FAT_CHAIN };

		fat_free_cluster(sb, &part, 0);
	}
	if (err)
		p_chain->dir = CLUS_EOF;
	return err;
}

// Reads single words without the volume lock, so figures from separate calls need not match each
// other. A volume without a map, or an unknown mode, reads as 0.
int amap_get_au_stat(struct super_block *sb, s32 mode)
{
	struct amap *a = AMAP(sb);

	if (!a)
		return 0;
	switch (mode) {
	case QFAT_AU_STAT_TOTAL:
		return READ_ONCE(a->n_au);
	case QFAT_AU_STAT_CLEAN:
		return READ_ONCE(a->n_clean);
	case QFAT_AU_STAT_FULL:
		return READ_ONCE(a->n_full);
	default:
		return 0;
	}
}

// The slots not replaced here, cluster freeing among them, keep the plain FAT implementation.
FORMAT_FUNC_T make_amap_table()
{
	FORMAT_FUNC_T t = fat_fs_func;

	t.alloc_cluster = amap_fat_alloc_cluster;
	t.get_au_stat = amap_get_au_stat;
	return t;
}

// Also cleans up a half-built map: kzalloc left the missing pointers NULL, which kfree and kvfree
// accept. n_au must be set before au_table, as it gives the number of pages to free.
void amap_free(struct amap *a)
{
	if (a->au_table) {
		for (int i = 0; i < (a->n_au + AU_PER_PAGE - 1) / AU_PER_PAGE; i++)
			kfree(a->au_table[i]);
		kfree(a->au_table);
	}
	kvfree(a->fclu_nodes);
	kfree(a);
}

/* Fills the free counts from the FAT; the used count, or -EIO. */
s64 amap_scan_fat(struct super_block *sb, struct amap *a)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	u32 content, used = 0;

	for (u32 clu = CLUS_BASE; clu < fsi->total_clusters; clu++) {
		struct au_entry *au = au_of_clu(a, clu);

		if (fat_ent_get(sb, clu, &content)) {
			pr_err("failed to read fat entry(%u)\n", clu);
			return -EIO;
		}
		// An AU's count includes only clusters that exist, so one that reaches outside the data
		// area never gets to clusters_per_au and is never clean.
		if (IS_CLUS_FREE(content) && au)
			au->free_clusters++;
		else if (!IS_CLUS_FREE(content))
			used++;
	}
	return used;
}

} // namespace

/* A copy of the FAT table with the smart allocation slots (constant
 * initialised fat_fs_func is ready before any dynamic initialisation). */
const FORMAT_FUNC_T amap_fat_fs_func = make_amap_table();

// Checks the geometry, allocates the tables, counts the FAT and then files every AU. fsi is
// written only at the very end, so a failure leaves the volume without a map and with its used
// count unchanged.
s32 amap_create(struct super_block *sb, u32 pack_ratio, u32 sect_per_au, u32 hidden_sect)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	u32 spc = fsi->sect_per_clus, misaligned, root_au;
	u64 n_au, cpa;
	struct au_entry *au;
	struct amap *a;
	s64 used;
	int pages;

	if (fsi->amap)
		return -EEXIST;
	if (fsi->vol_type != FAT32) {
		qfat_msg(sb, KERN_ERR, "smart allocation is only available with fat32-fs");
		return -ENOTSUPP;
	}
	if (fsi->total_sectors < AMAP_MIN_SECTORS) {
		qfat_msg(sb, KERN_ERR, "smart allocation is only available with sectors above %d", AMAP_MIN_SECTORS);
		return -ENOTSUPP;
	}
	if (!sect_per_au || sect_per_au % spc) {
		qfat_msg(sb, KERN_ERR,
			 "invalid AU size (sect_per_au : %u, sect_per_clus : %u) please re-format for performance.",
			 sect_per_au, spc);
		return -EINVAL;
	}
	// This and the next check make the partition start and the data area whole multiples of a
	// cluster, so the divisions behind clu_align_bias lose nothing.
	if (hidden_sect % spc) {
		qfat_msg(sb, KERN_ERR,
			 "misaligned part (start sect : %u, sect_per_clus : %u) please re-format for performance.",
			 hidden_sect, spc);
		return -EINVAL;
	}
	if (fsi->data_sector % spc) {
		qfat_msg(sb, KERN_ERR,
			 "misaligned data area (start sect : %llu, sect_per_clus : %u) please re-format for performance.",
			 (unsigned long long)fsi->data_sector, spc);
		return -EINVAL;
	}
	// Distance from the preceding AU boundary to the start of the volume. With 8192 sectors per AU
	// and a start at 2048, a volume of 1048576 sectors touches 129 AUs instead of 128.
	misaligned = hidden_sect % sect_per_au;
	n_au = (fsi->total_sectors + misaligned + sect_per_au - 1) / sect_per_au;
	cpa = sect_per_au / spc;
	/* Free counts, intra-AU indices and AU numbers are 16 bits wide. */
	if (cpa > AMAP_MAX_CLU_PER_AU || n_au > (u64)AMAP_MAX_AU_IDX + 1) {
		qfat_msg(sb, KERN_ERR, "AU geometry beyond the smart allocator (clus/au : %llu, au : %llu)",
			 (unsigned long long)cpa, (unsigned long long)n_au);
		return -EINVAL;
	}

	a = (struct amap *)kzalloc(sizeof(*a), GFP_NOFS);
	if (!a)
		return -ENOMEM;
	a->sb = sb;
	a->n_au = (int)n_au;
	a->clusters_per_au = (u16)cpa;
	// With 8 sectors per cluster, 2048 misaligned sectors and data at sector 4096 this is 256 +
	// 512 - 2 = 766. CLUS_BASE is subtracted because cluster numbers start there and not at 0.
	a->clu_align_bias = (int)(misaligned / spc + fsi->data_sector / spc) - (int)CLUS_BASE;
	a->option.packing_ratio = (int)pack_ratio;
	a->option.au_size = sect_per_au;
	a->option.au_align_factor = hidden_sect;
	INIT_LIST_HEAD(&a->slist_hot);
	INIT_LIST_HEAD(&a->slist_ignored);
	if (cpa > MAX_CLU_PER_AU)
		qfat_log_msg(sb, KERN_INFO, "too many clusters per AU (clus/au:%d > %d).", (int)cpa, MAX_CLU_PER_AU);

	pages = (a->n_au + AU_PER_PAGE - 1) / AU_PER_PAGE;
	a->au_table = (struct au_entry **)kcalloc(pages, sizeof(*a->au_table), GFP_NOFS);
	if (!a->au_table) {
		qfat_dmsg_err("failed to alloc amap->au_table\n");
		amap_free(a);
		return -ENOMEM;
	}
	for (int i = 0; i < pages; i++) {
		a->au_table[i] = (struct au_entry *)kzalloc(PAGE_SIZE, GFP_NOFS);
		if (!a->au_table[i]) {
			amap_free(a);
			return -ENOMEM;
		}
	}
	// For 1024 clusters per AU and 16-byte list heads this is 16 KiB, order 2 with 4 KiB pages.
	a->fclu_order = get_order(sizeof(struct list_head) * cpa);
	qfat_log_msg(sb, KERN_INFO, "page orders for AU nodes : %d (clus_per_au : %d, node_size : %lu)", a->fclu_order,
		     (int)cpa, (unsigned long)sizeof(struct list_head));
	a->fclu_nodes = (struct list_head *)kvzalloc(PAGE_SIZE << a->fclu_order, GFP_NOFS);
	if (!a->fclu_nodes) {
		amap_free(a);
		return -ENOMEM;
	}
	for (u32 i = 0; i < cpa; i++)
		INIT_LIST_HEAD(&a->fclu_nodes[i]);
	a->fclu_hint = a->clusters_per_au;

	used = amap_scan_fat(sb, a);
	if (used < 0) {
		amap_free(a);
		return -EIO;
	}

	// Restarts from zero so that the adds below raise it to the largest count actually listed.
	a->fclu_hint = 0;
	root_au = (u32)(((u64)fsi->root_cluster + (u64)a->clu_align_bias) / cpa);
	for (int i = 0; i < a->n_au; i++) {
		au = get_au(a, i);
		au->idx = (u16)i;
		INIT_LIST_HEAD(&au->link);
		if (au->free_clusters == a->clusters_per_au)
			a->n_clean++;
		else if (!au->free_clusters)
			a->n_full++;
		// Already counted and initialised, but filed after the loop, so it is not listed twice
		// when it is also one of the last AUs.
		if ((u32)i == root_au)
			continue;
		// The last AUs of the volume serve as the hot set, together with the AU of the root
		// directory.
		if (i >= a->n_au - AMAP_HOT_AUS) {
			au->state = AU_HOT;
			list_add(&au->link, &a->slist_hot);
			a->total_fclu_hot += au->free_clusters;
		} else {
			au->state = AU_COLD;
			if (au->free_clusters)
				amap_add_cold_au(a, au);
		}
	}
	if (root_au < (u32)a->n_au) {
		au = get_au(a, (int)root_au);
		au->state = AU_HOT;
		// Added at the head after the others, so the root directory's AU comes first in the walk
		// and wins ties on the free count.
		list_add(&au->link, &a->slist_hot);
		a->total_fclu_hot += au->free_clusters;
	}

	// The count just taken from the FAT replaces the previous figure, so both it and the AU counts
	// start from the same scan.
	fsi->used_clusters = (u32)used;
	fsi->amap = a;
	qfat_msg(sb, KERN_INFO, "AMAP: Smart allocation enabled (opt : %u / %u / %u)", sect_per_au, hidden_sect,
		 pack_ratio);
	return 0;
}

void amap_destroy(struct super_block *sb)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);

	if (!fsi->amap)
		return;
	amap_free((struct amap *)fsi->amap);
	fsi->amap = nullptr;
}

// Returns one cluster to its AU's count and moves the AU to the matching list; it does not touch
// the FAT or used_clusters. Without a map it succeeds and does nothing.
s32 amap_release_cluster(struct super_block *sb, u32 clu)
{
	struct amap *a = AMAP(sb);
	struct au_entry *au;

	if (!a)
		return 0;
	au = au_of_clu(a, clu);
	// A count already at its maximum means the cluster was free before, and going on would index
	// past the last cold list.
	if (!au || au->free_clusters >= a->clusters_per_au) {
		qfat_fs_error(sb, "%s, au->free_clusters(%hd) is greater than or equal to amap->clusters_per_au(%hd)",
			      "amap_release_cluster", au ? (short)au->free_clusters : (short)-1,
			      (short)a->clusters_per_au);
		return -EIO;
	}
	switch (au->state) {
	case AU_HOT:
		au->free_clusters++;
		a->total_fclu_hot++;
		break;
	case AU_COLD:
		// Going from 5 to 6 free clusters moves the AU from list 4 to list 5; one that was full is
		// in no list and is only added.
		if (au->free_clusters)
			amap_remove_cold_au(a, au);
		au->free_clusters++;
		amap_add_cold_au(a, au);
		break;
	// Neither kind is in a cold list; the raised count takes effect when the AU is retired or
	// unmarked.
	default: /* working or ignored: only counted */
		au->free_clusters++;
		break;
	}
	if (au->free_clusters == a->clusters_per_au)
		a->n_clean++;
	// A count of exactly 1 after the increment means the AU was full before.
	if (au->free_clusters == 1)
		a->n_full--;
	return 0;
}

s32 amap_free_cluster(struct super_block *sb, CHAIN_T *p_chain, int do_relse)
{
	return -ENOTSUPP; /* freeing goes through the FAT back end */
}

s32 amap_check_working(struct super_block *sb, u32 clu)
{
	struct amap *a = AMAP(sb);
	struct au_entry *au = a ? au_of_clu(a, clu) : nullptr;

	return au && au->state == AU_WORKING;
}

s32 amap_get_freeclus(struct super_block *sb, u32 clu)
{
	struct amap *a = AMAP(sb);
	struct au_entry *au = a ? au_of_clu(a, clu) : nullptr;

	// 0 stands for a full AU as well as for a cluster in no AU or a volume without a map.
	return au ? au->free_clusters : 0;
}

// Takes the AU of clu out of allocation. Hot AUs and the working one are refused, since the hot
// list or cur_cold still refers to them; repeating the call on an ignored AU succeeds.
s32 amap_mark_ignore(struct super_block *sb, u32 clu)
{
	struct amap *a = AMAP(sb);
	struct au_entry *au = a ? au_of_clu(a, clu) : nullptr;

	if (!au)
		return -EINVAL;
	switch (au->state) {
	case AU_HOT:
		return -EPERM;
	case AU_WORKING:
		return -EBUSY;
	case AU_IGNORED:
		return 0;
	default:
		if (au->free_clusters)
			amap_remove_cold_au(a, au);
		au->state = AU_IGNORED;
		// Full AUs are linked here too, unlike in the cold lists, so amap_unmark_ignore_all finds
		// every ignored AU.
		list_add(&au->link, &a->slist_ignored);
		return 0;
	}
}

s32 amap_unmark_ignore(struct super_block *sb, u32 clu)
{
	struct amap *a = AMAP(sb);
	struct au_entry *au = a ? au_of_clu(a, clu) : nullptr;

	if (!au || au->state != AU_IGNORED)
		return -EINVAL;
	// The same link member serves all lists, so the AU must leave this one before it is filed as
	// cold. Its count was kept up to date while ignored and gives the right list.
	list_del_init(&au->link);
	au->state = AU_COLD;
	if (au->free_clusters)
		amap_add_cold_au(a, au);
	return 0;
}

s32 amap_unmark_ignore_all(struct super_block *sb)
{
	struct amap *a = AMAP(sb);
	struct au_entry *au, *tmp;
	s32 n = 0;

	if (!a)
		return 0;
	// The safe form is needed because each AU is unlinked, and possibly put in a cold list, during
	// the walk. The result is the number of AUs returned to allocation.
	list_for_each_entry_safe(au, tmp, &a->slist_ignored, link) {
		list_del_init(&au->link);
		au->state = AU_COLD;
		if (au->free_clusters)
			amap_add_cold_au(a, au);
		n++;
	}
	return n;
}
