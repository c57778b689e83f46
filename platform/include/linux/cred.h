/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Credentials of the running task as file systems read them: fs user and
 * group ids, supplementary groups and the file-creation mask. The stand-in
 * keeps one set per thread (sim::cred_scope in <sim/vfs.h> changes it);
 * threads start as root with umask 022.
 */
#include <linux/uidgid.h>

kuid_t current_fsuid(void);
kgid_t current_fsgid(void);
kuid_t current_uid(void);
/* The effective user id (the stand-in keeps one uid per thread: real,
 * effective and fs ids are the same). */
kuid_t current_euid(void);
kgid_t current_gid(void);
/* Is gid the fs group or one of the supplementary groups? */
bool in_group_p(kgid_t grp);
unsigned int current_umask(void);
/* The caller may override permission checks (root). */
bool capable_fowner(void);
