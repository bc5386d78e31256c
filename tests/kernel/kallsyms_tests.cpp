// The symbol table and exception table of the running image, as the build generated them.
#include <zorvo/extable.h>
#include <zorvo/kallsyms.h>
#include <zorvo/ktest.h>
#include <zorvo/sprintf.h>
#include <zorvo/start_kernel.h>
#include <zorvo/string.h>
#include <asm/asm.h>
#include <asm/sections.h>

// A function of known size: its text is exactly these bytes.
extern "C" void ktest_kallsyms_target(void);
asm(".pushsection .text\n"
    ".globl ktest_kallsyms_target\n"
    ".type ktest_kallsyms_target, @function\n"
    ".balign 16\n"
    "ktest_kallsyms_target:\n"
    "  .fill 0x40, 1, 0xcc\n"
    ".size ktest_kallsyms_target, . - ktest_kallsyms_target\n"
    ".globl ktest_kallsyms_after\n"
    "ktest_kallsyms_after:\n"
    "  ret\n"
    ".popsection\n");

// A file-local function: its symbol is a mangled C++ name, and traces must show the plain one.
static noinline int ktest_kallsyms_local(int x)
{
	asm volatile("" : "+r"(x));
	return x + 1;
}

KTEST(image_tables, symbol_of_an_address)
{
	char buf[KSYM_SYMBOL_LEN];
	unsigned long fn = (unsigned long)ktest_kallsyms_target;

	snprintf(buf, sizeof(buf), "%pS", (void *)(fn + 0x12));
	KEXPECT(!strcmp(buf, "ktest_kallsyms_target+0x12/0x40"));
	snprintf(buf, sizeof(buf), "%ps", (void *)(fn + 0x12));
	KEXPECT(!strcmp(buf, "ktest_kallsyms_target"));
	// A return address just past the function belongs to it in the back-trace form.
	snprintf(buf, sizeof(buf), "%pB", (void *)(fn + 0x40));
	KEXPECT(!strcmp(buf, "ktest_kallsyms_target+0x40/0x40"));
	snprintf(buf, sizeof(buf), "%pS", (void *)(fn + 0x40));
	KEXPECT(!strncmp(buf, "ktest_kallsyms_after+0x0/", 25));
	pr_info("ktest: kallsyms: %pS\n", (void *)(fn + 0x12));

	// C-linkage kernel functions are found under their own names.
	KEXPECT_EQ(kallsyms_lookup_name("start_kernel"), (unsigned long)start_kernel);
	KEXPECT_EQ(kallsyms_lookup_name("ktest_kallsyms_target"), fn);
	KEXPECT_EQ(kallsyms_lookup_name("no_such_symbol_here"), 0ul);
	// File-local functions read like C-linkage ones: the name without its parameters.
	unsigned long local = (unsigned long)ktest_kallsyms_local;
	KEXPECT_EQ(ktest_kallsyms_local(1), 2);
	snprintf(buf, sizeof(buf), "%pS", (void *)(local + 1));
	KEXPECT(!strncmp(buf, "ktest_kallsyms_local+0x1/0x", 27));
	pr_info("ktest: kallsyms: %ps\n", (void *)local);
	KEXPECT_EQ(kallsyms_lookup_name("ktest_kallsyms_local"), local);
	snprintf(buf, sizeof(buf), "%pS", (void *)start_kernel);
	KEXPECT(!strncmp(buf, "start_kernel+0x0/0x", 19));
}

KTEST(image_tables, text_bounds)
{
	char buf[KSYM_SYMBOL_LEN];

	KEXPECT(core_kernel_text((unsigned long)ktest_kallsyms_target));
	KEXPECT(core_kernel_text((unsigned long)start_kernel)); // init text, during boot
	KEXPECT(!core_kernel_text((unsigned long)__start_rodata));
	snprintf(buf, sizeof(buf), "%pS", (void *)__start_rodata);
	KEXPECT(!strncmp(buf, "0xffffffff", 10));
}

KTEST(image_tables, image_table_is_sorted_and_searchable)
{
	unsigned long prev = 0;
	for (const exception_table_entry *e = __start___ex_table; e < __stop___ex_table; e++) {
		KEXPECT(ex_insn_addr(e) >= prev);
		prev = ex_insn_addr(e);
		KEXPECT_EQ(search_exception_tables(ex_insn_addr(e)) ? ex_insn_addr(search_exception_tables(ex_insn_addr(e))) : 0ul,
		           ex_insn_addr(e));
	}
}

// A faulting read with a fix-up that puts -EFAULT in the result register.
KTEST(image_tables, fixup_sets_the_error_register)
{
	long err = 0;
	unsigned long val = 0x55;

	asm volatile("1: movq (%[addr]), %[val]\n"
	             "2:\n" _ASM_EXTABLE_TYPE_REG(1b, 2b, FIXUP_EFAULT_REG, %[err])
	             : [err] "+r"(err), [val] "+r"(val)
	             : [addr] "r"(0x10UL)
	             : "memory");
	KEXPECT_EQ(err, -14L);
	KEXPECT_EQ(val, 0x55ul);
}
