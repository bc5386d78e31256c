/*
 * Processor check of the setup code: a 64-bit processor with the features the kernel assumes
 * from its first instruction on (fpu, msr, pae, cx8, cmov, fxsr, sse, sse2, lm).
 */
#include "boot.h"

#define X86_EFLAGS_AC	0x00040000
#define X86_EFLAGS_ID	0x00200000

#define REQ_LEVEL	64
#define REQ_WORD0	0x07008161u	/* fpu msr pae cx8 cmov fxsr sse sse2 */
#define REQ_WORD1	0x20000000u	/* lm */
#define BIT_PAE		(1u << 6)
#define BIT_SSE_SSE2	((1u << 25) | (1u << 26))
#define BIT_LM		(1u << 29)

extern "C" {

struct cpu_features cpu;
static u32 cpu_vendor[3];
static u32 err_flags[2];
static int cpu_family, cpu_model;

static const struct {
	u8 word, bit;
	char name[5];
} feature_names[] = {
	{ 0, 0, "fpu" }, { 0, 5, "msr" }, { 0, 6, "pae" }, { 0, 8, "cx8" },
	{ 0, 15, "cmov" }, { 0, 24, "fxsr" }, { 0, 25, "sse" }, { 0, 26, "sse2" },
	{ 1, 29, "lm" }, { 3, 20, "nopl" },
};

static bool has_eflag(u32 mask)
{
	u32 f0, f1;

	asm volatile("pushfl\n\t"
		     "pushfl\n\t"
		     "popl %0\n\t"
		     "movl %0,%1\n\t"
		     "xorl %2,%1\n\t"
		     "pushl %1\n\t"
		     "popfl\n\t"
		     "pushfl\n\t"
		     "popl %1\n\t"
		     "popfl"
		     : "=&r"(f0), "=&r"(f1)
		     : "ri"(mask));
	return (f0 ^ f1) & mask;
}

static void cpuid(u32 id, u32 *a, u32 *b, u32 *c, u32 *d)
{
	asm volatile("cpuid" : "=a"(*a), "=b"(*b), "=c"(*c), "=d"(*d) : "0"(id), "2"(0));
}

static void rdmsr(u32 msr, u32 *lo, u32 *hi)
{
	asm volatile("rdmsr" : "=a"(*lo), "=d"(*hi) : "c"(msr));
}

static void wrmsr(u32 msr, u32 lo, u32 hi)
{
	asm volatile("wrmsr" : : "c"(msr), "a"(lo), "d"(hi));
}

static bool is_vendor(const char *v)
{
	return !memcmp(cpu_vendor, v, 12);
}

static void get_cpuflags(void)
{
	u32 max, a, b, c, d;

	cpu.flags[0] = cpu.flags[1] = 0;
	cpu.level = 3;
	if (has_eflag(X86_EFLAGS_AC))
		cpu.level = 4;
	if (!has_eflag(X86_EFLAGS_ID))
		return;

	cpuid(0, &max, &cpu_vendor[0], &cpu_vendor[2], &cpu_vendor[1]);
	if (max >= 1) {
		cpuid(1, &a, &b, &c, &d);
		cpu.flags[0] = d;
		cpu_family = (a >> 8) & 0xf;
		cpu_model = (a >> 4) & 0xf;
		if (cpu_family == 0xf)
			cpu_family += (a >> 20) & 0xff;
		if (cpu_family >= 6)
			cpu_model += ((a >> 16) & 0xf) << 4;
		cpu.level = cpu_family > 6 ? 6 : cpu_family;
	}

	cpuid(0x80000000, &max, &b, &c, &d);
	if (max >= 0x80000001 && max <= 0x8000ffff) {
		cpuid(0x80000001, &a, &b, &c, &d);
		cpu.flags[1] = d;
		if (d & BIT_LM)
			cpu.level = 64;
	}
}

static int check_cpuflags(void)
{
	err_flags[0] = REQ_WORD0 & ~cpu.flags[0];
	err_flags[1] = REQ_WORD1 & ~cpu.flags[1];
	return (err_flags[0] | err_flags[1]) ? -1 : 0;
}

/* Some processors hide features behind model-specific switches; turn them back on. */
static void unhide_features(void)
{
	u32 lo, hi;

	if (is_vendor("AuthenticAMD") && (err_flags[0] & BIT_SSE_SSE2)) {
		/* SSE disabled by the firmware: clear the "SSE disable" bit once and look again. */
		rdmsr(0xc0010015, &lo, &hi);
		wrmsr(0xc0010015, lo & ~(1u << 15), hi);
		get_cpuflags();
		check_cpuflags();
	} else if (is_vendor("GenuineIntel") &&
		   ((cpu_family == 6 && cpu_model >= 0x0d) || cpu_family > 6)) {
		/* Execute-disable hidden by the firmware (bit 34 of the misc-enable MSR). */
		rdmsr(0x1a0, &lo, &hi);
		if (hi & (1u << 2)) {
			wrmsr(0x1a0, lo, hi & ~(1u << 2));
			get_cpuflags();
			check_cpuflags();
		}
	} else if (is_vendor("CentaurHauls")) {
		/* Nothing known to unhide that the kernel requires. */
	}
}

static void show_missing(void)
{
	for (int i = 0; i < 2; i++) {
		for (int j = 0; j < 32; j++) {
			if (!(err_flags[i] & (1u << j)))
				continue;
			bool named = false;
			for (unsigned k = 0; k < sizeof(feature_names) / sizeof(feature_names[0]); k++) {
				if (feature_names[k].word == i && feature_names[k].bit == j) {
					printf("%s ", feature_names[k].name);
					named = true;
					break;
				}
			}
			if (!named)
				printf("%d:%d ", i, j);
		}
	}
	putchar('\n');
}

int validate_cpu(void)
{
	get_cpuflags();
	int err = check_cpuflags();
	if (err) {
		unhide_features();
		err = check_cpuflags();
	}

	if (err && err_flags[0] == BIT_PAE && !err_flags[1] && cpu.level >= REQ_LEVEL) {
		/* Some processors run fine with PAE though they do not report it. */
		if (cmdline_find_option_bool("forcepae") > 0) {
			puts("WARNING: Forcing PAE in CPU flags\n");
			cpu.flags[0] |= BIT_PAE;
			err = check_cpuflags();
		} else {
			puts("WARNING: PAE disabled. Use parameter 'forcepae' to enable at your own risk!\n");
		}
	}

	if (cpu.level < REQ_LEVEL) {
		printf("This kernel requires an %s CPU, ", "x86-64");
		printf("but only detected an i%d86 CPU.\n", cpu.level);
		err = -1;
	}
	if (err_flags[0] | err_flags[1]) {
		puts("This kernel requires the following features not present on the CPU:\n");
		show_missing();
		err = -1;
	}
	return err;
}

}
