/* An exFAT image checker for what fsck.exfat leaves out. */
#pragma once
#include <string>
#include <vector>

namespace qfat_test {

/*
 * Checks an exFAT image: the volume-dirty flag is clear; every cluster
 * reachable from the root (bitmap, up-case table, directories and files,
 * contiguous or FAT-linked) is used once and marked in the bitmap, and no
 * other bit is set (no leaks); every entry set has a matching checksum, a
 * name hash over the up-cased name, ValidDataLength <= DataLength (equal for
 * directories) and a chain long enough for its size. Returns the problems
 * found, one per line; empty when the image is sound.
 */
std::string exfat_check(const std::string &image);

/* fsck.exfat -n and exfat_check; empty when both are content. */
std::string exfat_fsck_and_check(const std::string &image);

} // namespace qfat_test
