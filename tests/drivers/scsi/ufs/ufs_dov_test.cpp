/*
 * Provokes faults on a simulated UFS host and checks the error statistics that the driver
 * publishes as sysfs text. The UfsStats fixture boots a kernel and adds a host; its tests then
 * inject resets, failed commands, interrupts, aborts and sense errors through sim calls, and read
 * the outcome back with node() for a whole line or value() for a single key. Counts add up within
 * a test, so later expectations include the events of earlier steps. The last test boots without
 * the fixture and checks a flag set on restart.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/scsi/ufs/ufs_dov.h"

#include <linux/reboot.h>
#include <scsi/ufs/ufshcd.h>
#include <sim/boot.h>
#include <sim/nodes.h>
#include <sim/printk.h>
#include <sim/ufs.h>

namespace {

// Every test here gets a fresh boot and a newly added host, which is why the expected counts can
// be written as absolute numbers starting from zero.
class UfsStats : public ::testing::Test {
protected:
	struct ufs_hba *hba = nullptr;

	void SetUp() override
	{
		sim::boot_config cfg;
		cfg.load_modules = false;
		// A fatal failure in SetUp makes gtest skip the test body, so no test runs with a null
		// hba.
		ASSERT_EQ(sim::boot(cfg), 0);
		hba = sim::ufs_host_add();
		ASSERT_NE(hba, nullptr);
	}

	// Ends in a slash so that a node name can be appended directly. The host number is asked of
	// hba on each call, so the host must still exist.
	std::string dir() const { return "/sys/class/scsi_host/host" + std::to_string(sim::ufs_host_no(hba)) + "/"; }

	std::string node(const std::string &name)
	{
		// ASSERT_ macros need a void function, so a failed read is reported as non-fatal and the
		// caller goes on with whatever out holds, normally failing its own comparison too.
		std::string out;
		EXPECT_EQ(sim::node_read(dir() + name, &out), 0) << name;
		return out;
	}

	/* The value of key in a "\"K\":\"V\",..." line. */
	std::string value(const std::string &name, const std::string &key)
	{
		// The quotes and colon belong to the pattern so that a key cannot match a longer one:
		// H8EXIT must not find H8EXITFAIL.
		std::string line = node(name), pat = "\"" + key + "\":\"";
		size_t p = line.find(pat);
		// The marker differs from any count, so a misspelt or dropped key fails the comparison
		// instead of passing as zero.
		if (p == std::string::npos)
			return "<missing>";
		p += pat.size();
		// p now stands on the first character of the value, and the distance to the next quote is
		// its length: for "LBA0":"186a0" that gives the five characters 186a0.
		return line.substr(p, line.find('"', p) - p);
	}
};

// Builds a SCSI READ(10) command. The block address is big-endian in bytes 2..5 and the length in
// bytes 7..8 is 8 blocks; lba 100000 (0x186a0) becomes 00 01 86 a0.
std::vector<u8> read10(u32 lba)
{
	return { 0x28, 0, (u8)(lba >> 24), (u8)(lba >> 16), (u8)(lba >> 8), (u8)lba, 0, 0, 8, 0 };
}

