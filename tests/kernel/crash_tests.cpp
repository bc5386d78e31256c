// Crash tests: each provokes one kind of kernel fault and is run alone ("ktest.crash=<name>").
// The boot scenarios tests/boot/oops-*.boot judge what the kernel prints. The faulting code sits in
// functions of its own so that the report can name them.
#include <zorvo/bug.h>
#include <zorvo/errno.h>
#include <zorvo/ktest.h>
#include <zorvo/panic.h>
#include <zorvo/printk.h>
#include <asm/asm.h>
#include <asm/desc.h>
#include <asm/cpufeature.h>
#include <asm/special_insns.h>

extern "C" {
noinline int ktest_null_deref(void);
noinline void ktest_invalid_opcode(void);
noinline int ktest_divide_error(int divisor);
noinline void ktest_bug(void);
noinline void ktest_warn(int value);
noinline void ktest_int3(void);
noinline void ktest_ud1(void);
noinline unsigned long ktest_noncanonical_read(void);
noinline unsigned long ktest_recurse(unsigned long depth);
noinline void ktest_double_fault(void);
}

extern "C" noinline int ktest_null_deref(void)
{
	volatile int *p = nullptr;
	return *p;
}

extern "C" noinline void ktest_invalid_opcode(void)
{
	/* A UD2 with no bug-table record: a plain invalid opcode, not a BUG site. */
	asm volatile(".byte 0x0f, 0x0b");
}

extern "C" noinline int ktest_divide_error(int divisor)
{
	volatile int dividend = 1000;
	return dividend / divisor;
}

extern "C" noinline void ktest_bug(void)
{
	BUG();
}

extern "C" noinline void ktest_warn(int value)
{
	WARN(value, "ktest: warning with value %d\n", value);
}

// A UD1 recorded as a warning site: only UD2 reports warnings, so this is an invalid opcode.
extern "C" noinline void ktest_ud1(void)
{
	_BUG_FLAGS(".byte 0x0f, 0xb9, 0xc0", BUGFLAG_WARNING);
}

extern "C" noinline void ktest_int3(void)
{
	asm volatile("int3");
}

extern "C" noinline unsigned long ktest_noncanonical_read(void)
{
	return *(volatile unsigned long *)0x8000000000000000UL;
}

/*
 * Each level keeps a 512-byte buffer live across the call, so the compiler can neither drop the
 * frame nor turn the recursion into a loop.
 */
extern "C" noinline unsigned long ktest_recurse(unsigned long depth)
{
	volatile unsigned long buf[64];

	if (depth == ~0UL) /* never: the stack runs out long before */
		return 0;
	buf[depth % 64] = depth;
	return ktest_recurse(depth + 1) + buf[(depth + 1) % 64];
}

// Running off the end of the task stack must reach the double-fault handler on its own stack.
KTEST_CRASH(stack_overflow)
{
	ktest_recurse(0);
}

/*
 * A breakpoint with the stack pointer on an unmapped page: delivering it faults, delivering that
 * fault faults again, and the processor gives up with a double fault.
 */
extern "C" noinline void ktest_double_fault(void)
{
	asm volatile("movq %%rsp, %%rbx\n\t"
	             "movq $0x1000, %%rsp\n\t"
	             "int3\n\t"
	             "movq %%rbx, %%rsp" ::: "rbx", "memory");
}

KTEST_CRASH(double_fault)
{
	ktest_double_fault();
}

KTEST_CRASH(null_deref)
{
	ktest_null_deref();
}

KTEST_CRASH(invalid_opcode)
{
	ktest_invalid_opcode();
}

KTEST_CRASH(ud1)
{
	ktest_ud1();
}

KTEST_CRASH(divide_error)
{
	volatile int zero = 0;
	ktest_divide_error(zero);
}

KTEST_CRASH(bug)
{
	ktest_bug();
}

KTEST_CRASH(int3)
{
	ktest_int3();
}

KTEST_CRASH(general_protection)
{
	ktest_noncanonical_read();
}

// A warning reports and taints; execution continues after the trap.
KTEST_CRASH(warn)
{
	ktest_warn(42);
	pr_info("ktest: after warning: %s\n", print_tainted());
	pr_info("ktest: verbose: %s\n", print_tainted_verbose());
	/* A warn-once site reports only the first time. */
	for (int i = 0; i < 3; i++)
		WARN_ON_ONCE(i >= 0);
	pr_info("ktest: warnings so far: %d\n", warn_count);
}

/*
 * A user-copy-style load: the instruction has an exception-table entry, so a fault on it resumes
 * at the fix-up with -EFAULT instead of an oops.
 */
static long load_with_fixup(const unsigned long *src, unsigned long *val)
{
	long err = 0;
	unsigned long v = 0;
	/* Like a user copy, open user memory for the access where SMAP guards it. */
	bool smap = __read_cr4() & (1UL << 21);

	if (smap)
		asm volatile("stac" ::: "memory");
	asm volatile("1:\tmovq (%[src]), %[v]\n"
	             "\tjmp 2f\n"
	             "3:\tmovq %[efault], %[err]\n"
	             "2:\n" _ASM_EXTABLE_UA(1b, 3b)
	             : [v] "+r"(v), [err] "+r"(err)
	             : [src] "r"(src), [efault] "i"(-EFAULT));
	if (smap)
		asm volatile("clac" ::: "memory");
	*val = v;
	return err;
}

KTEST_CRASH(extable_fixup)
{
	unsigned long val = 0x5a5a;
	/* The top of the user half: mapped by nobody before user programs exist. */
	long err = load_with_fixup((const unsigned long *)0x7ffffffff000UL - 1, &val);
	pr_info("ktest: user-range load: %ld\n", err);
	/* A non-canonical address raises a general-protection fault, fixed up the same way. */
	err = load_with_fixup((const unsigned long *)0x8000000000000000UL, &val);
	pr_info("ktest: non-canonical load: %ld\n", err);
	/* A readable address goes through untouched. */
	static const unsigned long known = 0x1234;
	err = load_with_fixup(&known, &val);
	pr_info("ktest: readable load: %ld value %#lx\n", err, val);
}

static long store_with_fixup(unsigned long *dst, unsigned long val)
{
	long err = 0;

	asm volatile("1:\tmovq %[val], (%[dst])\n"
	             "\tjmp 2f\n"
	             "3:\tmovq %[efault], %[err]\n"
	             "2:\n" _ASM_EXTABLE(1b, 3b)
	             : [err] "+r"(err)
	             : [dst] "r"(dst), [val] "r"(val), [efault] "i"(-EFAULT)
	             : "memory");
	return err;
}

// Boot leaves the finished table loaded from its read-only alias; traps still work through it.
KTEST_CRASH(idt_read_only)
{
	struct desc_ptr idt;

	store_idt(&idt);
	pr_info("ktest: idt at %#llx limit %#x\n", (unsigned long long)idt.address, idt.size);
	unsigned long *alias = (unsigned long *)idt.address;
	pr_info("ktest: gate 14 through the alias matches: %d\n",
	        alias[2 * 14] == ((unsigned long *)idt_table)[2 * 14]);
	pr_info("ktest: write to the alias: %ld\n", store_with_fixup(&alias[2 * 14], 0));
	/* A sysvec below the system range is refused. */
	idt_install_sysvec(0x80, (const void *)ktest_int3);
	ktest_warn(7);
	pr_info("ktest: warning through the read-only table returned\n");
}
