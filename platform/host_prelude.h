/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The C++ standard library the stand-in itself is written with, included
 * ahead of every platform, tool, test, benchmark and fuzz source by the build
 * (-include), never by system code: kernel headers bring in only the
 * freestanding pieces (<linux/compiler.h>). It comes before any kernel header
 * so that the kernel's macro names (current, snprintf, ...) never rewrite the
 * library's own. Which of these the platform core may use, and which only
 * host_*.cpp files, is listed in platform/README.md.
 */
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cctype>
#include <cstdarg>
#include <climits>
#include <cerrno>
#include <ctime>
#include <string>
#include <string_view>
#include <array>
#include <span>
#include <vector>
#include <iterator>
#include <algorithm>
#include <atomic>
#include <type_traits>
#include <utility>
#include <memory>
#include <functional>
#include <optional>
#include <map>
#include <new>
#include <limits>
#include <bit>
#include <mutex>
#include <condition_variable>
#include <deque>
#include <set>
#include <list>
#include <queue>
#include <unordered_map>
#include <unordered_set>
#include <chrono>
#include <numeric>
#include <random>
#include <tuple>
#include <variant>
#include <sys/types.h>
#include <sys/time.h>

/* Whether AddressSanitizer instruments this build: gcc says so with
 * __SANITIZE_ADDRESS__, clang (the fuzz build) only through __has_feature. */
#if defined(__SANITIZE_ADDRESS__)
#define Q8_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define Q8_ASAN 1
#endif
#endif
