// EFI runtime services.
#include <zorvo/init.h>
#include <zorvo/efi.h>

// Not built yet: EFI runtime services; never enabled for now.
extern "C" bool efi_runtime_enabled(void)
{
	return false;
}

// Not built yet: EFI runtime services.
extern "C" void __init efi_enter_virtual_mode(void)
{
}
