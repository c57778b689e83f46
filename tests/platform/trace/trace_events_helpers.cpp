// SPDX-License-Identifier: GPL-2.0
/* Defines the test events: both systems from one file, as the kernel allows. */
#include <linux/kernel.h>

#define CREATE_TRACE_POINTS
#include "q8test_trace.h"
#include "q8test_other.h"

int q8test_assignments;