TEST_F(UfsStats, group_files_show_every_key_in_order_with_zero_counts)
{
	// Whole lines are compared, so renaming, reordering or dropping a key, or losing the final
	// newline, fails the test.
	EXPECT_EQ(node("DOV_UFS_op_cnt"), "\"HWRESET\":\"0\",\"LINKFAIL\":\"0\",\"H8ENTERFAIL\":\"0\",\"H8EXITFAIL\":\"0\"\n");
	EXPECT_EQ(node("DOV_UFS_uic_cmd_cnt"),
		  "\"TESTMODE\":\"0\",\"DME_GET\":\"0\",\"DME_SET\":\"0\",\"DME_PGET\":\"0\",\"DME_PSET\":\"0\","
		  "\"PWRON\":\"0\",\"PWROFF\":\"0\",\"DME_EN\":\"0\",\"DME_RST\":\"0\",\"EPRST\":\"0\","
		  "\"LINKSTARTUP\":\"0\",\"H8ENTER\":\"0\",\"H8EXIT\":\"0\"\n");
	EXPECT_EQ(node("DOV_UFS_uic_err_cnt"), "\"PAERR\":\"0\",\"DLPAINITERROR\":\"0\",\"DLNAC\":\"0\","
					       "\"DLTCREPLAY\":\"0\",\"NLERR\":\"0\",\"TLERR\":\"0\",\"DMEERR\":\"0\"\n");
	EXPECT_EQ(node("DOV_UFS_fatal_cnt"), "\"DFE\":\"0\",\"CFE\":\"0\",\"SBFE\":\"0\",\"CEFE\":\"0\",\"LLE\":\"0\"\n");
	EXPECT_EQ(node("DOV_UFS_utp_cnt"), "\"UTMRQTASK\":\"0\",\"UTMRATASK\":\"0\",\"UTRR\":\"0\",\"UTRW\":\"0\","
					   "\"UTRSYNCCACHE\":\"0\",\"UTRUNMAP\":\"0\",\"UTRETC\":\"0\"\n");
	EXPECT_EQ(node("DOV_UFS_query_cnt"), "\"NOPERR\":\"0\",\"R_DESC\":\"0\",\"W_DESC\":\"0\",\"R_ATTR\":\"0\","
					     "\"W_ATTR\":\"0\",\"R_FLAG\":\"0\",\"S_FLAG\":\"0\",\"C_FLAG\":\"0\","
					     "\"T_FLAG\":\"0\"\n");
	EXPECT_EQ(node("DOV_UFS_err_sum"), "\"OPERR\":\"0\",\"UICCMD\":\"0\",\"UICERR\":\"0\",\"FATALERR\":\"0\","
					   "\"UTPERR\":\"0\",\"QUERYERR\":\"0\"\n");
	EXPECT_EQ(node("sense_err_count"), "\"MEDIUM\":\"0\",\"HWERR\":\"0\"\n");
	// Addresses print as bare hex without padding, while the region map is padded to 16 digits,
	// one bit per mark.
	EXPECT_EQ(node("sense_err_logging"),
		  "\"LBA0\":\"0\",\"LBA1\":\"0\",\"LBA2\":\"0\",\"LBA3\":\"0\",\"LBA4\":\"0\",\"LBA5\":\"0\","
		  "\"LBA6\":\"0\",\"LBA7\":\"0\",\"LBA8\":\"0\",\"LBA9\":\"0\",\"REGIONMAP\":\"0000000000000000\"\n");
	EXPECT_EQ(ufs_debug_func, &DOV_ufs_send_err_info);
}

TEST_F(UfsStats, per_command_counts_saturate_at_255_while_totals_go_on)
{
	// 300 is chosen to pass 255, the ceiling of the per-command counter, while the operation count
	// and both sums must still reach 300.
	for (int i = 0; i < 300; i++)
		EXPECT_EQ(sim::ufs_hibern8(hba, false, true), -EIO);
	EXPECT_EQ(value("DOV_UFS_op_cnt", "H8EXITFAIL"), "300");
	EXPECT_EQ(value("DOV_UFS_uic_cmd_cnt", "H8EXIT"), "255");
	EXPECT_EQ(value("DOV_UFS_err_sum", "UICCMD"), "300");
	EXPECT_EQ(value("DOV_UFS_err_sum", "OPERR"), "300");
	/* A successful power-mode change counts nothing. */
	EXPECT_EQ(sim::ufs_hibern8(hba, true, false), 0);
	EXPECT_EQ(value("DOV_UFS_op_cnt", "H8ENTERFAIL"), "0");
}

