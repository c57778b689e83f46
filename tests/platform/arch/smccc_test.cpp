/*
 * Checks the simulated secure monitor calls: arm_smccc_smc is answered from queued results first,
 * then from a handler set for the function number, then by built-in behaviour, and each call is
 * recorded with its arguments and result. Tests script the answers, make calls, then check the
 * result struct and the record. The record outlives a test, so the fixture clears it first.
 */
#include <gtest/gtest.h>

#include <linux/kernel.h>
#include <linux/arm-smccc.h>
#include <sim/arch.h>

namespace {

constexpr unsigned long SMC_PROTECT = 0x82002110;
constexpr unsigned long SMC_TEXT_INFO = (unsigned long)-126;

class SmcccTest : public ::testing::Test {
protected:
	void SetUp() override { sim::smc_clear(); }
};

TEST_F(SmcccTest, calls_are_recorded_with_all_arguments_and_results)
{
	sim::smc_set_handler(SMC_TEXT_INFO, [](const unsigned long (&a)[8], arm_smccc_res *res) {
		// a[0] is the function number, so this is the second argument minus the first: 0x5000 -
		// 0x1000 = 0x4000.
		res->a0 = a[2] - a[1];
		res->a3 = 7;
	});
	struct arm_smccc_res res = {1, 1, 1, 1};
	arm_smccc_smc(SMC_TEXT_INFO, 0x1000, 0x5000, 1, 0, 0, 0, 0, &res);
	EXPECT_EQ(res.a0, 0x4000u);
	// The handler does not set a1, so the 0 shows that the caller's old 1 does not survive the
	// call.
	EXPECT_EQ(res.a1, 0u);
	EXPECT_EQ(res.a3, 7u);

	auto calls = sim::smc_calls();
	ASSERT_EQ(calls.size(), 1u);
	EXPECT_EQ(calls[0].args[0], 0xFFFFFFFFFFFFFF82UL); /* sign-extended -126 */
	EXPECT_EQ(calls[0].args[1], 0x1000u);
	EXPECT_EQ(calls[0].args[2], 0x5000u);
	EXPECT_EQ(calls[0].args[3], 1u);
	EXPECT_EQ(calls[0].args[7], 0u);
	EXPECT_EQ(calls[0].res.a0, 0x4000u);
	EXPECT_FALSE(calls[0].unknown);
}

TEST_F(SmcccTest, queued_results_come_first_then_handler_then_zero)
{
	sim::smc_queue_result(SMC_PROTECT, arm_smccc_res{(unsigned long)-1, 0, 0, 0});
	sim::smc_queue_result(SMC_PROTECT, arm_smccc_res{2, 0, 0, 0});
	sim::smc_set_handler(SMC_PROTECT, [](const unsigned long (&)[8], arm_smccc_res *res) { res->a0 = 0; });
	unsigned long got[4];
	// The first two calls use up the queue and the last two reach the handler.
	for (unsigned long &g : got) {
		struct arm_smccc_res res;
		arm_smccc_smc(SMC_PROTECT, 0xdead000, 0, 0, 0, 0, 0, 0, &res);
		g = res.a0;
	}
	EXPECT_EQ(got[0], (unsigned long)-1);
	EXPECT_EQ(got[1], 2u);
	EXPECT_EQ(got[2], 0u);
	EXPECT_EQ(got[3], 0u);

	/* Unscripted, the secure world itself answers protect: a descriptor at 0 is unreadable. */
	sim::smc_set_handler(SMC_PROTECT, nullptr);
	struct arm_smccc_res res = {9, 9, 9, 9};
	arm_smccc_smc(SMC_PROTECT, 0, 0, 0, 0, 0, 0, 0, &res);
	EXPECT_NE(res.a0, 0u);
	EXPECT_EQ(res.a2, 0u);
	EXPECT_TRUE(sim::secure_regions().empty());
	auto calls = sim::smc_calls();
	ASSERT_EQ(calls.size(), 5u);
	EXPECT_FALSE(calls[3].unknown);
	EXPECT_FALSE(calls[4].unknown);
}

TEST_F(SmcccTest, unscripted_function_is_recorded_as_unknown)
{
	struct arm_smccc_res res = {5, 5, 5, 5};
	arm_smccc_smc((unsigned long)-130, 0, 0, 0, 0, 0, 0, 0, &res);
	EXPECT_EQ(res.a0, 0u);
	EXPECT_EQ(res.a3, 0u);
	auto calls = sim::smc_calls();
	ASSERT_EQ(calls.size(), 1u);
	EXPECT_TRUE(calls[0].unknown);
	// -130 is 0xFFFFFF7E in its low 32 bits; the mask leaves out the sign extension.
	EXPECT_EQ(calls[0].args[0] & 0xffffffffu, 0xFFFFFF7Eu);
	sim::smc_clear();
	EXPECT_TRUE(sim::smc_calls().empty());
}

} // namespace
