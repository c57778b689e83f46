/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* Byte order conversions of a little-endian machine (arm64 as the phone runs it). */
#include <linux/types.h>

/* Converts integers between CPU order and fixed byte orders, on the premise checked here that the
   host is little endian. Little-endian conversions are therefore plain casts, while big-endian
   ones swap bytes: cpu_to_be16(0x1234) yields 0x3412. */
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the phone is little endian");

/* The argument is cut to the macro's width before swapping, so higher bits are dropped. */
#define __swab16(x) ((__u16)__builtin_bswap16((__u16)(x)))
#define __swab32(x) ((__u32)__builtin_bswap32((__u32)(x)))
#define __swab64(x) ((__u64)__builtin_bswap64((__u64)(x)))
#define swab16 __swab16
#define swab32 __swab32
#define swab64 __swab64

#define cpu_to_le16(x) ((__le16)(__u16)(x))
#define cpu_to_le32(x) ((__le32)(__u32)(x))
#define cpu_to_le64(x) ((__le64)(__u64)(x))
#define le16_to_cpu(x) ((__u16)(__le16)(x))
#define le32_to_cpu(x) ((__u32)(__le32)(x))
#define le64_to_cpu(x) ((__u64)(__le64)(x))
#define cpu_to_be16(x) ((__be16)__swab16(x))
#define cpu_to_be32(x) ((__be32)__swab32(x))
#define cpu_to_be64(x) ((__be64)__swab64(x))
#define be16_to_cpu(x) __swab16((__u16)(__be16)(x))
#define be32_to_cpu(x) __swab32((__u32)(__be32)(x))
#define be64_to_cpu(x) __swab64((__u64)(__be64)(x))
/* The pointer forms dereference directly, so p must be suitably aligned. */
#define le16_to_cpup(p) le16_to_cpu(*(const __le16 *)(p))
#define le32_to_cpup(p) le32_to_cpu(*(const __le32 *)(p))
#define le64_to_cpup(p) le64_to_cpu(*(const __le64 *)(p))
#define be16_to_cpup(p) be16_to_cpu(*(const __be16 *)(p))
#define be32_to_cpup(p) be32_to_cpu(*(const __be32 *)(p))
/* Evaluates p twice, so it must have no side effects. */
#define le32_add_cpu(p, v) (*(p) = cpu_to_le32(le32_to_cpu(*(p)) + (v)))
