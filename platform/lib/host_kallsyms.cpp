// Symbols of the running image and of loaded shared objects (the modules),
// read from their ELF symbol tables (.symtab, else .dynsym), so file-local
// functions and variables resolve too. C++ names are reduced to the plain
// function name ("foo" for "ns::(anonymous namespace)::foo(int)" is "ns::foo").
#include <cxxabi.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include "lib.h"

using namespace klib;

namespace {

struct elf_symbol {
	unsigned long addr; /* absolute, load bias applied */
	unsigned long size;
	const char *raw_name; /* in the mapped string table */
};

struct loaded_object {
	std::vector<elf_symbol> syms; /* by address */
	std::string modname;          /* empty for the image and for libraries */
};

struct object_ref {
	std::string path;
	unsigned long base = 0;
	bool main_program = false;
};

// Parsed objects by (path, load address); never dropped, so names stay valid.
struct object_cache {
	std::mutex lock;
	std::map<std::pair<std::string, unsigned long>, std::unique_ptr<loaded_object>> objects;
};

object_cache &cache()
{
	static object_cache c;
	return c;
}

// The whole file, mapped read-only for the life of the process.
const u8 *map_file(const std::string &path, size_t *size)
{
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return nullptr;
	struct stat st;
	void *p = MAP_FAILED;
	if (fstat(fd, &st) == 0 && st.st_size > 0)
		p = mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
	close(fd);
	if (p == MAP_FAILED)
		return nullptr;
	*size = (size_t)st.st_size;
	return (const u8 *)p;
}

bool symbol_wanted(const Elf64_Sym &s)
{
	unsigned char type = ELF64_ST_TYPE(s.st_info);

	return (type == STT_FUNC || type == STT_OBJECT) && s.st_shndx != SHN_UNDEF && s.st_value != 0;
}

// Reads one symbol table section; every offset is checked against the file.
void read_symtab(const u8 *file, size_t file_size, const Elf64_Shdr *shdrs, unsigned int shnum,
		 const Elf64_Shdr &symtab, unsigned long base, std::vector<elf_symbol> *out)
{
	if (symtab.sh_link >= shnum || symtab.sh_entsize != sizeof(Elf64_Sym))
		return;
	const Elf64_Shdr &strtab = shdrs[symtab.sh_link];
	if (symtab.sh_offset > file_size || symtab.sh_size > file_size - symtab.sh_offset ||
	    strtab.sh_offset > file_size || strtab.sh_size > file_size - strtab.sh_offset || strtab.sh_size == 0)
		return;
	const char *strings = (const char *)file + strtab.sh_offset;
	if (strings[strtab.sh_size - 1] != '\0')
		return;
	size_t count = symtab.sh_size / sizeof(Elf64_Sym);
	for (size_t i = 0; i < count; i++) {
		Elf64_Sym s;
		memcpy(&s, file + symtab.sh_offset + i * sizeof(Elf64_Sym), sizeof(s));
		if (!symbol_wanted(s) || s.st_name >= strtab.sh_size || !strings[s.st_name])
			continue;
		out->push_back({ base + s.st_value, s.st_size, strings + s.st_name });
	}
}

std::unique_ptr<loaded_object> load_object(const object_ref &ref)
{
	auto obj = std::make_unique<loaded_object>();
	size_t size = 0;
	const u8 *file = map_file(ref.main_program ? "/proc/self/exe" : ref.path, &size);

	if (!ref.main_program) {
		std::string base_name = ref.path.substr(ref.path.rfind('/') + 1);
		// Modules are "<name>.so" (named with '_' for '-', like KBUILD_MODNAME);
		// versioned system libraries are not modules.
		if (base_name.size() > 3 && base_name.ends_with(".so")) {
			obj->modname = base_name.substr(0, base_name.size() - 3);
			std::replace(obj->modname.begin(), obj->modname.end(), '-', '_');
		}
	}
	if (!file || size < sizeof(Elf64_Ehdr))
		return obj;

	Elf64_Ehdr eh;
	memcpy(&eh, file, sizeof(eh));
	if (memcmp(eh.e_ident, ELFMAG, SELFMAG) || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
	    eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shoff > size ||
	    (size_t)eh.e_shnum * sizeof(Elf64_Shdr) > size - eh.e_shoff)
		return obj;
	std::vector<Elf64_Shdr> shdrs(eh.e_shnum);
	memcpy(shdrs.data(), file + eh.e_shoff, shdrs.size() * sizeof(Elf64_Shdr));

	const Elf64_Shdr *symtab = nullptr, *dynsym = nullptr;
	for (const Elf64_Shdr &sh : shdrs) {
		if (sh.sh_type == SHT_SYMTAB)
			symtab = &sh;
		else if (sh.sh_type == SHT_DYNSYM)
			dynsym = &sh;
	}
	if (symtab || dynsym)
		read_symtab(file, size, shdrs.data(), eh.e_shnum, symtab ? *symtab : *dynsym, ref.base,
			    &obj->syms);

	std::sort(obj->syms.begin(), obj->syms.end(), [](const elf_symbol &a, const elf_symbol &b) {
		if (a.addr != b.addr)
			return a.addr < b.addr;
		return a.size > b.size; // of aliases, the one with a size
	});
	auto last = std::unique(obj->syms.begin(), obj->syms.end(),
				[](const elf_symbol &a, const elf_symbol &b) { return a.addr == b.addr; });
	obj->syms.erase(last, obj->syms.end());
	// A symbol without a size reaches to the next one.
	for (size_t i = 0; i + 1 < obj->syms.size(); i++)
		if (!obj->syms[i].size)
			obj->syms[i].size = obj->syms[i + 1].addr - obj->syms[i].addr;
	return obj;
}

struct find_ctx {
	unsigned long addr;
	bool found = false;
	object_ref ref;
};

int find_object_cb(struct dl_phdr_info *info, size_t, void *data)
{
	find_ctx *ctx = (find_ctx *)data;

	for (int i = 0; i < info->dlpi_phnum; i++) {
		const ElfW(Phdr) &ph = info->dlpi_phdr[i];
		if (ph.p_type != PT_LOAD)
			continue;
		unsigned long start = info->dlpi_addr + ph.p_vaddr;
		if (ctx->addr < start || ctx->addr - start >= ph.p_memsz)
			continue;
		ctx->found = true;
		ctx->ref.base = info->dlpi_addr;
		ctx->ref.main_program = !info->dlpi_name || !info->dlpi_name[0];
		ctx->ref.path = ctx->ref.main_program ? "" : info->dlpi_name;
		return 1;
	}
	return 0;
}

int list_objects_cb(struct dl_phdr_info *info, size_t, void *data)
{
	auto *refs = (std::vector<object_ref> *)data;
	bool main_program = !info->dlpi_name || !info->dlpi_name[0];

	if (main_program || info->dlpi_name[0] == '/')
		refs->push_back({ main_program ? "" : info->dlpi_name, info->dlpi_addr, main_program });
	return 0;
}

// The parsed object; the loader's lock is never taken while ours is held.
const loaded_object *get_object(const object_ref &ref)
{
	object_cache &c = cache();
	std::lock_guard<std::mutex> guard(c.lock);
	auto key = std::make_pair(ref.main_program ? std::string() : ref.path, ref.base);

	auto it = c.objects.find(key);
	if (it == c.objects.end())
		it = c.objects.emplace(key, load_object(ref)).first;
	return it->second.get();
}

// "ns::(anonymous namespace)::foo(int) const" -> "ns::foo"; C names stay as they are.
std::string plain_name(const char *raw)
{
	int status = 0;
	char *demangled = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
	if (status != 0 || !demangled)
		return raw;
	std::string s(demangled);
	free(demangled);

	static const std::string anon = "(anonymous namespace)::";
	for (size_t pos; (pos = s.find(anon)) != std::string::npos;)
		s.erase(pos, anon.size());

	// Cut at the parameter list, then drop a return type before the name.
	int angle = 0;
	size_t name_start = 0;
	for (size_t i = 0; i < s.size(); i++) {
		char ch = s[i];
		if (ch == '<')
			angle++;
		else if (ch == '>')
			angle--;
		else if (angle == 0 && ch == ' ')
			name_start = i + 1;
		else if (angle == 0 && ch == '(') {
			s.resize(i);
			break;
		}
	}
	return s.substr(std::min(name_start, s.size()));
}

} // namespace

