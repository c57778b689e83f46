/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The buffers of a pipe as splice fills them: each holds a reference on a
 * page and the bytes of it that belong to the pipe. A pipe here is only a
 * splice target: the caller gives it an array of `buffers` slots.
 */
#include <linux/types.h>

struct page;

struct pipe_buffer {
	struct page *page;
	unsigned int offset, len;
	unsigned int flags;
};

/* The page was allocated for the pipe (copied data); bytes may be appended. */
#define PIPE_BUF_FLAG_OWNED 0x100

struct pipe_inode_info {
	unsigned int nrbufs;  /* slots in use, from bufs[0] */
	unsigned int buffers; /* slots */
	struct pipe_buffer *bufs;
};

/* Drops every buffer's page reference and empties the pipe. */
void pipe_release_buffers(struct pipe_inode_info *pipe);
