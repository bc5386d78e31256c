// Transactional-memory (TSX) control.
#include "cpu.h"

// Not built yet: TSX control; the firmware's setting stays.
extern "C" void tsx_init(void)
{
}

// Not built yet: TSX control of a secondary CPU.
extern "C" void tsx_ap_init(void)
{
}