namespace klib {

bool host_symbol_at(unsigned long addr, host_symbol *out)
{
	find_ctx ctx{ addr };

	dl_iterate_phdr(find_object_cb, &ctx);
	if (!ctx.found)
		return false;
	const loaded_object *obj = get_object(ctx.ref);
	auto it = std::upper_bound(obj->syms.begin(), obj->syms.end(), addr,
				   [](unsigned long a, const elf_symbol &s) { return a < s.addr; });
	if (it == obj->syms.begin())
		return false;
	--it;
	if (addr - it->addr >= std::max(it->size, 1UL))
		return false;
	std::string name = plain_name(it->raw_name);
	size_t len = std::min(name.size(), sizeof(out->name) - 1);
	memcpy(out->name, name.data(), len);
	out->name[len] = '\0';
	out->size = it->size;
	out->offset = addr - it->addr;
	out->modname = obj->modname.empty() ? nullptr : obj->modname.c_str();
	return true;
}

unsigned long host_symbol_address(const char *name)
{
	std::vector<object_ref> refs;
	size_t name_len = strlen(name);

	dl_iterate_phdr(list_objects_cb, &refs);
	for (const object_ref &ref : refs) {
		const loaded_object *obj = get_object(ref);
		for (const elf_symbol &s : obj->syms) {
			// Only names that contain the wanted one are worth demangling.
			if (!strstr(s.raw_name, name))
				continue;
			if (!strcmp(s.raw_name, name))
				return s.addr;
			std::string plain = plain_name(s.raw_name);
			if (plain.size() == name_len && plain == name)
				return s.addr;
		}
	}
	return 0;
}

} // namespace klib
