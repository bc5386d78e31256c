// Exception tables across the kernel image, modules and bytecode programs, and the tests that
// tell kernel text from other memory.
#include <zorvo/filter.h>
#include <zorvo/kprobes.h>
#include <zorvo/module.h>
#include <zorvo/extable.h>
#include <zorvo/init.h>
#include <zorvo/printk.h>
#include <zorvo/start_kernel.h>
#include <asm/sections.h>

__BEGIN_C

// Cleared by the build once it has sorted the image's table (tools/kallsyms), so that start-up
// does no sorting; a build that skipped that step leaves it set and the table is sorted at boot.
int main_extable_sort_needed = 1;
__END_C

static bool is_kernel_inittext(unsigned long addr)
{
	return addr >= (unsigned long)_sinittext && addr < (unsigned long)_einittext;
}

__BEGIN_C

void __init sort_main_extable(void)
{
	if (main_extable_sort_needed && __stop___ex_table - __start___ex_table > 0) {
		pr_notice("Sorting __ex_table...\n");
		sort_extable(__start___ex_table, __stop___ex_table);
	}
}

const struct exception_table_entry *search_kernel_exception_table(unsigned long addr)
{
	return search_extable(__start___ex_table, (size_t)(__stop___ex_table - __start___ex_table),
	                      addr);
}

// Not built yet: loadable modules, whose tables this searches.
const struct exception_table_entry *search_module_extables(unsigned long)
{
	return nullptr;
}

// Not built yet: bytecode programs, whose tables this searches.
const struct exception_table_entry *search_bpf_extables(unsigned long)
{
	return nullptr;
}

const struct exception_table_entry *search_exception_tables(unsigned long addr)
{
	const struct exception_table_entry *e;

	e = search_kernel_exception_table(addr);
	if (!e)
		e = search_module_extables(addr);
	if (!e)
		e = search_bpf_extables(addr);
	return e;
}

int core_kernel_text(unsigned long addr)
{
	if (addr >= (unsigned long)_stext && addr < (unsigned long)_etext)
		return 1;
	if (system_state < SYSTEM_FREEING_INITMEM && is_kernel_inittext(addr))
		return 1;
	return 0;
}

int kernel_text_address(unsigned long addr)
{
	if (core_kernel_text(addr))
		return 1;
	// Module, probe-slot and bytecode lookups read RCU-protected lists; once those exist this
	// is where RCU is made to watch for a caller in an idle or NMI context.
	return is_module_text_address(addr) || is_kprobe_insn_slot(addr) || is_bpf_text_address(addr);
}

int __kernel_text_address(unsigned long addr)
{
	if (kernel_text_address(addr))
		return 1;
	// Init text stays text for the unwinders even once it has been freed.
	return is_kernel_inittext(addr);
}

int func_ptr_is_kernel_text(void *ptr)
{
	unsigned long addr = (unsigned long)ptr;

	return core_kernel_text(addr) || is_module_text_address(addr);
}

__END_C
