/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Mount-option parsing (lib/parser.c): a table of patterns with %d, %u,
 * %o, %x and %s conversions (an optional width before %s), %% for a literal
 * percent sign, and a final entry with a NULL pattern that matches anything.
 */
#include <linux/types.h>

enum { MAX_OPT_ARGS = 3 };

struct match_token {
	int token;
	const char *pattern;
};

typedef struct match_token match_table_t[];

/* A piece of the parsed string: [from, to). */
typedef struct {
	char *from;
	char *to;
} substring_t;

int match_token(char *s, const match_table_t table, substring_t args[]);
int match_int(substring_t *s, int *result);
int match_u64(substring_t *s, u64 *result);
int match_octal(substring_t *s, int *result);
int match_hex(substring_t *s, int *result);
bool match_wildcard(const char *pattern, const char *str);
size_t match_strlcpy(char *dest, const substring_t *src, size_t size);
char *match_strdup(const substring_t *s);
