/* String helpers of the setup code (memcpy and memset are in copy.S). */
#include "boot.h"

extern "C" {

#include "string_common.h"

}
