// Symbol lookup by address for %pS and friends: symbols registered through
// sim::kallsyms_add() first, then the symbol tables of the image and the
// loaded modules (host_kallsyms.cpp).
#include <mutex>
#include <set>
#include "lib.h"
#include <linux/export.h>
#include <linux/string.h>
#include <sim/kallsyms.h>

#undef sprintf

using namespace klib;

namespace {

// Resolves addresses to symbol names and names to addresses, and formats the results as text.
// Registered symbols sit in one mutex-guarded map keyed by start address, and each query tries
// that map before falling back to the host symbol tables. Address queries go through lookup(),
// which fills a host_symbol that the exported functions copy out or print. Registering or removing
// symbols changes only the map.
struct registered_symbol {
	std::string name;
	unsigned long size;
	std::string module;
};

// Registered symbols by start address; the lock covers only this table.
struct registry {
	std::mutex lock;
	std::map<unsigned long, registered_symbol> by_addr;
};

registry &symbols()
{
	static registry r;
	return r;
}

bool registered_lookup(unsigned long addr, host_symbol *out)
{
	registry &r = symbols();
	std::lock_guard<std::mutex> guard(r.lock);

	// upper_bound finds the first start above addr, so the entry before it is the nearest start at
	// or below addr. With a symbol at 0x1000 of size 0x20, 0x1010 gives offset 0x10, while 0x1020
	// is rejected by the size check.
	auto it = r.by_addr.upper_bound(addr);
	if (it == r.by_addr.begin())
		return false;
	--it;
	const registered_symbol &sym = it->second;
	// A size of 0 counts as one byte, so such a symbol matches its exact start address only.
	if (addr - it->first >= std::max(sym.size, 1UL))
		return false;
	strscpy(out->name, sym.name.c_str(), sizeof(out->name));
	out->size = sym.size;
	out->offset = addr - it->first;
	// Module names of registered symbols live as long as the symbol; keep a stable copy.
	static std::mutex names_lock;
	// Names are never erased from this set and its nodes do not move, so a returned modname
	// outlives kallsyms_remove_module().
	static std::set<std::string> module_names;
	if (sym.module.empty()) {
		out->modname = NULL;
	} else {
		std::lock_guard<std::mutex> names_guard(names_lock);
		out->modname = module_names.insert(sym.module).first->c_str();
	}
	return true;
}

bool lookup(unsigned long addr, host_symbol *out)
{
	return registered_lookup(addr, out) || host_symbol_at(addr, out);
}

// "name", "+0xoff/0xsize" when asked, " [module]"; or the bare address.
int format_symbol(char *buffer, unsigned long address, int symbol_offset, bool add_offset)
{
	host_symbol sym;

	// With symbol_offset -1 the byte before address is looked up, which keeps a return address
	// just past a function's end inside that function. For 0x1020 in the symbol above, 0x101f is
	// found at offset 0x1f, and subtracting -1 prints 0x20.
	address += symbol_offset;
	if (!lookup(address, &sym))
		return k_sprintf(buffer, "0x%lx", address - symbol_offset);
	int len = k_sprintf(buffer, "%s", sym.name);
	if (add_offset)
		len += k_sprintf(buffer + len, "+%#lx/%#lx", sym.offset - symbol_offset, sym.size);
	if (sym.modname)
		len += k_sprintf(buffer + len, " [%.*s]", (int)MODULE_NAME_LEN - 1, sym.modname);
	return len;
}

} // namespace

namespace sim {

void kallsyms_add(const char *name, unsigned long addr, unsigned long size, const char *module)
{
	registry &r = symbols();
	std::lock_guard<std::mutex> guard(r.lock);

	// Registering the same start address again replaces the earlier entry.
	r.by_addr[addr] = registered_symbol{ name, size, module ? module : "" };
}

void kallsyms_remove_module(const char *module)
{
	registry &r = symbols();
	std::lock_guard<std::mutex> guard(r.lock);

	std::erase_if(r.by_addr, [module](const auto &entry) { return entry.second.module == module; });
}

} // namespace sim

const char *kallsyms_lookup(unsigned long addr, unsigned long *symbolsize, unsigned long *offset,
			    char **modname, char *namebuf)
{
	host_symbol sym;

	// namebuf must hold KSYM_NAME_LEN bytes; it is left as an empty string when the lookup fails.
	namebuf[KSYM_NAME_LEN - 1] = '\0';
	namebuf[0] = '\0';
	if (!lookup(addr, &sym))
		return NULL;
	strscpy(namebuf, sym.name, KSYM_NAME_LEN);
	if (symbolsize)
		*symbolsize = sym.size;
	if (offset)
		*offset = sym.offset;
	if (modname)
		*modname = (char *)sym.modname;
	return namebuf;
}
EXPORT_SYMBOL(kallsyms_lookup);

int kallsyms_lookup_size_offset(unsigned long addr, unsigned long *symbolsize, unsigned long *offset)
{
	host_symbol sym;

	if (!lookup(addr, &sym))
		return 0;
	if (symbolsize)
		*symbolsize = sym.size;
	if (offset)
		*offset = sym.offset;
	return 1;
}
EXPORT_SYMBOL(kallsyms_lookup_size_offset);

unsigned long kallsyms_lookup_name(const char *name)
{
	{
		// The scan runs in address order, so the lowest address wins among duplicate names. The
		// inner block drops the lock before the host tables are searched.
		registry &r = symbols();
		std::lock_guard<std::mutex> guard(r.lock);
		for (const auto &[addr, sym] : r.by_addr)
			if (sym.name == name)
				return addr;
	}
	return host_symbol_address(name);
}
EXPORT_SYMBOL(kallsyms_lookup_name);

int lookup_symbol_name(unsigned long addr, char *symname)
{
	host_symbol sym;

	symname[0] = '\0';
	if (!lookup(addr, &sym))
		return -ERANGE;
	strscpy(symname, sym.name, KSYM_NAME_LEN);
	return 0;
}
EXPORT_SYMBOL(lookup_symbol_name);

int sprint_symbol(char *buffer, unsigned long address)
{
	return format_symbol(buffer, address, 0, true);
}
EXPORT_SYMBOL(sprint_symbol);

int sprint_symbol_no_offset(char *buffer, unsigned long address)
{
	return format_symbol(buffer, address, 0, false);
}
EXPORT_SYMBOL(sprint_symbol_no_offset);

int sprint_backtrace(char *buffer, unsigned long address)
{
	return format_symbol(buffer, address, -1, true);
}
EXPORT_SYMBOL(sprint_backtrace);
