/*
 * Shared fixture for tests of the debug node: it boots without modules, loads dov_debug on
 * request, and then gives tests direct reads of the node's memory and a search of the kernel log.
 */
#pragma once
#include <gtest/gtest.h>
#include <linux/kernel.h>
#include <sim/boot.h>
#include <sim/phys.h>
#include <sim/printk.h>
#include <string>
#include <vector>

/* The phone booted without modules; dov_debug loads when a test asks (the node appears). */
class DebugBoot : public ::testing::Test {
protected:
	static constexpr phys_addr_t REGION = 0xb0000000;
	static constexpr size_t REGION_SIZE = 0x100000;

	void SetUp() override
	{
		sim::boot_config cfg;
		cfg.load_modules = false;
		ASSERT_EQ(sim::boot(cfg), 0);
	}

	void load_dov_debug()
	{
		ASSERT_EQ(sim::module_modprobe("dov_debug"), 0);
		node = (u8 *)sim::phys_to_host(REGION, REGION_SIZE);
		ASSERT_NE(node, nullptr);
	}

	/* Needs load_dov_debug() first, since node is null until then. memcpy lets off have any
	   alignment; the caller keeps off + 8 within REGION_SIZE. */
	u64 word(size_t off) const
	{
		u64 v;
		memcpy(&v, node + off, sizeof(v));
		return v;
	}

	u32 word32(size_t off) const
	{
		u32 v;
		memcpy(&v, node + off, sizeof(v));
		return v;
	}

	static bool logged(const std::string &needle)
	{
		for (const sim::log_record &r : sim::log_records())
			if (r.text.find(needle) != std::string::npos)
				return true;
		return false;
	}

	u8 *node = nullptr;
};
