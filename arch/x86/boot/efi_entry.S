/*
 * EFI entries of the boot image: the PE entry (AddressOfEntryPoint) and the 64-bit hand-over
 * entry (protected-mode start + handover_offset + 0x200).
 * Not built yet: the EFI stub; both entries return EFI_UNSUPPORTED to their caller.
 */
#define EFI_UNSUPPORTED	0x8000000000000003

	.code64
	.text
	.balign	16
	.globl	efi_pe_entry
	.type	efi_pe_entry, @function
efi_pe_entry:
	movabsq	$EFI_UNSUPPORTED, %rax
	ret
	.size	efi_pe_entry, . - efi_pe_entry

	.balign	16
	.globl	efi64_stub_entry
	.type	efi64_stub_entry, @function
efi64_stub_entry:
	movabsq	$EFI_UNSUPPORTED, %rax
	ret
	.size	efi64_stub_entry, . - efi64_stub_entry
