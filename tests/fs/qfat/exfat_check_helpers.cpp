/*
 * Returns the output of fsck.exfat if it fails; the project's own checker runs only after it has
 * passed.
 */
#include "exfat_check.h"

#include "qfat_test_util.h"
#include "tools/exfat-check/check.h"

namespace qfat_test {

std::string exfat_check(const std::string &image)
{
	return exfat_check::check_image(image);
}

std::string exfat_fsck_and_check(const std::string &image)
{
	std::string out;
	if (run("fsck.exfat -n " + sh_quote(image), &out) != 0)
		return "fsck.exfat: " + out;
	return exfat_check(image);
}

} // namespace qfat_test