TEST_F(UfsStats, operations_and_uic_commands_count_by_kind)
{
	sim::ufs_host_reset(hba);
	sim::ufs_link_recovery(hba);
	// A failed probe counts twice over, as a LINKFAIL operation and as a LINKSTARTUP command; the
	// successful one after it adds to neither.
	EXPECT_EQ(sim::ufs_probe(hba, true), -EIO);
	EXPECT_EQ(sim::ufs_probe(hba, false), 0);
	EXPECT_EQ(sim::ufs_uic_cmd(hba, UIC_CMD_DME_GET, 1), 1);
	EXPECT_EQ(sim::ufs_uic_cmd(hba, UIC_CMD_DME_TEST_MODE, -ETIMEDOUT), -ETIMEDOUT);
	EXPECT_EQ(sim::ufs_uic_cmd(hba, 0x13, 1), 1); /* not in the table: total only */
	EXPECT_EQ(sim::ufs_uic_cmd(hba, UIC_CMD_DME_SET, 0), 0);

	EXPECT_EQ(node("DOV_UFS_op_cnt"), "\"HWRESET\":\"2\",\"LINKFAIL\":\"1\",\"H8ENTERFAIL\":\"0\",\"H8EXITFAIL\":\"0\"\n");
	EXPECT_EQ(value("DOV_UFS_uic_cmd_cnt", "LINKSTARTUP"), "1");
	EXPECT_EQ(value("DOV_UFS_uic_cmd_cnt", "DME_GET"), "1");
	EXPECT_EQ(value("DOV_UFS_uic_cmd_cnt", "TESTMODE"), "1");
	EXPECT_EQ(value("DOV_UFS_uic_cmd_cnt", "DME_SET"), "0");
	// Four failures: LINKSTARTUP, DME_GET, TESTMODE and the unlisted 0x13. The DME_SET that
	// returned 0 is left out.
	EXPECT_EQ(value("DOV_UFS_err_sum", "UICCMD"), "4");
	// Two HWRESET and one LINKFAIL.
	EXPECT_EQ(value("DOV_UFS_err_sum", "OPERR"), "3");
}

TEST_F(UfsStats, interrupt_error_bits_count_each_layer_and_fatal_cause)
{
	// One interrupt carries three causes, and each must raise its own key and add one to the sum,
	// giving UICERR 3.
	sim::ufs_interrupt(hba, UIC_ERROR,
			   UFSHCD_UIC_DL_PA_INIT_ERROR | UFSHCD_UIC_NL_ERROR | UFSHCD_UIC_DME_ERROR);
	EXPECT_EQ(node("DOV_UFS_uic_err_cnt"), "\"PAERR\":\"0\",\"DLPAINITERROR\":\"1\",\"DLNAC\":\"0\","
					       "\"DLTCREPLAY\":\"0\",\"NLERR\":\"1\",\"TLERR\":\"0\",\"DMEERR\":\"1\"\n");
	EXPECT_EQ(value("DOV_UFS_err_sum", "UICERR"), "3");

	/* The reset clears what the driver saved, so the next interrupt counts
	 * only its own causes. */
	sim::ufs_host_reset(hba);
	// Again three bits in one interrupt: DFE, CEFE and LLE go up by one each, and FATALERR by
	// three.
	sim::ufs_interrupt(hba, DEVICE_FATAL_ERROR | UIC_LINK_LOST | CRYPTO_ENGINE_FATAL_ERROR, 0);
	EXPECT_EQ(node("DOV_UFS_fatal_cnt"), "\"DFE\":\"1\",\"CFE\":\"0\",\"SBFE\":\"0\",\"CEFE\":\"1\",\"LLE\":\"1\"\n");
	EXPECT_EQ(value("DOV_UFS_err_sum", "FATALERR"), "3");
}

TEST_F(UfsStats, aborts_count_by_opcode_and_task_function)
{
	// Reads in 10-byte and 16-byte form (0x28 and 0x88) share the UTRR count, which therefore ends
	// at 2. INQUIRY (0x12) has no key of its own and falls into UTRETC.
	struct {
		std::vector<u8> cdb;
		const char *key;
	} rows[] = {
		{ read10(8), "UTRR" },
		{ { 0x88, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 8, 0, 0 }, "UTRR" },
		{ { 0x2a, 0, 0, 0, 0, 8, 0, 0, 8, 0 }, "UTRW" },
		{ { 0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0 }, "UTRSYNCCACHE" },
		{ { 0x42, 0, 0, 0, 0, 0, 0, 0, 24, 0 }, "UTRUNMAP" },
		{ { 0x12, 0, 0, 0, 36, 0 }, "UTRETC" },
	};
	for (auto &r : rows)
		sim::ufs_abort(hba, r.cdb, 0);
	EXPECT_EQ(sim::ufs_abort_task_query(hba), -EIO);
	EXPECT_EQ(node("DOV_UFS_utp_cnt"), "\"UTMRQTASK\":\"1\",\"UTMRATASK\":\"0\",\"UTRR\":\"2\",\"UTRW\":\"1\","
					   "\"UTRSYNCCACHE\":\"1\",\"UTRUNMAP\":\"1\",\"UTRETC\":\"1\"\n");
	// Six aborted commands plus the one failed task query.
	EXPECT_EQ(value("DOV_UFS_err_sum", "UTPERR"), "7");
}

