// Sysctl settings given on the command line.
#include <zorvo/sysctl.h>

// Not built yet: the sysctl tree; no command-line word is a sysctl alias.
extern "C" bool sysctl_is_alias(const char *)
{
	return false;
}
