/*
 * exFAT image checker for what fsck.exfat leaves out: bitmap leaks and
 * clusters in use with a clear bit, the volume-dirty flag, entry-set
 * checksums, name hashes over the volume's own up-case table, and
 * ValidDataLength against DataLength and the chain.
 *
 * The image is outside input: the boot sector's signature, shifts and
 * offsets are checked against the image's length before anything is
 * allocated or read, and every walk is bounded.
 */
#pragma once
#include <string>

namespace exfat_check {

/* The problems found, one per line; empty when the image is sound. */
std::string check_image(const std::string &path);

} // namespace exfat_check
