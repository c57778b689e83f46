// Placeholder: plain C-library formatting until the kernel formatter lands.
#include <linux/kernel.h>
#undef vsnprintf
#undef snprintf

int k_vsnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
	return ::vsnprintf(buf, size, fmt, args);
}

int k_snprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = k_vsnprintf(buf, size, fmt, ap);
	va_end(ap);
	return n;
}
