// The module loader of kernel/module.c: a module file's undefined symbols
// are resolved against the export table before anything runs (a missing or
// GPL-only-for-a-proprietary-module symbol is "Unknown symbol"), the object
// is loaded, its references are bound to the exports that resolved them,
// its parameters are parsed, /sys/module/<name>/ is made, and init runs.
// Unloading is refused while dependents or references remain, or when the
// module has an init but no exit.
#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include "module_private.h"
#include "../boot/boot_private.h"
#include <linux/export.h>
#include <linux/module.h>
#include <linux/notifier.h>
#include <linux/printk.h>
#include <sim/boot.h>
#include <sim/params.h>

// Loads, links, tracks and unloads modules, and answers queries about them. module_modprobe and
// load_all scan the directory and load dependencies first; module_insmod goes straight to
// load_module. That checks symbols from the file, maps the object, patches its references, links
// it into g_modules and runs init. drop_module_locked undoes this, for a failed load or for
// unload_module. module_mutex guards the list and the links between modules, and is released while
// a module's init, exit and notifier callbacks run.
#define R_X86_64_64 1
#define R_X86_64_COPY 5
#define R_X86_64_GLOB_DAT 6
#define R_X86_64_JUMP_SLOT 7
#define R_AARCH64_ABS64 257
#define R_AARCH64_COPY 1024
#define R_AARCH64_GLOB_DAT 1025
#define R_AARCH64_JUMP_SLOT 1026

