// Host stand-in for the busy-wait delays: host tests do not wait for hardware, so a delay returns
// at once. Weak, so that a test of the delays themselves links the real ones.
#include <zorvo/delay.h>

extern "C" {
__attribute__((weak)) void __delay(unsigned long) {}
__attribute__((weak)) void __const_udelay(unsigned long) {}
__attribute__((weak)) void __udelay(unsigned long) {}
__attribute__((weak)) void __ndelay(unsigned long) {}
}
