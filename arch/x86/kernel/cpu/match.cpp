// Matching the boot CPU against model tables.
#include <asm/cpu_device_id.h>
#include <asm/cpufeature.h>

extern "C" const struct x86_cpu_id *x86_match_cpu(const struct x86_cpu_id *match)
{
	const struct cpuinfo_x86 *c = &boot_cpu_data;

	for (const struct x86_cpu_id *m = match; m->flags & X86_CPU_ID_FLAG_ENTRY_VALID; m++) {
		if (m->vendor != X86_VENDOR_ANY && c->x86_vendor != m->vendor)
			continue;
		if (m->family != X86_FAMILY_ANY && c->x86 != m->family)
			continue;
		if (m->model != X86_MODEL_ANY && c->x86_model != m->model)
			continue;
		if (m->steppings != X86_STEPPING_ANY && !(m->steppings & (1U << c->x86_stepping)))
			continue;
		if (m->feature != X86_FEATURE_ANY && !cpu_has(c, m->feature))
			continue;
		return m;
	}
	return nullptr;
}

/* The first row naming the boot CPU decides; no row, no guarantee. */
extern "C" bool x86_cpu_has_min_microcode_rev(const struct x86_cpu_desc *table)
{
	const struct cpuinfo_x86 *c = &boot_cpu_data;

	for (const struct x86_cpu_desc *m = table; m->x86_family || m->x86_model; m++) {
		if (c->x86_vendor == m->x86_vendor && c->x86 == m->x86_family && c->x86_model == m->x86_model &&
		    c->x86_stepping == m->x86_stepping)
			return c->microcode >= m->x86_microcode_rev;
	}
	return false;
}