namespace module_core {

/* TAINT_PROPRIETARY_MODULE: reported once, by the first non-GPL module. */
static bool g_tainted_proprietary;

// Not recursive: load_module, unload_module, find_module and __module_address take it, so none of
// them may be called with it held.
std::mutex module_mutex;
static std::vector<module_private *> g_modules; /* newest first, under module_mutex */
static std::string g_module_dir;
static BLOCKING_NOTIFIER_HEAD(module_notify_list);

namespace {

struct image_table {
	bool ready = false;
	std::map<std::string, u64> defs;
};

// Maps the program's own symbols to run-time addresses, built on first use. ready is set before
// the read, so if that fails the table stays empty and is not tried again.
image_table &image()
{
	static image_table t;
	if (!t.ready) {
		t.ready = true;
		elf_info info;
		if (read_elf_file("/proc/self/exe", &info) == 0) {
			/*
			 * A copy relocation places a host library's variable (the
			 * sanitizer's option words, std::cerr) in the program: it is
			 * defined there but is not the image's own symbol.
			 */
			std::set<std::string> copied;
			for (const auto &r : info.relocs)
				if (r.type == R_X86_64_COPY || r.type == R_AARCH64_COPY)
					copied.insert(r.sym);
			u64 bias = host_load_bias(nullptr);
			for (const auto &s : info.defined)
				if (!copied.count(s.name))
					t.defs[s.name] = bias + s.value;
		}
	}
	return t;
}

/* The kernel's license_is_gpl_compatible(). */
bool license_is_gpl_compatible(const std::string &l)
{
	// The match is exact, so a missing license, which modinfo_get returns as an empty string,
	// counts as proprietary.
	return l == "GPL" || l == "GPL v2" || l == "GPL and additional rights" || l == "Dual BSD/GPL" ||
	       l == "Dual MIT/GPL" || l == "Dual MPL/GPL";
}

std::string modinfo_get(const elf_info &elf, const char *tag)
{
	std::string key = std::string(tag) + "=";
	for (const auto &s : elf.modinfo)
		if (s.compare(0, key.size(), key) == 0)
			return s.substr(key.size());
	return "";
}

// File names may have dashes where module names have underscores: "my-mod" and "my_mod" are one
// module.
std::string normalize(std::string name)
{
	std::replace(name.begin(), name.end(), '-', '_');
	return name;
}

/* "foo(int)" -> "foo": what a C programmer would call the symbol. */
std::string display_name(const std::string &sym)
{
	std::string d = host_demangle(sym);
	size_t paren = d.find('(');
	return paren == std::string::npos ? d : d.substr(0, paren);
}

module_private *find_locked(const std::string &name)
{
	for (auto *m : g_modules)
		if (m->name == name)
			return m;
	return nullptr;
}

/* The export (if any) at @addr owned by @owner (NULL: the image). */
const kernel_symbol *export_at(const std::vector<kernel_symbol> &exports, u64 addr, const char *owner)
{
	// Compared by address because a C++ symbol's ELF name is mangled. The result points into
	// exports, so the caller must keep that vector alive.
	for (const auto &ks : exports) {
		if ((u64)ks.addr != addr)
			continue;
		if (!owner ? !ks.owner : (ks.owner && !strcmp(ks.owner, owner)))
			return &ks;
	}
	return nullptr;
}

struct resolution {
	std::map<std::string, u64> addrs;
	std::set<module_private *> deps;
};

/*
 * simplify_symbols(): every undefined symbol must be an export of the image
 * or of a loaded module (GPL-only exports only for GPL-compatible modules);
 * the stand-in's registration interface (namespace sim) and the host's own
 * libraries (the C and C++ runtime) are the compiler's, not the kernel's.
 */
int resolve_symbols(module_private *m, resolution *res)
{
	const auto exports = exports_snapshot();
	const image_table &img = image();
	int err = 0;
	for (const auto &u : m->elf.undefined) {
		// A thread-local symbol's value is an offset in its TLS block, not an address, so it is
		// left to the host linker.
		if (u.is_tls)
			continue;
		const kernel_symbol *ks = nullptr;
		module_private *owner = nullptr;
		bool defined_somewhere = false;
		u64 addr = 0;
		auto it = img.defs.find(u.name);
		if (it != img.defs.end()) {
			defined_somewhere = true;
			addr = it->second;
			ks = export_at(exports, addr, nullptr);
		}
		// The image's export wins; otherwise modules are searched newest first. A definition
		// without an export only sets defined_somewhere, which later blocks the host-library
		// fallback.
		for (auto *lm : g_modules) {
			if (ks)
				break;
			auto mi = lm->defs.find(u.name);
			if (mi == lm->defs.end())
				continue;
			defined_somewhere = true;
			if ((ks = export_at(exports, mi->second, lm->name.c_str()))) {
				addr = mi->second;
				owner = lm;
			}
		}
		// A GPL-only export wanted by a proprietary module fails here and, with ks set, both tests
		// below too, so it ends as an unknown symbol.
		if (ks && (!ks->gpl_only || m->gpl)) {
			res->addrs[u.name] = addr;
			if (owner)
				res->deps.insert(owner);
			continue;
		}
		if (!ks && defined_somewhere && it != img.defs.end() && display_name(u.name).rfind("sim::", 0) == 0) {
			res->addrs[u.name] = addr;
			continue;
		}
		// Left to the host linker: a weak symbol may stay null, and a host library supplies the
		// rest. Neither applies once the image or a module defines the name without exporting it.
		if (!ks && !defined_somewhere && (u.weak || host_symbol_exists(u.name.c_str())))
			continue;
		pr_warn("%s: Unknown symbol %s (err %d)\n", m->name.c_str(), display_name(u.name).c_str(), -ENOENT);
		err = -ENOENT;
	}
	return err;
}

/* Binds every reference to the export that resolved it (the host linker may have chosen another definition). */
void apply_resolution(module_private *m, const resolution &res)
{
	for (const auto &r : m->elf.relocs) {
		auto it = res.addrs.find(r.sym);
		if (it == res.addrs.end())
			continue;
		u64 value;
		// On x86-64 these two types store the plain symbol address and ignore the addend; the
		// others add it. For symbol 0x5000 and addend 8, R_X86_64_64 stores 0x5008,
		// R_X86_64_GLOB_DAT 0x5000. Copy and other types are skipped.
		if (r.type == R_X86_64_GLOB_DAT || r.type == R_X86_64_JUMP_SLOT)
			value = it->second;
		else if (r.type == R_X86_64_64 || r.type == R_AARCH64_ABS64 || r.type == R_AARCH64_GLOB_DAT ||
			 r.type == R_AARCH64_JUMP_SLOT)
			value = it->second + r.addend;
		else
			continue;
		u64 where = m->bias + r.offset;
		u64 cur;
		memcpy(&cur, (void *)where, sizeof(cur));
		if (cur == value)
			continue;
		// The host linker has made the RELRO range read-only by now, so host_patch_word must lift
		// that for the write.
		bool relro = r.offset >= m->elf.relro_start && r.offset < m->elf.relro_start + m->elf.relro_size;
		host_patch_word(where, value, relro);
	}
}

std::string module_path(const std::string &name)
{
	for (const auto &f : host_list_dir(g_module_dir, ".so"))
		if (normalize(f.substr(0, f.size() - 3)) == name)
			return g_module_dir + "/" + f;
	return "";
}

int unknown_module_param_cb(char *param, char *val, const char *modname, void *arg)
{
	int ret = sim::param_set(modname, param, val);
	// An unknown option must not stop the load; other errors from param_set do.
	if (ret == -ENOENT) {
		pr_warn("%s: unknown parameter '%s' ignored\n", modname, param);
		return 0;
	}
	return ret;
}

// Takes m apart and frees it; the caller holds module_mutex and must not touch m or its struct
// module afterwards. Exports go before host_dlclose, since their addresses lie in the object,
// which may be unmapped there.
void drop_module_locked(module_private *m)
{
	for (auto *d : m->uses) {
		d->used_by.erase(std::remove(d->used_by.begin(), d->used_by.end(), m), d->used_by.end());
		d->refs--;
		if (d->holders_dir)
			sysfs_remove_link(d->holders_dir, m->name.c_str());
	}
	if (m->holders_dir)
		kobject_put(m->holders_dir);
	sim::module_params_teardown(m->name.c_str());
	exports_drop_owner(m->name.c_str());
	g_modules.erase(std::remove(g_modules.begin(), g_modules.end(), m), g_modules.end());
	host_dlclose(m->handle);
	delete m;
}

} // namespace

int module_sysfs_setup(module_private *m);

/* load_module() then do_init_module(). */
int load_module(const std::string &name, const std::string &args)
{
	std::unique_lock<std::mutex> lock(module_mutex);
	if (find_locked(name))
		return -EEXIST;
	std::string path = module_path(name);
	if (path.empty())
		return -ENOENT;
	auto *m = new module_private();
	m->name = name;
	m->path = path;
	int ret = read_elf_file(path, &m->elf);
	if (ret) {
		pr_err("%s: not a loadable module (%d)\n", name.c_str(), ret);
		delete m;
		return -ENOEXEC;
	}
	m->license = modinfo_get(m->elf, "license");
	m->gpl = license_is_gpl_compatible(m->license);
	if (!m->gpl) {
		if (!g_tainted_proprietary)
			pr_warn("%s: module license '%s' taints kernel.\n", name.c_str(),
				m->license.empty() ? "unspecified" : m->license.c_str());
		if (!g_tainted_proprietary)
			pr_warn("Disabling lock debugging due to kernel taint\n");
		g_tainted_proprietary = true;
	}
	resolution res;
	ret = resolve_symbols(m, &res);
	if (ret) {
		delete m;
		return ret;
	}

	std::string load_path = host_fresh_copy(path);
	std::string error;
	m->handle = host_dlopen(load_path, &error);
	// The mapping outlives the file name, so a temporary copy can be removed at once, even when
	// dlopen failed.
	if (load_path != path)
		host_unlink(load_path);
	if (!m->handle) {
		pr_err("%s: %s\n", name.c_str(), error.c_str());
		exports_drop_owner(name.c_str());
		delete m;
		return -ENOEXEC;
	}
	m->bias = host_load_bias(m->handle);
	for (const auto &s : m->elf.defined)
		m->defs[s.name] = m->bias + s.value;
	// Has to wait until here: the words to patch exist only once the object is mapped and its bias
	// known.
	apply_resolution(m, res);

	auto tm = m->defs.find("__this_module");
	if (tm == m->defs.end()) {
		pr_err("%s: module has no __this_module\n", name.c_str());
		exports_drop_owner(name.c_str());
		sim::module_params_teardown(name.c_str());
		host_dlclose(m->handle);
		delete m;
		return -ENOEXEC;
	}
	struct module *mod = (struct module *)tm->second;
	m->mod = mod;
	mod->p = m;
	mod->state = MODULE_STATE_UNFORMED;
	snprintf(mod->name, sizeof(mod->name), "%s", name.c_str());
	auto fi = m->defs.find("init_module");
	auto fe = m->defs.find("cleanup_module");
	mod->init = fi != m->defs.end() ? (int (*)(void))fi->second : nullptr;
	mod->exit = fe != m->defs.end() ? (void (*)(void))fe->second : nullptr;
	mod->core_layout.base = (void *)m->bias;
	mod->core_layout.size = (unsigned int)m->elf.load_size;
	mod->core_layout.text_size = mod->core_layout.size;
	mod->taints = m->gpl ? 0 : 1;
	// From here on a failure is undone by drop_module_locked, which reverses the list entry and
	// the links made below.
	g_modules.insert(g_modules.begin(), m);
	for (auto *d : res.deps) {
		m->uses.push_back(d);
		d->used_by.push_back(m);
		d->refs++;
	}

	std::string argbuf = args;
	// Options are applied before init so that init sees their values; the callback passes them to
	// sim::param_set.
	ret = boot_core::parse_args(name.c_str(), argbuf.data(), nullptr, unknown_module_param_cb, nullptr);
	if (!ret)
		ret = module_sysfs_setup(m);
	if (ret) {
		drop_module_locked(m);
		return ret;
	}
	mod->state = MODULE_STATE_COMING;
	// Init and the notifiers run unlocked, so they can call find_module and others that take
	// module_mutex. Meanwhile m is already listed, so a second load of the name gets -EEXIST, and
	// the COMING state makes unload_module refuse.
	lock.unlock();

	blocking_notifier_call_chain(&module_notify_list, MODULE_STATE_COMING, mod);
	ret = mod->init ? mod->init() : 0;
	// A failed init is not followed by exit; listeners that saw COMING are told GOING before the
	// object is dropped.
	if (ret < 0) {
		mod->state = MODULE_STATE_GOING;
		blocking_notifier_call_chain(&module_notify_list, MODULE_STATE_GOING, mod);
		lock.lock();
		drop_module_locked(m);
		return ret;
	}
	if (ret > 0) {
		pr_warn("do_init_module: '%s'->init suspiciously returned %d, it should follow 0/-E convention\n"
			"do_init_module: loading module anyway...\n",
			mod->name, ret);
	}
	mod->state = MODULE_STATE_LIVE;
	blocking_notifier_call_chain(&module_notify_list, MODULE_STATE_LIVE, mod);
	return 0;
}

/* delete_module(): dependents, then state, then init-without-exit, then references. */
int unload_module(const std::string &name)
{
	std::unique_lock<std::mutex> lock(module_mutex);
	module_private *m = find_locked(name);
	if (!m)
		return -ENOENT;
	if (!m->used_by.empty())
		return -EWOULDBLOCK;
	struct module *mod = m->mod;
	if (mod->state != MODULE_STATE_LIVE)
		return -EBUSY;
	// A module with an init but no exit is permanent; one with neither can be unloaded.
	if (mod->init && !mod->exit)
		return -EBUSY;
	if (m->refs.load() != 0)
		return -EWOULDBLOCK;
	// GOING makes try_module_get fail and a second unload return -EBUSY while exit runs without
	// the lock.
	mod->state = MODULE_STATE_GOING;
	lock.unlock();
	if (mod->exit)
		mod->exit();
	blocking_notifier_call_chain(&module_notify_list, MODULE_STATE_GOING, mod);
	lock.lock();
	drop_module_locked(m);
	return 0;
}

/* depmod's view: the modules on disk that define the symbols a module needs and the image does not export. */
struct disk_module {
	std::string name, path;
	elf_info elf;
	std::vector<std::string> deps, softdeps_pre;
};

static std::set<std::string> image_exported_names()
{
	std::set<std::string> out;
	std::set<u64> addrs;
	for (const auto &ks : exports_snapshot())
		if (!ks.owner)
			addrs.insert((u64)ks.addr);
	for (const auto &[n, a] : image().defs)
		if (addrs.count(a))
			out.insert(n);
	return out;
}

static std::vector<disk_module> scan_disk()
{
	std::vector<disk_module> mods;
	for (const auto &f : host_list_dir(g_module_dir, ".so")) {
		disk_module d;
		d.name = normalize(f.substr(0, f.size() - 3));
		d.path = g_module_dir + "/" + f;
		if (read_elf_file(d.path, &d.elf))
			continue;
		mods.push_back(std::move(d));
	}
	const auto image_exports = image_exported_names();
	for (auto &d : mods) {
		for (const auto &u : d.elf.undefined) {
			if (image_exports.count(u.name))
				continue;
			for (const auto &o : mods) {
				if (&o == &d)
					continue;
				// Any definition counts here, exported or not; the load checks that. The first
				// match in file-name order wins, and a symbol no module defines adds nothing.
				bool defines = std::any_of(o.elf.defined.begin(), o.elf.defined.end(),
							   [&](const elf_symbol &s) { return s.name == u.name; });
				if (defines) {
					if (std::find(d.deps.begin(), d.deps.end(), o.name) == d.deps.end())
						d.deps.push_back(o.name);
					break;
				}
			}
		}
		/* MODULE_SOFTDEP("pre: a b post: c"): the names after "pre:" up to "post:". */
		for (const auto &s : d.elf.modinfo) {
			if (s.rfind("softdep=", 0) != 0)
				continue;
			bool pre = false;
			// 8 is the length of "softdep=". For "softdep=pre: a b post: c" the words are pre:, a,
			// b, post:, c, and softdeps_pre gets a and b.
			size_t pos = 8;
			for (int guard = 0; guard < 256 && pos < s.size(); guard++) {
				size_t b = s.find_first_not_of(' ', pos);
				if (b == std::string::npos)
					break;
				size_t e = s.find(' ', b);
				std::string w = s.substr(b, e == std::string::npos ? std::string::npos : e - b);
				pos = e == std::string::npos ? s.size() : e;
				if (w == "pre:")
					pre = true;
				else if (w == "post:")
					pre = false;
				else if (pre)
					d.softdeps_pre.push_back(normalize(w));
			}
		}
	}
	return mods;
}

/* "<name>.<param>=<value>" options of the kernel command line, as modprobe passes them. */
static std::string cmdline_options(const std::string &name)
{
	std::string out;
	std::string line = saved_command_line ? saved_command_line : "";
	char *args = line.data();
	char *param, *val;
	for (int guard = 0; *args && guard < 4096; guard++) {
		args = boot_core::next_arg(args, &param, &val);
		const char *dot = strchr(param, '.');
		if (!dot || normalize(std::string(param, dot - param)) != name)
			continue;
		if (!out.empty())
			out += ' ';
		// The value goes back in quotes so one with spaces stays one option: my_mod.msg="a b"
		// yields msg="a b". An option without a value is passed as its bare name.
		out += std::string(dot + 1) + (val ? std::string("=\"") + val + "\"" : "");
	}
	return out;
}

// Loads name after its dependencies, depth first. Despite the name, module_mutex must not be held
// on entry: load_module takes it itself, so the check for an already loaded module locks only for
// its own block.
static int modprobe_locked_deps(const std::vector<disk_module> &mods, const std::string &name,
				std::set<std::string> *visiting)
{
	{
		std::lock_guard<std::mutex> g(module_mutex);
		if (find_locked(name))
			return 0;
	}
	auto it = std::find_if(mods.begin(), mods.end(), [&](const disk_module &d) { return d.name == name; });
	if (it == mods.end())
		return -ENOENT;
	// visiting keeps a name after its attempt, so a name met twice in one walk is tried once.
	if (!visiting->insert(name).second)
		return 0; /* a cycle: the load itself reports what is missing */
	// A failing soft dependency is ignored; a failing hard one below ends the load.
	for (const auto &s : it->softdeps_pre)
		modprobe_locked_deps(mods, s, visiting);
	for (const auto &d : it->deps) {
		int ret = modprobe_locked_deps(mods, d, visiting);
		if (ret)
			return ret;
	}
	int ret = load_module(name, cmdline_options(name));
	return ret == -EEXIST ? 0 : ret;
}

void set_module_dir(const std::string &dir)
{
	g_module_dir = dir;
}

/* Every module on disk, dependencies first, otherwise in name order. */
int load_all()
{
	if (g_module_dir.empty())
		g_module_dir = host_default_module_dir();
	auto mods = scan_disk();
	int err = 0;
	for (const auto &d : mods) {
		std::set<std::string> visiting;
		int ret = modprobe_locked_deps(mods, d.name, &visiting);
		if (ret) {
			pr_err("modprobe: %s failed: %d\n", d.name.c_str(), ret);
			// One failure does not stop the rest; the last error is returned.
			err = ret;
		}
	}
	return err;
}

} // namespace module_core

