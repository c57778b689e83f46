/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
#include <asm/page.h>

#define PFN_ALIGN(x) (((unsigned long)(x) + (PAGE_SIZE - 1)) & PAGE_MASK)
/* With 4 KiB pages, 4097 gives 2 here but 1 from PFN_DOWN. */
#define PFN_UP(x) ((unsigned long)(((x) + PAGE_SIZE - 1) >> PAGE_SHIFT))
#define PFN_DOWN(x) ((unsigned long)((x) >> PAGE_SHIFT))
/* Cast before the shift, so a narrower x keeps its high bits. */
#define PFN_PHYS(x) ((phys_addr_t)(x) << PAGE_SHIFT)
