// The loader's ELF reader: dynamic symbols (defined and undefined), dynamic
// relocations that name a symbol, the RELRO range, and the .modinfo strings
// of an ELF64 object, read from its file with every offset bounds-checked.
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include "module_private.h"

namespace module_core {
namespace {

// Turns the raw bytes of an ELF64 file into an elf_info without loading it. read_elf_file pulls
// the file into memory and read_elf walks its headers, using at() for tables and str_at() for
// names, so a bad offset ends in a null pointer or an empty string. The sections are scanned
// twice: the first pass finds the symbol table and .modinfo, the second reads relocations, whose
// symbol numbers need the names gathered in between.
template <typename T> const T *at(const std::vector<uint8_t> &f, u64 off, u64 count = 1)
{
	// Dividing the remaining bytes avoids a product that could wrap. In a 100-byte file, offset 40
	// leaves 60 bytes, so with a 24-byte T a count of 2 passes and 3 gives null.
	if (off > f.size() || count > (f.size() - off) / sizeof(T))
		return nullptr;
	return (const T *)(f.data() + off);
}

std::string str_at(const std::vector<uint8_t> &f, const Elf64_Shdr *strtab, u64 idx)
{
	if (!strtab || idx >= strtab->sh_size || strtab->sh_offset > f.size() ||
	    strtab->sh_size > f.size() - strtab->sh_offset)
		return "";
	const char *base = (const char *)f.data() + strtab->sh_offset;
	// The limit stops an unterminated last string at the table's end.
	return std::string(base + idx, strnlen(base + idx, strtab->sh_size - idx));
}

} // namespace

int read_elf(const std::vector<uint8_t> &f, elf_info *out)
{
	const Elf64_Ehdr *eh = at<Elf64_Ehdr>(f, 0);
	if (!eh || memcmp(eh->e_ident, ELFMAG, SELFMAG) || eh->e_ident[EI_CLASS] != ELFCLASS64 ||
	    eh->e_shentsize != sizeof(Elf64_Shdr))
		return -ENOEXEC;
	const Elf64_Shdr *sh = at<Elf64_Shdr>(f, eh->e_shoff, eh->e_shnum);
	if (!sh || eh->e_shnum == 0 || eh->e_shstrndx >= eh->e_shnum)
		return -ENOEXEC;
	const Elf64_Shdr *shstr = &sh[eh->e_shstrndx];

	const Elf64_Phdr *ph = at<Elf64_Phdr>(f, eh->e_phoff, eh->e_phnum);
	if (ph && eh->e_phentsize == sizeof(Elf64_Phdr)) {
		u64 lo = UINT64_MAX, hi = 0;
		for (int i = 0; i < eh->e_phnum; i++) {
			if (ph[i].p_type == PT_LOAD) {
				lo = std::min<u64>(lo, ph[i].p_vaddr);
				hi = std::max<u64>(hi, ph[i].p_vaddr + ph[i].p_memsz);
			} else if (ph[i].p_type == PT_GNU_RELRO) {
				out->relro_start = ph[i].p_vaddr;
				out->relro_size = ph[i].p_memsz;
			}
		}
		// Gaps between segments count: 0 to 0x1800 and 0x2000 to 0x2500 give 0x2500. With no
		// PT_LOAD, hi stays below lo and the size is 0.
		out->load_size = hi > lo ? hi - lo : 0;
	}

	const Elf64_Shdr *dynsym = nullptr;
	for (int i = 0; i < eh->e_shnum; i++) {
		if (sh[i].sh_type == SHT_DYNSYM)
			dynsym = &sh[i];
		if (str_at(f, shstr, sh[i].sh_name) == ".modinfo") {
			const char *p = (const char *)at<char>(f, sh[i].sh_offset, sh[i].sh_size);
			if (!p)
				return -ENOEXEC;
			for (u64 o = 0; o < sh[i].sh_size;) {
				size_t l = strnlen(p + o, sh[i].sh_size - o);
				if (l)
					out->modinfo.emplace_back(p + o, l);
				// The extra 1 steps over the NUL; padding NULs give l = 0 and add no entry.
				o += l + 1;
			}
		}
	}
	// A file with no dynamic symbols still succeeds, with its segment and .modinfo results kept.
	if (!dynsym)
		return 0;
	if (dynsym->sh_link >= eh->e_shnum || dynsym->sh_entsize != sizeof(Elf64_Sym))
		return -ENOEXEC;
	const Elf64_Shdr *dynstr = &sh[dynsym->sh_link];
	u64 nsyms = dynsym->sh_size / sizeof(Elf64_Sym);
	const Elf64_Sym *syms = at<Elf64_Sym>(f, dynsym->sh_offset, nsyms);
	if (!syms)
		return -ENOEXEC;
	std::vector<std::string> names(nsyms);
	for (u64 i = 1; i < nsyms; i++) {
		names[i] = str_at(f, dynstr, syms[i].st_name);
		if (names[i].empty())
			continue;
		elf_symbol s{names[i], syms[i].st_value, syms[i].st_size,
			     ELF64_ST_BIND(syms[i].st_info) == STB_WEAK, syms[i].st_shndx != SHN_UNDEF,
			     ELF64_ST_TYPE(syms[i].st_info) == STT_TLS};
		// Local symbols go in neither list, but their entry in names stays, so relocations against
		// them are still recorded.
		if (ELF64_ST_BIND(syms[i].st_info) == STB_LOCAL)
			continue;
		(s.defined ? out->defined : out->undefined).push_back(s);
	}
	for (int i = 0; i < eh->e_shnum; i++) {
		// Symbol numbers only mean something against the linked table; the modulo keeps a bad
		// sh_link inside sh.
		if (sh[i].sh_type != SHT_RELA || &sh[sh[i].sh_link % eh->e_shnum] != dynsym ||
		    sh[i].sh_entsize != sizeof(Elf64_Rela))
			continue;
		u64 n = sh[i].sh_size / sizeof(Elf64_Rela);
		const Elf64_Rela *r = at<Elf64_Rela>(f, sh[i].sh_offset, n);
		if (!r)
			return -ENOEXEC;
		for (u64 j = 0; j < n; j++) {
			u64 si = ELF64_R_SYM(r[j].r_info);
			if (si == 0 || si >= nsyms || names[si].empty())
				continue;
			out->relocs.push_back({r[j].r_offset, (u32)ELF64_R_TYPE(r[j].r_info), r[j].r_addend, names[si]});
		}
	}
	return 0;
}

int read_elf_file(const std::string &path, elf_info *out)
{
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return -errno;
	struct stat st;
	if (fstat(fd, &st) != 0 || st.st_size <= 0 || st.st_size > (1LL << 30)) {
		close(fd);
		return -ENOEXEC;
	}
	std::vector<uint8_t> f((size_t)st.st_size);
	size_t got = 0;
	while (got < f.size()) {
		ssize_t n = read(fd, f.data() + got, f.size() - got);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			break;
		got += (size_t)n;
	}
	close(fd);
	if (got != f.size())
		return -EIO;
	return read_elf(f, out);
}

} // namespace module_core
