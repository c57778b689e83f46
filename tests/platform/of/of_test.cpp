/*
 * Checks the device tree functions for lookup, properties, phandles, address translation, cpu
 * numbering and reserved memory against one test tree, of_basic. Each test first boots the
 * simulator with that tree through boot_tree() and then looks up its own nodes, so no node pointer
 * is carried from one boot to the next. The expected numbers mirror the tree's contents and have
 * to change together with it.
 */
#include <gtest/gtest.h>
#include <linux/of.h>
#include <linux/of_address.h>
#include <linux/of_reserved_mem.h>
#include <sim/boot.h>
#include <sim/phys.h>
#include <cstring>

namespace {

void boot_tree(const char *name)
{
	sim::boot_config cfg;
	cfg.dtb_path = std::string(Q8_BINARY_DIR) + "/dts/test/" + name + ".dtb";
	cfg.load_modules = false;
	// A failed ASSERT_EQ ends this helper but not the test that called it.
	ASSERT_EQ(sim::boot(cfg), 0);
}

TEST(Of, PathsAliasesAndNamesResolveToTheSameNode)
{
	boot_tree("of_basic");
	struct device_node *uart = of_find_node_by_path("/soc/serial@1000");
	ASSERT_NE(uart, nullptr);
	// name stops before the '@', while full_name keeps the unit address. Neither holds the path
	// that leads to the node.
	EXPECT_STREQ(uart->name, "serial");
	EXPECT_STREQ(uart->full_name, "serial@1000");
	// Without a leading slash the first component is taken as an alias, here one for the same
	// serial node.
	EXPECT_EQ(of_find_node_by_path("serial0"), uart);
	EXPECT_EQ(of_find_node_by_path("/soc/serial"), nullptr); /* unit address is part of the component */
	EXPECT_EQ(of_find_node_by_name(NULL, "serial"), uart);
	EXPECT_EQ(of_get_child_by_name(uart->parent, "serial"), uart);
	EXPECT_EQ(of_find_compatible_node(NULL, NULL, "q8test,uart"), uart);
	EXPECT_TRUE(of_machine_is_compatible("q8test,soc"));
}

TEST(Of, DisabledChildSkippedOnlyByAvailableWalk)
{
	boot_tree("of_basic");
	struct device_node *soc = of_find_node_by_path("/soc");
	ASSERT_NE(soc, nullptr);
	// The plain count includes the disabled off@3000, which is why the available count is one
	// lower.
	EXPECT_EQ(of_get_child_count(soc), 3);
	EXPECT_EQ(of_get_available_child_count(soc), 2);
	struct device_node *np;
	for_each_available_child_of_node(soc, np)
		EXPECT_STRNE(np->full_name, "off@3000");
}

TEST(Of, PropertyReadersKeepTheKernelErrnoContract)
{
	boot_tree("of_basic");
	struct device_node *uart = of_find_node_by_path("/soc/serial@1000");
	ASSERT_NE(uart, nullptr);
	u32 v = 0, arr[4] = {};
	// Reading a single u32 from a longer property is allowed and gives the first cell.
	EXPECT_EQ(of_property_read_u32(uart, "values", &v), 0);
	EXPECT_EQ(v, 1u);
	EXPECT_EQ(of_property_read_u32_index(uart, "values", 3, &v), 0);
	EXPECT_EQ(v, 4u);
	// The property has four cells, so index 3 is the last one and index 4 lies past the end.
	EXPECT_EQ(of_property_read_u32_index(uart, "values", 4, &v), -EOVERFLOW);
	EXPECT_EQ(of_property_read_u32_array(uart, "values", arr, 4), 0);
	EXPECT_EQ(arr[2], 3u);
	u32 big[5];
	EXPECT_EQ(of_property_read_u32_array(uart, "values", big, 5), -EOVERFLOW);
	// The variable reader also enforces a maximum: four cells are too many for the range 1 to 3,
	// and the value is refused instead of cut short.
	EXPECT_EQ(of_property_read_variable_u32_array(uart, "values", big, 1, 3), -EOVERFLOW);
	// The errno tells the cases apart: -EINVAL for an absent property, -ENODATA for one without a
	// value and -EOVERFLOW for one that is too short.
	EXPECT_EQ(of_property_read_u32(uart, "missing", &v), -EINVAL);
	EXPECT_EQ(of_property_read_u32(uart, "flag", &v), -ENODATA);
	EXPECT_EQ(of_property_count_u32_elems(uart, "values"), 4);
	u64 w = 0;
	EXPECT_EQ(of_property_read_u64(uart, "wide", &w), 0);
	// A u64 is two cells with the high one first, 0x12345678 and then 0x9abcdef0.
	EXPECT_EQ(w, 0x123456789abcdef0ULL);
	// Only presence counts, so a property without a value reads as true.
	EXPECT_TRUE(of_property_read_bool(uart, "flag"));
	EXPECT_FALSE(of_property_read_bool(uart, "nope"));
	const char *s = nullptr;
	EXPECT_EQ(of_property_count_strings(uart, "names"), 3);
	EXPECT_EQ(of_property_read_string_index(uart, "names", 2, &s), 0);
	EXPECT_STREQ(s, "gamma");
	EXPECT_EQ(of_property_read_string_index(uart, "names", 3, &s), -ENODATA);
	// Success returns the index of the match, so a result of 0 would mean the first string and
	// callers must test for negative values.
	EXPECT_EQ(of_property_match_string(uart, "names", "beta"), 1);
	EXPECT_EQ(of_property_match_string(uart, "names", "delta"), -ENODATA);
	EXPECT_EQ(of_property_read_string(uart, "wide", &s), -EILSEQ); /* no NUL inside the value */
	s = nullptr;
	// Cells are stored big-endian, so the first cell, 1, is the bytes 00 00 00 01 and the string
	// ends at once.
	EXPECT_EQ(of_property_read_string(uart, "values", &s), 0);     /* a leading zero byte is "" */
	EXPECT_STREQ(s, "");
}

TEST(Of, PhandleArgumentsUseTheTargetsCellCount)
{
	boot_tree("of_basic");
	struct device_node *consumer = of_find_compatible_node(NULL, NULL, "q8test,consumer");
	struct device_node *uart = of_find_node_by_path("/soc/serial@1000");
	ASSERT_NE(consumer, nullptr);
	struct of_phandle_args args;
	// The number of argument cells comes from #clock-cells in the node each phandle points to, so
	// entries can differ in length. Reaching index 1 means stepping over entry 0 by its own
	// target's count.
	ASSERT_EQ(of_parse_phandle_with_args(consumer, "clocks", "#clock-cells", 1, &args), 0);
	EXPECT_EQ(args.np, uart);
	EXPECT_EQ(args.args_count, 1);
	EXPECT_EQ(args.args[0], 9u);
	EXPECT_EQ(of_parse_phandle_with_args(consumer, "clocks", "#clock-cells", 2, &args), -ENOENT);
	EXPECT_EQ(of_count_phandle_with_args(consumer, "clocks", "#clock-cells"), 2);
	EXPECT_NE(of_parse_phandle(uart, "memory-region", 0), nullptr);
}

TEST(Of, RegTranslatesThroughParentRanges)
{
	boot_tree("of_basic");
	struct device_node *uart = of_find_node_by_path("/soc/serial@1000");
	struct resource r;
	ASSERT_EQ(of_address_to_resource(uart, 1, &r), 0);
	// Index 1 is the second reg entry. The start is the address after translation by the parent's
	// ranges, and the name comes from reg-names.
	EXPECT_EQ(r.start, 0x10002000u);
	EXPECT_EQ(resource_size(&r), 0x10u);
	EXPECT_STREQ(r.name, "fifo");
	EXPECT_EQ(of_address_to_resource(uart, 2, &r), -EINVAL);
}

TEST(Of, CpuNodesGiveLogicalIdsInTreeOrder)
{
	boot_tree("of_basic");
	// The argument is a logical number, given by position among the cpu nodes. Number 2 belongs to
	// cpu@100, so it is not the hardware id in the unit address.
	struct device_node *cpu2 = of_get_cpu_node(2, NULL);
	ASSERT_NE(cpu2, nullptr);
	EXPECT_STREQ(cpu2->full_name, "cpu@100");
	EXPECT_EQ(of_cpu_node_to_id(cpu2), 2);
	EXPECT_EQ(of_get_cpu_node(3, NULL), nullptr);
}

TEST(Of, ReservedRegionsStaticAndPlacedAreBackedAndFoundWithoutPhandle)
{
	boot_tree("of_basic");
	struct reserved_mem *dbg = of_reserved_mem_lookup(of_find_node_by_path("/reserved-memory/debug@50000000"));
	ASSERT_NE(dbg, nullptr);
	EXPECT_STREQ(dbg->name, "debug@50000000");
	EXPECT_EQ(dbg->base, 0x50000000u);
	EXPECT_EQ(dbg->size, 0x10000u);
	EXPECT_TRUE(dbg->nomap);
	// nomap does not mean absent: the region still has host memory behind it.
	EXPECT_NE(sim::phys_to_host(dbg->base, dbg->size), nullptr);
	struct reserved_mem *pool = of_reserved_mem_lookup(of_find_node_by_path("/reserved-memory/pool"));
	ASSERT_NE(pool, nullptr);
	EXPECT_TRUE(pool->reusable);
	EXPECT_EQ(pool->size, 0x20000u);
	// The pool's address is chosen at boot, so the test checks the rules for its placement and not
	// a fixed value: a multiple of 0x10000, wholly between 0x40000000 and 0x60000000.
	EXPECT_EQ(pool->base % 0x10000, 0u);
	EXPECT_GE(pool->base, 0x40000000u);
	EXPECT_LE(pool->base + pool->size, 0x60000000u);
	// Two ranges overlap exactly when each starts before the other ends. The debug region ends at
	// 0x50010000, so the pool must start there or later, or end by 0x50000000.
	EXPECT_FALSE(pool->base < dbg->base + dbg->size && dbg->base < pool->base + pool->size);
}

} // namespace
