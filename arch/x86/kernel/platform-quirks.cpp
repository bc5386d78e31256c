// Legacy-feature defaults of the platform, chosen by the boot header's sub-architecture.
#include <zorvo/init.h>
#include <asm/setup.h>
#include <asm/x86_init.h>

extern "C" void __init x86_early_init_platform_quirks(void)
{
	x86_platform.legacy.i8042 = X86_LEGACY_I8042_EXPECTED_PRESENT;
	x86_platform.legacy.rtc = 1;
	x86_platform.legacy.warm_reset = 1;
	x86_platform.legacy.reserve_bios_regions = 0;
	x86_platform.legacy.devices.pnpbios = 1;

	switch (boot_params.hdr.hardware_subarch) {
	case 0: /* PC */
		x86_platform.legacy.reserve_bios_regions = 1;
		break;
	case 2: /* Xen */
		x86_platform.legacy.devices.pnpbios = 0;
		x86_platform.legacy.rtc = 0;
		break;
	case 3: /* Intel MID */
	case 4: /* CE4100 */
		x86_platform.legacy.devices.pnpbios = 0;
		x86_platform.legacy.rtc = 0;
		x86_platform.legacy.i8042 = X86_LEGACY_I8042_PLATFORM_ABSENT;
		break;
	}
	if (x86_platform.set_legacy_features)
		x86_platform.set_legacy_features();
}

extern "C" bool x86_pnpbios_disabled(void)
{
	return x86_platform.legacy.devices.pnpbios == 0;
}