TEST_F(UfsStats, query_failures_count_by_opcode_and_opcode_zero_counts_nothing)
{
	// The caller sees -EIO for every opcode, known or not; the differences show only in the
	// counts.
	for (u8 op = 0; op <= 9; op++)
		EXPECT_EQ(sim::ufs_query_fail(hba, op), -EIO);
	EXPECT_EQ(sim::ufs_nop_fail(hba), -EIO);
	EXPECT_EQ(node("DOV_UFS_query_cnt"), "\"NOPERR\":\"1\",\"R_DESC\":\"1\",\"W_DESC\":\"1\",\"R_ATTR\":\"1\","
					     "\"W_ATTR\":\"1\",\"R_FLAG\":\"1\",\"S_FLAG\":\"1\",\"C_FLAG\":\"1\","
					     "\"T_FLAG\":\"1\"\n");
	/* 1..8, opcode 9 (total only) and the NOP; opcode 0 adds nothing. */
	EXPECT_EQ(value("DOV_UFS_err_sum", "QUERYERR"), "10");
}

TEST_F(UfsStats, summary_caps_each_count_at_nine)
{
	// Twelve aborted reads push both U and R past the cap, so they print 9, while three medium
	// errors stay below it as SM3. The cap keeps every count to one digit, so the string has a
	// constant length.
	for (int i = 0; i < 12; i++)
		sim::ufs_abort(hba, read10(100 + i), 0);
	for (int i = 0; i < 3; i++)
		sim::ufs_complete_check_condition(hba, read10(5000 + i), 0, MEDIUM_ERROR);
	char buf[64];
	DOV_ufs_err_summary(buf, sizeof(buf));
	EXPECT_STREQ(buf, "U9H0L0X0Q0R9W0F0SM3SH0");

	// With the log emptied, the line found below can only come from the call through the hook,
	// which here gets a null argument.
	sim::log_clear();
	ufs_debug_func(nullptr);
	EXPECT_NE(sim::dmesg_text().find("DOV_ufs_send_err_info: Send UFS information to AP : U9H0L0X0Q0R9W0F0SM3SH0"),
		  std::string::npos);
}

TEST_F(UfsStats, medium_errors_log_first_ten_addresses_and_their_regions)
{
	// 100000 is 0x186a0, the text in LBA0. At 64000 blocks per region it lies in region 1, hence
	// map value 2.
	sim::ufs_complete_check_condition(hba, read10(100000), 0, MEDIUM_ERROR);
	EXPECT_EQ(value("sense_err_logging", "LBA0"), "186a0");
	EXPECT_EQ(value("sense_err_logging", "REGIONMAP"), "0000000000000002");
	/* The same block again takes no slot. */
	sim::ufs_complete_check_condition(hba, read10(100000), 0, MEDIUM_ERROR);
	EXPECT_EQ(value("sense_err_logging", "LBA1"), "0");
	/* Block 0 is an address like any other, not an empty slot. */
	sim::ufs_complete_check_condition(hba, read10(0), 0, MEDIUM_ERROR);
	EXPECT_EQ(value("sense_err_logging", "REGIONMAP"), "0000000000000003");
	/* A 16-byte command carries a 64-bit address in bytes 2..9. */
	sim::ufs_complete_check_condition(hba, { 0x88, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0 }, 0, MEDIUM_ERROR);
	EXPECT_EQ(value("sense_err_logging", "LBA2"), "100000000");
	// Seven more addresses fill LBA3 to LBA9; the last is 1006, or 0x3ee. LBA1 must still read 0
	// because it holds block 0 and is not free for reuse.
	for (u32 i = 0; i < 7; i++)
		sim::ufs_complete_check_condition(hba, read10(1000 + i), 0, MEDIUM_ERROR);
	EXPECT_EQ(value("sense_err_logging", "LBA1"), "0");
	EXPECT_EQ(value("sense_err_logging", "LBA9"), "3ee");
	/* An eleventh address is not kept but still marks its region. */
	sim::ufs_complete_check_condition(hba, read10(64000 * 5), 0, MEDIUM_ERROR);
	EXPECT_EQ(node("sense_err_logging").find("4e200"), std::string::npos);
	// Bits 0, 1 and 5 are the regions of blocks 0, 100000 and 320000. Bit 52 belongs to
	// 0x100000000, whose quotient of 67108 would not fit a 64-bit map.
	EXPECT_EQ(value("sense_err_logging", "REGIONMAP"), "0010000000000023");
	// All twelve errors count, including the repeated address and the one that found no slot.
	EXPECT_EQ(value("sense_err_count", "MEDIUM"), "12");
}

