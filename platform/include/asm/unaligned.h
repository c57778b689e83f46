/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* Loads and stores at any alignment (through memcpy, so no misaligned access). */
#include <linux/compiler.h>
#include <linux/types.h>
#include <asm/byteorder.h>

/* Reads and writes scalars at any address by copying their bytes to or from a local value; the
   fixed-endian helpers add a byte-order conversion to that copy, after a load and before a store. */
template <typename T> static inline T __get_unaligned_t(const void *p)
{
	T v;
	__builtin_memcpy(&v, p, sizeof(v));
	return v;
}
template <typename T> static inline void __put_unaligned_t(T v, void *p) { __builtin_memcpy(p, &v, sizeof(v)); }

/* decltype(*(ptr)) is a reference and may be const, so both are stripped to give a plain local
   type; ptr is evaluated once. */
#define get_unaligned(ptr) __get_unaligned_t<std::remove_cv_t<std::remove_reference_t<decltype(*(ptr))>>>(ptr)
/* val is converted to the pointee type first, so storing 0x12345 through a u16 pointer writes
   0x2345. */
#define put_unaligned(val, ptr) __put_unaligned_t<std::remove_cv_t<std::remove_reference_t<decltype(*(ptr))>>>((val), (ptr))

static inline u16 get_unaligned_le16(const void *p) { return le16_to_cpu(__get_unaligned_t<__le16>(p)); }
static inline u32 get_unaligned_le32(const void *p) { return le32_to_cpu(__get_unaligned_t<__le32>(p)); }
static inline u64 get_unaligned_le64(const void *p) { return le64_to_cpu(__get_unaligned_t<__le64>(p)); }
/* Bytes 12 34 (hex) in memory give 0x1234 here and 0x3412 from get_unaligned_le16. */
static inline u16 get_unaligned_be16(const void *p) { return be16_to_cpu(__get_unaligned_t<__be16>(p)); }
static inline u32 get_unaligned_be32(const void *p) { return be32_to_cpu(__get_unaligned_t<__be32>(p)); }
static inline void put_unaligned_le16(u16 v, void *p) { __put_unaligned_t<__le16>(cpu_to_le16(v), p); }
static inline void put_unaligned_le32(u32 v, void *p) { __put_unaligned_t<__le32>(cpu_to_le32(v), p); }
static inline void put_unaligned_le64(u64 v, void *p) { __put_unaligned_t<__le64>(cpu_to_le64(v), p); }
static inline void put_unaligned_be16(u16 v, void *p) { __put_unaligned_t<__be16>(cpu_to_be16(v), p); }
static inline void put_unaligned_be32(u32 v, void *p) { __put_unaligned_t<__be32>(cpu_to_be32(v), p); }
