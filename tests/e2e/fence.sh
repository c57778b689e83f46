#!/usr/bin/env bash
# The host is fenced off: only platform/host_*.cpp (and tools, tests, benches)
# touch the host OS; system code includes only the platform's kernel headers.
set -u
src=${Q8_SRC:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$src"
os='#include <(sys/(mman|stat|ioctl|socket|wait|uio|file|syscall|prctl|resource)|unistd\.h|pthread\.h|dlfcn\.h|fcntl\.h|thread>|fstream>|filesystem>|elf\.h|libfdt\.h|fuse)'
fail=0
sys=$(grep -rlE "$os|#include <(mutex|condition_variable|iostream)>" \
	kernel mm fs fslog debug drivers block net modules 2>/dev/null | grep -E '\.(cpp|h)$')
if [ -n "$sys" ]; then
	echo "system code touching the host:"; echo "$sys"; fail=1
fi
plat=$(grep -rlE "$os" platform --include='*.cpp' 2>/dev/null | grep -v '/host_[^/]*\.cpp$' | grep -v '^platform/outside/')
if [ -n "$plat" ]; then
	echo "platform files touching the host outside host_*.cpp:"; echo "$plat"; fail=1
fi
hdr=$(grep -rlE "$os" platform/include 2>/dev/null)
if [ -n "$hdr" ]; then
	echo "platform headers pulling host OS headers into system code:"; echo "$hdr"; fail=1
fi
[ $fail -eq 0 ] && echo "fence: ok"
exit $fail
