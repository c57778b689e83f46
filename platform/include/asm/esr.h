/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* The exception syndrome register's fields the fault paths read. */
#include <linux/types.h>

#define ESR_ELx_EC_SHIFT 26
#define ESR_ELx_EC(esr) (((esr) >> ESR_ELx_EC_SHIFT) & 0x3f)
#define ESR_ELx_IL (1U << 25)
#define ESR_ELx_FSC 0x3f
#define ESR_ELx_FnV (1U << 10)
#define ESR_ELx_WNR (1U << 6)
#define ESR_ELx_EC_DABT_CUR 0x25
#define ESR_ELx_EC_BRK64 0x3c
/* The BRK immediate BUG() traps with. */
#define BUG_BRK_IMM 0x800

const char *esr_get_class_string(u32 esr);
