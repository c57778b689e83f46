// SPDX-License-Identifier: GPL-2.0
/* Scatter tables of lib/scatterlist.c, as one array of entries each. */
#include <linux/kernel.h>
#include <linux/export.h>
#include <linux/slab.h>
#include <linux/scatterlist.h>

// Builds, frees and counts scatter tables held in one array, where an end mark on the last entry
// stops sg_next() walks.
void sg_init_table(struct scatterlist *sgl, unsigned int nents)
{
	memset(sgl, 0, sizeof(*sgl) * nents);
	if (nents)
		sg_mark_end(&sgl[nents - 1]);
}
EXPORT_SYMBOL(sg_init_table);

int sg_alloc_table(struct sg_table *table, unsigned int nents, gfp_t gfp_mask)
{
	// Cleared before the checks, so after a failure sgl is NULL and sg_free_table() has nothing to
	// free.
	memset(table, 0, sizeof(*table));
	if (!nents)
		return -EINVAL;
	table->sgl = (struct scatterlist *)kvmalloc_array(nents, sizeof(struct scatterlist), gfp_mask);
	if (!table->sgl)
		return -ENOMEM;
	sg_init_table(table->sgl, nents);
	// orig_nents records the allocated size beside nents.
	table->nents = table->orig_nents = nents;
	return 0;
}
EXPORT_SYMBOL(sg_alloc_table);

void sg_free_table(struct sg_table *table)
{
	kvfree(table->sgl);
	table->sgl = NULL;
	table->nents = table->orig_nents = 0;
}
EXPORT_SYMBOL(sg_free_table);

int sg_nents(struct scatterlist *sg)
{
	int nents = 0;
	// Relies on the end mark; a NULL list counts as 0.
	for (; sg; sg = sg_next(sg))
		nents++;
	return nents;
}
EXPORT_SYMBOL(sg_nents);
