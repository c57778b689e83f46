/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* Control of zsmalloc: failure of allocations that may not reclaim directly. */

namespace sim {

/* The next n zs_malloc calls whose gfp lacks __GFP_DIRECT_RECLAIM fail. */
void zs_fail_nowait_allocs(unsigned int n);

/* Size, pages per zspage and objects per zspage of the class serving size. */
struct zs_class_info {
	unsigned int size;
	unsigned int pages_per_zspage;
	unsigned int objs_per_zspage;
};
zs_class_info zs_class_for(unsigned int size);

} // namespace sim
