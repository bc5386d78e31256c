// Page-table isolation: the boot decision and its switches, and the mirroring of user top-level
// entries into the user copy of each top-level table.
#include <zorvo/errno.h>
#include <zorvo/init.h>
#include <zorvo/printk.h>
#include <zorvo/string.h>
#include <asm/cpufeature.h>
#include <asm/pgtable.h>

enum pti_mode {
	PTI_AUTO = 0,
	PTI_FORCE_OFF = 1,
	PTI_FORCE_ON = 2,
};

static enum pti_mode pti_mode;

static void __init pti_print_if_insecure(const char *reason)
{
	if (boot_cpu_has_bug(X86_BUG_CPU_MELTDOWN))
		pr_info("Kernel/User page tables isolation: %s\n", reason);
}

static void __init pti_print_if_secure(const char *reason)
{
	if (!boot_cpu_has_bug(X86_BUG_CPU_MELTDOWN))
		pr_info("Kernel/User page tables isolation: %s\n", reason);
}

extern "C" int __init pti_parse_cmdline(char *arg)
{
	if (!arg)
		return -EINVAL;
	if (!strcmp(arg, "off"))
		pti_mode = PTI_FORCE_OFF;
	else if (!strcmp(arg, "on"))
		pti_mode = PTI_FORCE_ON;
	else if (!strcmp(arg, "auto"))
		pti_mode = PTI_AUTO;
	else
		return -EINVAL;
	return 0;
}
early_param("pti", pti_parse_cmdline);

extern "C" int __init pti_parse_cmdline_nopti(char *)
{
	pti_mode = PTI_FORCE_OFF;
	return 0;
}
early_param("nopti", pti_parse_cmdline_nopti);

extern "C" void __init pti_check_boottime_disable(void)
{
	/*
	 * Not built yet: detection of a paravirtualised Xen guest (which must run with isolation
	 * off) and the global "mitigations=off" switch, which also turns isolation off.
	 */
	if (pti_mode == PTI_FORCE_OFF) {
		pti_print_if_insecure("disabled on command line.");
		return;
	}
	if (pti_mode == PTI_FORCE_ON)
		pti_print_if_secure("force enabled on command line.");
	if (pti_mode == PTI_AUTO && !boot_cpu_has_bug(X86_BUG_CPU_MELTDOWN))
		return;
	setup_force_cpu_cap(X86_FEATURE_PTI);
}

/* Slots 0-255 (the first half of the page) map user space. */
static bool pgdp_maps_userspace(pgd_t *pgdp)
{
	return ((unsigned long)pgdp & ~PAGE_MASK) < (PAGE_SIZE / 2);
}

extern "C" pgd_t __pti_set_user_pgtbl(pgd_t *pgdp, pgd_t pgd)
{
	if ((pgd_val(pgd) & _PAGE_NOPTISHADOW) || !pgdp_maps_userspace(pgdp))
		return pgd;

	WRITE_ONCE(kernel_to_user_pgdp(pgdp)->pgd, pgd_val(pgd));

	/* The kernel's view of user memory is never executable. */
	if ((pgd_val(pgd) & (_PAGE_USER | _PAGE_PRESENT)) == (_PAGE_USER | _PAGE_PRESENT) &&
	    (__supported_pte_mask & _PAGE_NX))
		return __pgd(pgd_val(pgd) | _PAGE_NX);
	return pgd;
}

/*
 * Not built yet: the user copy of the kernel's top-level table. It needs the entry code that
 * switches CR3 on every kernel entry and exit, the per-CPU TSS and the page-attribute changes; until
 * they exist nothing runs in user mode, so there is nothing to isolate.
 */
extern "C" void __init pti_init(void)
{
}

// Not built yet: see pti_init.
extern "C" void __init pti_finalize(void)
{
}