using namespace module_core;

namespace sim {

std::string module_dir()
{
	if (g_module_dir.empty())
		g_module_dir = host_default_module_dir();
	return g_module_dir;
}

int module_insmod(const std::string &name, const std::string &args)
{
	// Called for its side effect: module_path needs g_module_dir filled in.
	module_dir();
	return load_module(normalize(name), args);
}

int module_modprobe(const std::string &name)
{
	module_dir();
	auto mods = scan_disk();
	std::set<std::string> visiting;
	return modprobe_locked_deps(mods, normalize(name), &visiting);
}

int module_rmmod(const std::string &name)
{
	return unload_module(normalize(name));
}

/* lsmod: "Module  Size  Used by" then one line per module, newest first. */
std::string module_lsmod()
{
	std::lock_guard<std::mutex> g(module_mutex);
	std::string out = "Module                  Size  Used by\n";
	for (auto *m : g_modules) {
		char line[256];
		// The count covers dependents and other references alike: "2 bar" is one dependent plus
		// one try_module_get.
		snprintf(line, sizeof(line), "%-19s %8u  %d", m->name.c_str(), m->mod->core_layout.size, m->refs.load());
		out += line;
		for (size_t i = 0; i < m->used_by.size(); i++)
			out += (i ? "," : " ") + m->used_by[i]->name;
		out += "\n";
	}
	return out;
}

} // namespace sim

