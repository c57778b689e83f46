/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* Task priority ranges: 0..99 real-time, 100..139 for nice -20..19. */

#define MAX_NICE 19
#define MIN_NICE -20
#define NICE_WIDTH (MAX_NICE - MIN_NICE + 1)
#define MAX_USER_RT_PRIO 100
#define MAX_RT_PRIO MAX_USER_RT_PRIO
/* Exclusive bound: 100 + 40 = 140, one past nice 19. */
#define MAX_PRIO (MAX_RT_PRIO + NICE_WIDTH)
/* Nice 0 lands here, 100 + 40 / 2 = 120, so nice -5 converts to 115. */
#define DEFAULT_PRIO (MAX_RT_PRIO + NICE_WIDTH / 2)
#define NICE_TO_PRIO(nice) ((nice) + DEFAULT_PRIO)
#define PRIO_TO_NICE(prio) ((prio) - DEFAULT_PRIO)
/* Rebases nice priorities to 0..39; real-time ones come out negative. */
#define USER_PRIO(p) ((p) - MAX_RT_PRIO)
#define TASK_USER_PRIO(p) USER_PRIO((p)->static_prio)
#define MAX_USER_PRIO (USER_PRIO(MAX_PRIO))
