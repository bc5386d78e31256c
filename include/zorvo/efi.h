/* EFI run-time services. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
bool efi_runtime_enabled(void);
void efi_enter_virtual_mode(void);
__END_C
