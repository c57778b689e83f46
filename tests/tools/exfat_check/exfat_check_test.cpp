/* exfat-check as a user runs it: images that are not exFAT, cut short or sound. */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

#include <unistd.h>

namespace {

struct result {
	int status;
	std::string out;
};

// The status is -1 when the pipe cannot be opened or a signal ends the command, so neither case
// passes for an exit code.
result sh(const std::string &cmd)
{
	result r{ -1, "" };
	FILE *p = popen((cmd + " 2>&1").c_str(), "r");
	if (!p)
		return r;
	char buf[4096];
	size_t n;
	while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
		r.out.append(buf, n);
	int st = pclose(p);
	r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
	return r;
}

struct exfat_check_tool : ::testing::Test {
	std::string dir;
	std::string tool = std::string(Q8_BINARY_DIR) + "/exfat-check";

	void SetUp() override
	{
		char tmpl[] = "/tmp/q8-exfat-check-XXXXXX";
		// mkdtemp writes the chosen name into the array, so dir is copied from it afterwards.
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir = tmpl;
	}
	void TearDown() override { sh("rm -rf " + dir); }
};

TEST_F(exfat_check_tool, refuses_what_is_not_a_sound_exfat_image_and_passes_one_that_is)
{
	// In the shift row, octal 136 is 94, written over byte 108, where the checker reads the sector
	// shift.
	struct row {
		const char *what;
		const char *make; /* shell, with IMG for the image */
		int status;
		const char *says;
	} rows[] = {
		{ "a sound exFAT volume", "truncate -s 32M IMG && mkfs.exfat IMG >/dev/null", 0, "" },
		{ "a FAT32 volume", "truncate -s 64M IMG && mkfs.fat -F 32 IMG", 1, "not an exFAT volume" },
		{ "an exFAT volume cut to 1 MiB", "truncate -s 32M IMG && mkfs.exfat IMG >/dev/null && truncate -s 1M IMG",
		  1, "truncated image" },
		{ "an image shorter than a boot sector", "printf 'EXFAT' > IMG", 1, "no boot sector" },
		{ "a sector shift of 94", "truncate -s 32M IMG && mkfs.exfat IMG >/dev/null && printf '\\136' | "
		  "dd of=IMG bs=1 seek=108 conv=notrunc status=none", 1, "sector shift 94" },
		{ "a missing file", "true", 1, "cannot open" },
	};
	int i = 0;
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		std::string img = dir + "/img" + std::to_string(i++);
		std::string make = r.make;
		for (size_t p; (p = make.find("IMG")) != std::string::npos;)
			make.replace(p, 3, img);
		// A failing recipe, such as a missing mkfs tool, stops the test here instead of being
		// taken for the checker's verdict.
		ASSERT_EQ(sh(make).status, 0) << make;
		result got = sh(tool + " " + img);
		EXPECT_EQ(got.status, r.status) << got.out;
		// A sound image must print nothing at all; the others need only contain their phrase, as a
		// report also names the image and may list more problems.
		if (*r.says)
			EXPECT_NE(got.out.find(r.says), std::string::npos) << got.out;
		else
			EXPECT_EQ(got.out, "");
	}
}

} // namespace
