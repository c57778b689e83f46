/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The secure monitor's test double (tests and tools; never included by
 * system code): scripted answers per function id and the record of calls.
 */
#include <linux/types.h>
#include <linux/arm-smccc.h>
#include <functional>
#include <vector>

namespace sim {

struct smc_call {
	u64 seq;
	unsigned long args[8]; /* a0 (function id) .. a7 */
	arm_smccc_res res;     /* what the caller got */
	bool unknown;          /* no script for the function id: all results 0 */
};

/* Answers calls to fid (compared on all 64 bits) until replaced; an empty function removes it. */
using smc_handler = std::function<void(const unsigned long (&args)[8], arm_smccc_res *res)>;
void smc_set_handler(unsigned long fid, smc_handler fn);
/* Queues one answer for fid; queued answers are used, in order, before the handler. */
void smc_queue_result(unsigned long fid, const arm_smccc_res &res);
/* Every call since start or smc_clear(), in order. */
std::vector<smc_call> smc_calls();
/* Forgets the calls and every script. */
void smc_clear();

/*
 * The secure world behind the protect (0x82002110) and unprotect
 * (0x82002111) calls that no script answers: the regions it holds, as it
 * decoded them from the protection descriptors in physical memory.
 */
struct secure_region {
	u32 dma_addr;
	u32 protection_id;
	u32 chunk_size;
	std::vector<u64> chunks; /* physical chunk addresses, as listed */
};
std::vector<secure_region> secure_regions();
/* True when the byte at phys lies in a protected chunk. */
bool secure_phys_protected(u64 phys);

} // namespace sim
