// kasprintf()/kvasprintf(): formatted text in a kmalloc'd buffer of exactly
// the needed size (GFP flags and fault injection apply); NULL on failure.
#include <linux/kernel.h>
#include <linux/export.h>
#include <linux/slab.h>

char *kvasprintf(gfp_t gfp, const char *fmt, va_list ap)
{
	va_list aq;

	va_copy(aq, ap);
	int len = vsnprintf(NULL, 0, fmt, aq);
	va_end(aq);

	char *p = (char *)kmalloc_track_caller(len + 1, gfp);
	if (!p)
		return NULL;
	vsnprintf(p, len + 1, fmt, ap);
	return p;
}
EXPORT_SYMBOL(kvasprintf);

char *kasprintf(gfp_t gfp, const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	char *p = kvasprintf(gfp, fmt, ap);
	va_end(ap);
	return p;
}
EXPORT_SYMBOL(kasprintf);
