/*
 * Checks the table of struct member sizes and offsets placed in its own linker section, at three
 * stages: the records in memory, the physical bounds published in the debug node, and the section
 * header in the built object. All three must agree on 39 records of 72 bytes, 2808 in total. A
 * new, removed or moved record therefore needs changes in several tests here.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include "debug_fixture.h"
#include <asm/memory.h>
#include <linux/sched.h>
#include <cstdio>

// The linker defines these bounds from the section name _dovdbg_member_table. They are declared as
// arrays so that the name itself is the address.
extern "C" const char __start__dovdbg_member_table[];
extern "C" const char __stop__dovdbg_member_table[];

namespace {

struct member_rec {
	char name[64];
	u16 size;
	u16 offset;
	u32 reserved;
};
static_assert(sizeof(member_rec) == 72);

// Position matters: the test below reads records 20 and 28 by number, and the order is not
// strictly alphabetical, so do not sort it.
const char *const expected_order[] = {
	"elf64_sym_st_info", "elf64_sym_st_name", "elf64_sym_st_shndx", "elf64_sym_st_size",
	"elf64_sym_st_value", "mod_kallsyms_num_symtab", "mod_kallsyms_strtab",
	"mod_kallsyms_symtab", "mod_kallsyms_typetab", "module_core_layout__base",
	"module_core_layout__size", "module_init_layout__base", "module_init_layout__size",
	"module_kallsyms", "module_list", "module_name", "printk_safe_seq_buf_buffer",
	"rt_mutex_owner", "rw_semaphore_count", "rw_semaphore_owner", "task_struct_comm",
	"task_struct_cpu", "task_struct_cpus_ptr", "task_struct_exit_state", "task_struct_flags",
	"task_struct_normal_prio", "task_struct_on_cpu", "task_struct_on_rq", "task_struct_pid",
	"task_struct_rt_priority", "task_struct_sched_class", "task_struct_se__avg__load_avg",
	"task_struct_se__avg__util_avg", "task_struct_se__vruntime", "task_struct_dvdbg_wait__data",
	"task_struct_dvdbg_wait__type", "task_struct_stack", "task_struct_state",
	"thread_info_flags",
};

} // namespace

TEST(MemberTable, section_holds_39_records_in_the_listed_order)
{
	const member_rec *rec = (const member_rec *)__start__dovdbg_member_table;
	size_t bytes = __stop__dovdbg_member_table - __start__dovdbg_member_table;

	// Must stop the test on a mismatch, since the loop indexes 39 records.
	ASSERT_EQ(bytes, 39u * 72u);
	for (size_t i = 0; i < 39; i++) {
		EXPECT_EQ(std::string(rec[i].name, strnlen(rec[i].name, 64)), expected_order[i]) << i;
		EXPECT_EQ(rec[i].reserved, 0u) << i;
		/* NUL-padded to 64 bytes */
		for (size_t j = strlen(rec[i].name); j < 64; j++)
			ASSERT_EQ(rec[i].name[j], 0) << expected_order[i];
	}
	EXPECT_EQ(rec[20].size, 16u);                             /* task_struct.comm */
	EXPECT_EQ(rec[20].offset, offsetof(struct task_struct, comm));
	EXPECT_EQ(rec[28].size, sizeof(pid_t));                   /* task_struct.pid */
}

TEST_F(DebugBoot, node_words_bound_the_member_table_2808_bytes_apart)
{
	load_dov_debug();
	EXPECT_EQ(word(0x98) - word(0x90), 2808u);
	// The node holds physical addresses, hence the conversion of the symbol.
	EXPECT_EQ(word(0x90), (u64)__pa_symbol(__start__dovdbg_member_table));
}

TEST(MemberTable, built_object_carries_the_named_section)
{
	std::string obj = std::string(Q8_BINARY_DIR) + "/CMakeFiles/system.dir/debug/member_table.cpp.o";
	std::string cmd = "readelf -SW " + obj;
	FILE *p = popen(cmd.c_str(), "r");
	ASSERT_NE(p, nullptr);
	std::string out;
	char buf[512];
	while (fgets(buf, sizeof(buf), p))
		out += buf;
	pclose(p);
	// 000af8 is 2808 in hex; -W keeps each section on one line, which the pattern relies on.
	EXPECT_THAT(out, ::testing::ContainsRegex("_dovdbg_member_table +PROGBITS +[0-9a-f]+ [0-9a-f]+ 000af8 "));
}
