// Initcall registry: filled by static constructors before main().
#include <linux/init.h>
#include <linux/export.h>
#include <vector>

namespace {
struct initcall_rec {
	int level;
	initcall_t fn;
	const char *name;
};
std::vector<initcall_rec> &initcalls()
{
	static std::vector<initcall_rec> v;
	return v;
}
std::vector<kernel_symbol> &exports()
{
	static std::vector<kernel_symbol> v;
	return v;
}
} // namespace

namespace sim {
void register_initcall(int level, initcall_t fn, const char *name)
{
	initcalls().push_back({level, fn, name});
}
void register_export(const kernel_symbol &sym)
{
	exports().push_back(sym);
}
} // namespace sim
