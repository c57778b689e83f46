/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The kernel image's section bounds: the host image's own, as the linker
 * defines them. Code runs from _stext to _etext; read-only data (with the
 * data made read-only after relocation) follows up to the writable data at
 * _sdata; zero-initialised data runs from __bss_start to _end. The host
 * image has no init sections: they are empty, at _end.
 */
extern char _text[] __asm__("__executable_start");
extern char _stext[] __asm__("__executable_start");
extern char _etext[] __asm__("etext");
extern char __start_rodata[] __asm__("etext");
extern char __end_rodata[] __asm__("__data_start");
extern char _sdata[] __asm__("__data_start");
extern char _edata[] __asm__("_edata");
extern char __bss_start[] __asm__("__bss_start");
extern char __bss_stop[] __asm__("_end");
extern char __init_begin[] __asm__("_end");
extern char __init_end[] __asm__("_end");
extern char _sinittext[] __asm__("_end");
extern char _einittext[] __asm__("_end");
extern char _end[] __asm__("_end");
