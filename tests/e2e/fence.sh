#!/usr/bin/env bash
# The host fence, by what the sources include: only platform/host_*.cpp (and
# tools, tests, benches) touch the host OS; system code includes only the
# kernel headers of platform/include and its own; the kernel headers include
# only kernel headers (theirs and the host's uapi ones) and the freestanding
# standard headers listed in platform/README.md. What the build made is
# checked by scripts/fence-symbols (ctest fence_symbols).
set -u
src=${Q8_SRC:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$src"
system_dirs='kernel mm fs fslog debug drivers block net modules'
# The standard headers a kernel header or a system file may include.
freestanding='cstddef|cstdint|climits|cstdarg|type_traits|utility|initializer_list|new|limits|bit|atomic|array|span|algorithm'
os='#include <(sys/(mman|stat|ioctl|socket|wait|uio|file|syscall|prctl|resource)|unistd\.h|pthread\.h|dlfcn\.h|fcntl\.h|thread>|fstream>|filesystem>|elf\.h|libfdt\.h|fuse)'
# The kernel's header directories: every folder of platform/include but the
# simulation's own control headers (sim/), plus the host's uapi ones.
kdirs=$(cd platform/include && find . -mindepth 1 -maxdepth 1 -type d ! -name sim -printf '%f\n' | sort | paste -sd'|')
kdirs="$kdirs|uapi"
fail=0

# shellcheck disable=SC2086
sys=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<' $system_dirs 2>/dev/null |
	grep -E '\.(cpp|h):' |
	grep -vE "#[[:space:]]*include[[:space:]]*<(($kdirs)/[^>]+|($freestanding))>" |
	grep -vE '#[[:space:]]*include[[:space:]]*<(kernel|mm|fs|fslog|debug|drivers|block|net|modules)/')
if [ -n "$sys" ]; then
	echo "system code including what is not a kernel header:"; echo "$sys"; fail=1
fi
# shellcheck disable=SC2086
priv=$(grep -rnE '#[[:space:]]*include[[:space:]]*"[^"]*platform/' $system_dirs 2>/dev/null)
if [ -n "$priv" ]; then
	echo "system code including the platform's private files:"; echo "$priv"; fail=1
fi

# shellcheck disable=SC2046
hdr=$(grep -rnE '^[[:space:]]*#[[:space:]]*include(_next)?[[:space:]]*<' \
	$(printf 'platform/include/%s ' ${kdirs//|/ }) 2>/dev/null |
	grep -vE "#[[:space:]]*include(_next)?[[:space:]]*<(($kdirs)/[^>]+|($freestanding)|ctype\.h)>")
if [ -n "$hdr" ]; then
	echo "kernel headers including host headers:"; echo "$hdr"; fail=1
fi

plat=$(grep -rlE "$os" platform --include='*.cpp' 2>/dev/null | grep -v '/host_[^/]*\.cpp$' | grep -v '^platform/outside/')
if [ -n "$plat" ]; then
	echo "platform files touching the host outside host_*.cpp:"; echo "$plat"; fail=1
fi
[ $fail -eq 0 ] && echo "fence: ok"
exit $fail
