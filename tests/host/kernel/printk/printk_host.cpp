// What the log's host tests need from start-up: the system state (booting until a test says
// otherwise).
#include <zorvo/start_kernel.h>

extern "C" {
enum system_states system_state = SYSTEM_BOOTING;
}
