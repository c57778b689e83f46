/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* A page of trace output text, as the event output functions write it. */
#include <linux/types.h>
#include <asm/page.h>

struct trace_seq {
	char buffer[PAGE_SIZE];
	size_t len;
	int full; /* a write did not fit: it was dropped whole */
};

static inline void trace_seq_init(struct trace_seq *s)
{
	s->len = 0;
	s->full = 0;
	s->buffer[0] = '\0';
}

/* Appends formatted text; a piece that does not fit is dropped whole and marks the seq full. */
void trace_seq_printf(struct trace_seq *s, const char *fmt, ...) __printf(2, 3);
void trace_seq_vprintf(struct trace_seq *s, const char *fmt, va_list args) __printf(2, 0);
void trace_seq_puts(struct trace_seq *s, const char *str);
void trace_seq_putc(struct trace_seq *s, unsigned char c);
/*
 * trace_seq_printf without the format check, for generated event output:
 * the print formats of events name their fields in kernel spellings (%lu or
 * %llu for a u64 alike), which hold on both LP64 targets.
 */
void __trace_seq_printf_event(struct trace_seq *s, const char *fmt, ...);
