/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Private to platform/boot: the registries filled before main() and the
 * command-line parser shared by boot and the module loader.
 */
#include <string>
#include <vector>
#include <linux/init.h>

namespace boot_core {

/* The kernel's next_arg(): one "param[=value]" with quotes, splitting @args in place. */
char *next_arg(char *args, char **param, char **val);
/* The kernel's parameq(): '-' and '_' compare equal. */
bool parameq(const char *a, const char *b);
bool parameqn(const char *a, const char *b, size_t n);

/*
 * parse_args(): every option of @args handed to @one(param, val); "--" stops.
 * Errors are reported as "<doing>: Unknown parameter `p'" (-ENOENT) or
 * "<doing>: `v' invalid for parameter `p'" and the last one is returned.
 */
using param_fn = int (*)(char *param, char *val, const char *doing, void *arg);
int parse_args(const char *doing, char *args, void *arg, param_fn one, char **after_dashes);

/* Boot steps of init/main.c. */
void parse_early_param(const std::string &cmdline);
void parse_boot_args(const std::string &cmdline);
void run_initcall_level(int level);
int initcall_count(int level);
const char *initcall_level_name(int level);

extern bool initcall_debug;

} // namespace boot_core
