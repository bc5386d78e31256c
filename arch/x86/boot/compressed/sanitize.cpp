/*
 * The sentinel clean-up of boot_params: a loader that copied the setup header into a page it
 * did not clear leaves `sentinel` set; then only the fields loaders are known to fill survive.
 */
#include "misc.h"
#include <asm/bootparam_utils.h>

extern "C" {

static struct boot_params boot_params_scratch __attribute__((aligned(4096)));

void sanitize_boot_params(struct boot_params *bp)
{
	if (!bp->sentinel)
		return;
	sanitize_boot_params_into(bp, &boot_params_scratch);
	memcpy(bp, &boot_params_scratch, sizeof(*bp));
}

}
