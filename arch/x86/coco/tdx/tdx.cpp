// TDX guest support.
#include <zorvo/init.h>
#include <asm/setup.h>

// Not built yet: TDX guest support; never a TDX guest for now.
extern "C" void __init tdx_early_init(void)
{
}

// Not built yet: TDX guest support; no virtualisation exception is handled.
extern "C" bool tdx_early_handle_ve(struct pt_regs *)
{
	return false;
}