TEST_F(UfsStats, medium_errors_on_other_units_mark_only_their_bit)
{
	// Unit 2 marks bit 62 and unit 0xC150 marks bit 0. The block number plays no part: on unit 0
	// the same block would mark bit 1 and take a slot.
	sim::ufs_complete_check_condition(hba, read10(100000), 2, MEDIUM_ERROR);
	EXPECT_EQ(value("sense_err_logging", "REGIONMAP"), "4000000000000000");
	EXPECT_EQ(value("sense_err_logging", "LBA0"), "0");
	sim::ufs_complete_check_condition(hba, read10(100000), 0xC150, MEDIUM_ERROR);
	EXPECT_EQ(value("sense_err_logging", "REGIONMAP"), "4000000000000001");
	sim::ufs_complete_check_condition(hba, read10(8), 0, HARDWARE_ERROR);
	sim::ufs_complete_check_condition(hba, read10(8), 0, 0x5); /* illegal request: not counted */
	EXPECT_EQ(node("sense_err_count"), "\"MEDIUM\":\"2\",\"HWERR\":\"1\"\n");
}

TEST_F(UfsStats, s_info_keeps_the_first_word_and_refuses_blank_text)
{
	// The write reports all 8 bytes as consumed although only "abc" is kept, so a writer does not
	// retry the rest.
	EXPECT_EQ(sim::node_write(dir() + "DOV_UFS_s_info", "abc def\n"), 8);
	EXPECT_EQ(node("DOV_UFS_s_info"), "abc\n");
	// The refusal must also leave the stored word alone, which the next read confirms.
	EXPECT_EQ(sim::node_write(dir() + "DOV_UFS_s_info", "   "), -EINVAL);
	EXPECT_EQ(node("DOV_UFS_s_info"), "abc\n");
	/* A word longer than 511 characters keeps its first 511. */
	std::string w(600, 'x');
	EXPECT_EQ(sim::node_write(dir() + "DOV_UFS_s_info", w), 600);
	EXPECT_EQ(node("DOV_UFS_s_info"), std::string(511, 'x') + "\n");
}

TEST_F(UfsStats, removal_takes_the_group_and_shutdown_prints_the_counts)
{
	sim::ufs_host_reset(hba);
	sim::ufs_complete_check_condition(hba, read10(8), 0, HARDWARE_ERROR);
	// Cleared after the faults so that the counts found in the log were printed by the shutdown.
	sim::log_clear();
	sim::ufs_shutdown(hba);
	std::string log = sim::dmesg_text();
	EXPECT_NE(log.find("Count: 1 UIC: 0 UTP: 0 QUERY: 0"), std::string::npos) << log;
	EXPECT_NE(log.find("Sense Key: medium: 0, hw: 1"), std::string::npos) << log;

	// The path is taken before removal, because dir() needs the host that is about to go.
	std::string d = dir();
	sim::ufs_host_remove(hba);
	std::string out;
	EXPECT_EQ(sim::node_read(d + "DOV_UFS_op_cnt", &out), -ENOENT);
	// The hook outlives the host and still points to the same function.
	EXPECT_EQ(ufs_debug_func, &DOV_ufs_send_err_info);
}

TEST(UfsIgnoreFsPanic, restart_sets_the_flag_before_devices_shut_down)
{
	sim::boot_config cfg;
	cfg.load_modules = false;
	ASSERT_EQ(sim::boot(cfg), 0);
	EXPECT_EQ(ignore_fs_panic, 0);
	// In Linux this runs the reboot notifiers first and shuts the devices down afterwards.
	kernel_restart_prepare(NULL);
	EXPECT_EQ(ignore_fs_panic, 1);
}

} // namespace
