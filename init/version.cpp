// The kernel's identification: the build banner and the initial UTS names.
#include <zorvo/start_kernel.h>
#include <zorvo/utsname.h>

#define ZORVO_RELEASE "0.1.0"
#define ZORVO_VERSION "#1 SMP"

extern "C" {
const char zorvo_banner[] =
	"Zorvo version " ZORVO_RELEASE " (g++ " __VERSION__ ") " ZORVO_VERSION "\n";

struct uts_namespace init_uts_ns = {
	{ "Zorvo", "(none)", ZORVO_RELEASE, ZORVO_VERSION, "x86_64", "(none)" },
};
}
