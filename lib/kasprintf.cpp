// Formatted printing into a new allocation of exactly the needed size.
#include <zorvo/bug.h>
#include <zorvo/slab.h>
#include <zorvo/sprintf.h>
#include <zorvo/string.h>

// Two passes: one to measure, one to format. The arguments are consumed once per pass, so the
// measuring pass works on a copy.
extern "C" char *kvasprintf(gfp_t gfp, const char *fmt, va_list ap)
{
	unsigned int first, second;
	char *p;
	va_list aq;

	va_copy(aq, ap);
	first = (unsigned int)vsnprintf(nullptr, 0, fmt, aq);
	va_end(aq);

	p = (char *)kmalloc_track_caller(first + 1, gfp);
	if (!p)
		return nullptr;

	second = (unsigned int)vsnprintf(p, first + 1, fmt, ap);
	// An argument that changed between the passes (a string another CPU rewrote): the result is
	// cut to the first length but still a terminated string.
	WARN(first != second, "different return values (%u and %u) from vsnprintf(\"%s\", ...)", first,
	     second, fmt);
	return p;
}

// Names built from a constant or from one string argument are common; they need no formatting
// and, when the string is part of the image's read-only data, no copy at all.
extern "C" const char *kvasprintf_const(gfp_t gfp, const char *fmt, va_list ap)
{
	if (!strchr(fmt, '%'))
		return kstrdup_const(fmt, gfp);
	if (!strcmp(fmt, "%s"))
		return kstrdup_const(va_arg(ap, const char *), gfp);
	return kvasprintf(gfp, fmt, ap);
}

extern "C" char *kasprintf(gfp_t gfp, const char *fmt, ...)
{
	va_list ap;
	char *p;

	va_start(ap, fmt);
	p = kvasprintf(gfp, fmt, ap);
	va_end(ap);
	return p;
}
