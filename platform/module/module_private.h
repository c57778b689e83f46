/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Private to platform/module: the ELF facts the loader reads from a module
 * file before loading it, the export table, and the loader's record.
 *
 * Lock order: module_mutex (the loader's, held across a whole load/unload)
 * -> exports_lock (the export table, also taken by registration from the
 * constructors a load runs).
 */
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>
#include <linux/types.h>

struct module;
struct kernel_symbol;

namespace module_core {

struct elf_symbol {
	std::string name;
	u64 value;  /* link-time address */
	u64 size;
	bool weak;
	bool defined;
	bool is_tls;
};

struct elf_reloc {
	u64 offset;     /* link-time address of the word */
	u32 type;
	s64 addend;
	std::string sym;
};

struct elf_info {
	std::vector<elf_symbol> undefined;
	std::vector<elf_symbol> defined;
	std::vector<std::string> modinfo;   /* "tag=value" */
	std::vector<elf_reloc> relocs;      /* dynamic relocations naming a symbol */
	u64 relro_start = 0, relro_size = 0;
	u64 load_size = 0;                  /* span of the PT_LOAD segments */
};

/* Reads the dynamic symbols, relocations and .modinfo of an ELF64 shared object or executable. */
int read_elf(const std::vector<uint8_t> &file, elf_info *out);
int read_elf_file(const std::string &path, elf_info *out);

/* Host dynamic-linker side (host_loader.cpp). */
void *host_dlopen(const std::string &path, std::string *error);
void host_dlclose(void *handle);
u64 host_load_bias(void *handle);          /* NULL: the program itself */
void *host_dlsym(void *handle, const char *name);
bool host_symbol_exists(const char *name); /* anywhere in the process */
/* Rewrites one relocated word (restoring read-only protection inside RELRO). */
void host_patch_word(u64 addr, u64 value, bool in_relro);
std::string host_demangle(const std::string &name);
std::vector<std::string> host_list_dir(const std::string &dir, const std::string &suffix);
bool host_file_exists(const std::string &path);
std::string host_default_module_dir();
/* A private copy of @path when the object is still resident from an earlier load. */
std::string host_fresh_copy(const std::string &path);
void host_unlink(const std::string &path);

/* Export table. */
std::vector<kernel_symbol> exports_snapshot();
void exports_drop_owner(const char *owner);

/* Boot's entry points. */
void set_module_dir(const std::string &dir);
int load_all();

} // namespace module_core

struct kobject;

/* The loader's record of a loaded module (struct module's ->p). Fields under module_mutex. */
struct module_private {
	struct module *mod = nullptr;
	std::string name, path;
	void *handle = nullptr;
	u64 bias = 0;
	module_core::elf_info elf;
	std::map<std::string, u64> defs;             /* defined symbol -> run-time address */
	std::vector<module_private *> uses;          /* modules whose exports it uses */
	std::vector<module_private *> used_by;       /* modules using its exports */
	std::atomic<int> refs{0};                    /* references: users' and try_module_get()'s */
	std::string license;
	bool gpl = false;
	struct kobject *holders_dir = nullptr;
};

namespace module_core {
int module_sysfs_setup(module_private *m);
}