// Takes a reference that makes unload_module refuse; each success on a real module needs one
// module_put. NULL stands for built-in code, which cannot go away, and succeeds.
bool try_module_get(struct module *module)
{
	if (!module)
		return true;
	if (module->state == MODULE_STATE_GOING || !module->p)
		return false;
	module->p->refs++;
	return true;
}

void __module_get(struct module *module)
{
	if (module && module->p)
		module->p->refs++;
}

void module_put(struct module *module)
{
	if (module && module->p)
		module->p->refs--;
}

int module_refcount(struct module *mod)
{
	return mod && mod->p ? mod->p->refs.load() : 0;
}

// Takes no reference, so the pointer stays valid only while something else keeps the module
// loaded.
struct module *find_module(const char *name)
{
	std::lock_guard<std::mutex> g(module_mutex);
	module_private *m = find_locked(name);
	return m ? m->mod : NULL;
}

struct module *__module_address(unsigned long addr)
{
	std::lock_guard<std::mutex> g(module_mutex);
	// The end is exclusive: bias 0x10000 and load_size 0x3000 cover 0x10000 to 0x12fff.
	for (auto *m : g_modules)
		if (addr >= m->bias && addr < m->bias + m->elf.load_size)
			return m->mod;
	return NULL;
}

bool is_module_address(unsigned long addr)
{
	return __module_address(addr) != NULL;
}

