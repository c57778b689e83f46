/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The file-I/O recorder: for one process, every buffered file read as
 * (file, page range), sorted and merged on request into a list of paths
 * with page extents read from /proc/<pid>/io_record_control.
 *
 * Lock order: status_lock (state changes, rendering) -> record_rwlock
 * (record_enable and record_target; the read hook only try-locks it for
 * reading and drops the event when it cannot). record_buf_cursor is
 * atomic; record slots are written once by the hook that reserved them.
 */
#include <linux/mm_types.h>
#include <linux/types.h>

struct file;

#define IO_RECORD_MAX 131072
#define IO_RECORD_RESULT_SIZE (5 * 1024 * 1024)

enum io_record_status {
	IO_RECORD_READY = 1,
	IO_RECORD_RECORDING = 2,
	IO_RECORD_STOPPED = 3,
	IO_RECORD_RENDERING = 4,
	IO_RECORD_RENDERED = 5,
};

/* The read paths' hook: records pages [first, first + count) of file when
 * the caller's process is being recorded. Never sleeps or waits. */
void record_io_info(struct file *file, pgoff_t first, unsigned long count);

bool init_record(void);
bool start_record(pid_t pid);
bool stop_record(void);
bool post_processing_records(void);
/* Resets, whatever the state but rendering (waits it out); false when the
 * recorder has no buffers. Every unmount calls it. */
bool forced_init_record(void);

/* For tests: records used and the state. */
int io_record_count(void);
int io_record_status(void);

int io_record_init(void);
