// The possible-CPU set.
#include <zorvo/cpumask.h>
#include <zorvo/early_ioremap.h>
#include <zorvo/init.h>
#include <zorvo/printk.h>
#include <zorvo/string.h>
#include <asm/setup.h>

namespace {

struct acpi_header {
	char signature[4];
	u32 length;
	u8 revision, checksum;
	char oem_id[6], oem_table_id[8];
	u32 oem_revision, creator_id, creator_revision;
} __packed;
static_assert(sizeof(acpi_header) == 36);

struct counts {
	unsigned int enabled, hotplug;
};

void *map_table(u64 phys, u32 *len)
{
	auto *h = (acpi_header *)early_memremap(phys, sizeof(acpi_header));
	if (!h)
		return nullptr;
	*len = h->length;
	early_memunmap(h, sizeof(acpi_header));
	if (*len < sizeof(acpi_header) || *len > (1U << 20))
		return nullptr;
	return early_memremap(phys, *len);
}

/* Counts the processor entries of the interrupt-controller table ("APIC"). */
bool count_madt(u64 phys, counts *c)
{
	u32 len;
	u8 *t = (u8 *)map_table(phys, &len);
	if (!t)
		return false;
	bool found = !memcmp(t, "APIC", 4);
	if (found) {
		for (u32 off = sizeof(acpi_header) + 8; off + 2 <= len;) {
			u8 type = t[off], elen = t[off + 1];
			if (elen < 2 || off + elen > len)
				break;
			u32 flags = 0;
			if (type == 0 && elen >= 8)
				memcpy(&flags, t + off + 4, 4);
			else if (type == 9 && elen >= 16)
				memcpy(&flags, t + off + 8, 4);
			if ((type == 0 && elen >= 8) || (type == 9 && elen >= 16)) {
				if (flags & 1)
					c->enabled++;
				else if (flags & 2)
					c->hotplug++;
			}
			off += elen;
		}
	}
	early_memunmap(t, len);
	return found;
}

bool count_firmware_cpus(counts *c)
{
	u64 rsdp_phys = boot_params.acpi_rsdp_addr;
	if (!rsdp_phys)
		return false;
	u8 *rsdp = (u8 *)early_memremap(rsdp_phys, 36);
	if (!rsdp)
		return false;
	u8 rev = rsdp[15];
	u32 rsdt;
	u64 xsdt = 0;
	memcpy(&rsdt, rsdp + 16, 4);
	if (rev >= 2)
		memcpy(&xsdt, rsdp + 24, 8);
	early_memunmap(rsdp, 36);

	u64 root = xsdt ? xsdt : rsdt;
	unsigned int width = xsdt ? 8 : 4;
	u32 len;
	u8 *t = (u8 *)map_table(root, &len);
	if (!t)
		return false;
	bool found = false;
	for (u32 off = sizeof(acpi_header); off + width <= len && !found; off += width) {
		u64 entry = 0;
		memcpy(&entry, t + off, width);
		u32 elen;
		void *h = map_table(entry, &elen);
		if (!h)
			continue;
		bool is_madt = !memcmp(h, "APIC", 4);
		early_memunmap(h, elen);
		if (is_madt)
			found = count_madt(entry, c);
	}
	early_memunmap(t, len);
	return found;
}

} // namespace

/*
 * Not built yet: APIC registration and the topology maps; until they exist the number of
 * processors is read straight from the firmware's interrupt-controller table, and CPU
 * numbers are handed out in table order.
 */
extern "C" void __init topology_init_possible_cpus(void)
{
	counts c = {};
	if (!count_firmware_cpus(&c) || !c.enabled)
		c = { 1, 0 };
	unsigned int total = c.enabled + c.hotplug;
	unsigned int allowed = total < nr_cpu_ids ? total : nr_cpu_ids;
	if (total > allowed)
		pr_warn("CPU topo: %u possible CPUs exceed the limit of %u\n", total, allowed);
	unsigned int assigned = c.enabled < allowed ? c.enabled : allowed;

	pr_info("CPU topo: Allowing %u present CPUs plus %u hotplug CPUs\n", assigned, allowed - assigned);
	for (unsigned int cpu = 0; cpu < allowed; cpu++) {
		set_cpu_possible(cpu, true);
		set_cpu_present(cpu, cpu < assigned);
	}
}
