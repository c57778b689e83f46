// The export table: EXPORT_SYMBOL()/EXPORT_SYMBOL_GPL() records of the image
// (registered before main()) and of loaded modules (registered while their
// object loads, dropped when it unloads). The loader resolves a module's
// undefined symbols against these records only.
#include <mutex>
#include "module_private.h"
#include <linux/export.h>
#include <linux/printk.h>

namespace module_core {
namespace {
std::mutex exports_lock;
std::vector<kernel_symbol> &exports()
{
	static std::vector<kernel_symbol> v;
	return v;
}
} // namespace

std::vector<kernel_symbol> exports_snapshot()
{
	std::lock_guard<std::mutex> g(exports_lock);
	return exports();
}

void exports_drop_owner(const char *owner)
{
	std::lock_guard<std::mutex> g(exports_lock);
	auto &v = exports();
	v.erase(std::remove_if(v.begin(), v.end(),
			       [&](const kernel_symbol &s) { return s.owner && !strcmp(s.owner, owner); }),
		v.end());
}

} // namespace module_core

namespace sim {
/* The address of an export of the image or a loaded module, as the loader resolves it. */
const void *module_symbol(const std::string &name)
{
	std::lock_guard<std::mutex> g(module_core::exports_lock);
	for (const kernel_symbol &s : module_core::exports())
		if (name == s.name)
			return s.addr;
	return nullptr;
}

void register_export(const kernel_symbol &sym)
{
	std::lock_guard<std::mutex> g(module_core::exports_lock);
	module_core::exports().push_back(sym);
}
} // namespace sim