// Pins the owning module until __symbol_put; an export of the image has no owner and needs no pin.
// NULL means an unknown symbol or an owner on its way out. Takes module_mutex through find_module.
void *__symbol_get(const char *symbol)
{
	for (const auto &ks : exports_snapshot()) {
		if (strcmp(ks.name, symbol))
			continue;
		if (ks.owner && !try_module_get(find_module(ks.owner)))
			return NULL;
		return (void *)ks.addr;
	}
	return NULL;
}

void __symbol_put(const char *symbol)
{
	for (const auto &ks : exports_snapshot())
		if (!strcmp(ks.name, symbol) && ks.owner)
			module_put(find_module(ks.owner));
}

int register_module_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_register(&module_notify_list, nb);
}

int unregister_module_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&module_notify_list, nb);
}

EXPORT_SYMBOL(try_module_get);
EXPORT_SYMBOL(module_put);
EXPORT_SYMBOL(__module_get);
EXPORT_SYMBOL(module_refcount);
EXPORT_SYMBOL_GPL(find_module);
EXPORT_SYMBOL_GPL(__module_address);
EXPORT_SYMBOL_GPL(__symbol_get);
EXPORT_SYMBOL_GPL(__symbol_put);
EXPORT_SYMBOL(register_module_notifier);
EXPORT_SYMBOL(unregister_module_notifier);
