/*
 * exfat-check IMAGE...: what fsck.exfat leaves unchecked (bitmap leaks and
 * clusters in use with a clear bit, the volume-dirty flag, entry-set
 * checksums and name hashes, ValidDataLength against DataLength and the
 * chain). Prints the problems found; exits 1 when there are any, 0 when
 * every image is sound, 2 on a usage error.
 */
#include <cstdio>
#include <string>

#include "check.h"

int main(int argc, char **argv)
{
	if (argc < 2) {
		std::fprintf(stderr, "usage: exfat-check IMAGE...\n");
		return 2;
	}
	int rc = 0;
	for (int i = 1; i < argc; i++) {
		std::string problems = exfat_check::check_image(argv[i]);
		if (problems.empty())
			continue;
		std::printf("%s:\n%s", argv[i], problems.c_str());
		rc = 1;
	}
	return rc;
}
