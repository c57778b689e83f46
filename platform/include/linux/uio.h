/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * I/O vectors of a read or write (lib/iov_iter.c): user iovecs (copied with
 * copy_to_user/copy_from_user) or kernel kvecs (copied directly). Only the
 * forward walk the file paths use.
 */
#include <linux/types.h>
#include <linux/kernel.h>

/* The C library guards its own struct iovec with the same name. */
#ifndef __iovec_defined
#define __iovec_defined 1
struct iovec {
	void *iov_base;
	size_t iov_len;
};
#endif

struct kvec {
	void *iov_base;
	size_t iov_len;
};

struct page;

enum iter_type {
	ITER_IOVEC = 4,
	ITER_KVEC = 8,
	ITER_PIPE = 32,
};

struct pipe_inode_info;

/* Direction of the I/O in iov_iter.type (READ: data go into the vectors).
 * Enumerators rather than the kernel's macros, so that other headers may
 * use the words in their own scopes. */
enum { READ = 0, WRITE = 1 };

struct iov_iter {
	unsigned int type; /* iter_type | direction */
	size_t iov_offset;
	size_t count;
	union {
		const struct iovec *iov;
		const struct kvec *kvec;
		struct pipe_inode_info *pipe;
	};
	unsigned long nr_segs;
};

static inline int iov_iter_rw(const struct iov_iter *i)
{
	return i->type & (READ | WRITE);
}

static inline size_t iov_iter_count(const struct iov_iter *i)
{
	return i->count;
}

static inline bool iter_is_iovec(const struct iov_iter *i)
{
	return (i->type & ~(READ | WRITE)) == ITER_IOVEC;
}

static inline bool iov_iter_is_pipe(const struct iov_iter *i)
{
	return (i->type & ~(READ | WRITE)) == ITER_PIPE;
}

void iov_iter_init(struct iov_iter *i, unsigned int direction, const struct iovec *iov, unsigned long nr_segs,
		   size_t count);
void iov_iter_kvec(struct iov_iter *i, unsigned int direction, const struct kvec *kvec, unsigned long nr_segs,
		   size_t count);
/* A read into the buffers of pipe (splice): pages of the page cache are
 * lent to it with a reference, other bytes are copied into pages of its own. */
void iov_iter_pipe(struct iov_iter *i, unsigned int direction, struct pipe_inode_info *pipe, size_t count);
void iov_iter_advance(struct iov_iter *i, size_t bytes);
void iov_iter_revert(struct iov_iter *i, size_t bytes);
/* Cuts the iterator to count bytes (the rest is put back with iov_iter_reexpand). */
static inline void iov_iter_truncate(struct iov_iter *i, u64 count)
{
	if (i->count > count)
		i->count = count;
}
static inline void iov_iter_reexpand(struct iov_iter *i, size_t count)
{
	i->count = count;
}
/* Copies out of/into the vectors and advances; the bytes copied (short on a fault). */
size_t copy_to_iter(const void *addr, size_t bytes, struct iov_iter *i);
size_t copy_from_iter(void *addr, size_t bytes, struct iov_iter *i);
size_t copy_page_to_iter(struct page *page, size_t offset, size_t bytes, struct iov_iter *i);
/* Copies into a page without advancing (the caller advances by the result). */
size_t iov_iter_copy_from_user_atomic(struct page *page, struct iov_iter *i, unsigned long offset,
				      size_t bytes);
/* 0 when the next bytes of a user iovec can be read. */
int iov_iter_fault_in_readable(struct iov_iter *i, size_t bytes);
/* The OR of every segment's address and length (for alignment checks). */
unsigned long iov_iter_alignment(const struct iov_iter *i);
