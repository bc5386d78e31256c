/* Serial console of the setup code, chosen by "earlyprintk=" or "console=uart...". */
#include "boot.h"
#include "early_serial_opts.h"

extern "C" {

#include "early_serial_setup.h"

}
