// Host dynamic-linker side of the module loader: dlopen with every symbol
// bound now and made visible to later modules, load biases, relocation
// rewrites, and the module directory.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include "module_private.h"

#ifndef Q8_DEFAULT_MODULE_DIR
#define Q8_DEFAULT_MODULE_DIR ""
#endif

namespace module_core {

void *host_dlopen(const std::string &path, std::string *error)
{
	void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
	if (!h && error) {
		const char *e = dlerror();
		*error = e ? e : "dlopen failed";
	}
	return h;
}

void host_dlclose(void *handle)
{
	if (handle)
		dlclose(handle);
}

static int first_object(struct dl_phdr_info *info, size_t, void *data)
{
	*(u64 *)data = info->dlpi_addr;
	return 1;
}

u64 host_load_bias(void *handle)
{
	if (!handle) {
		u64 bias = 0;
		dl_iterate_phdr(first_object, &bias);
		return bias;
	}
	struct link_map *lm = nullptr;
	if (dlinfo(handle, RTLD_DI_LINKMAP, &lm) != 0 || !lm)
		return 0;
	return lm->l_addr;
}

void *host_dlsym(void *handle, const char *name)
{
	return dlsym(handle ? handle : RTLD_DEFAULT, name);
}

bool host_symbol_exists(const char *name)
{
	return dlsym(RTLD_DEFAULT, name) != nullptr;
}

void host_patch_word(u64 addr, u64 value, bool in_relro)
{
	long page = sysconf(_SC_PAGESIZE);
	void *pg = (void *)(addr & ~(u64)(page - 1));
	size_t len = (addr + 8 > (u64)pg + page) ? 2 * page : page;
	if (in_relro)
		mprotect(pg, len, PROT_READ | PROT_WRITE);
	memcpy((void *)addr, &value, sizeof(value));
	if (in_relro)
		mprotect(pg, len, PROT_READ);
}

std::string host_demangle(const std::string &name)
{
	int status = 0;
	char *d = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
	if (!d)
		return name;
	std::string out(d);
	free(d);
	return out;
}

std::vector<std::string> host_list_dir(const std::string &dir, const std::string &suffix)
{
	std::vector<std::string> out;
	DIR *d = opendir(dir.c_str());
	if (!d)
		return out;
	while (struct dirent *e = readdir(d)) {
		std::string n = e->d_name;
		if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
			out.push_back(n);
	}
	closedir(d);
	std::sort(out.begin(), out.end());
	return out;
}

bool host_file_exists(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

/* Q8_MODULE_DIR, else the build's module directory, else "modules" beside the program. */
std::string host_default_module_dir()
{
	const char *env = getenv("Q8_MODULE_DIR");
	if (env && *env)
		return env;
	if (*Q8_DEFAULT_MODULE_DIR)
		return Q8_DEFAULT_MODULE_DIR;
	char buf[4096];
	ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
	std::string p = n > 0 ? std::string(buf, (size_t)n) : std::string("./x");
	return p.substr(0, p.rfind('/')) + "/modules";
}

/*
 * The dynamic linker keeps an object resident while anything pins it; a
 * reload then needs its own copy so that its constructors (the module's
 * registrations) run again, as a fresh insmod does.
 */
std::string host_fresh_copy(const std::string &path)
{
	void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
	if (!h)
		return path;
	dlclose(h);
	static unsigned seq;
	std::string base = path.substr(path.rfind('/') + 1);
	std::string copy = "/tmp/q8mod-" + std::to_string(getpid()) + "-" + std::to_string(++seq) + "-" + base;
	int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	int out = open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
	if (in < 0 || out < 0) {
		if (in >= 0)
			close(in);
		if (out >= 0)
			close(out);
		return path;
	}
	char buf[65536];
	ssize_t n;
	while ((n = read(in, buf, sizeof(buf))) > 0)
		if (write(out, buf, (size_t)n) != n)
			break;
	close(in);
	close(out);
	return copy;
}

} // namespace module_core

namespace module_core {
void host_unlink(const std::string &path)
{
	unlink(path.c_str());
}
} // namespace module_core
