/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* The kernel image's text bounds: the host image's own, as the linker defines them. */
extern char _text[] __asm__("__executable_start");
extern char _etext[] __asm__("etext");
