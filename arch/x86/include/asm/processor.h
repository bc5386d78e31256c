/* The description of each processor (cpuinfo_x86), the boot CPU's copy, and CPUID access. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <asm/cpufeatures.h>
#include <asm/current.h>
#include <asm/fpu/types.h>
#include <asm/page_types.h>
#include <asm/pgtable_64_types.h>
#include <asm/ptrace.h>

/* Vendor codes of x86_vendor. */
#define X86_VENDOR_INTEL 0
#define X86_VENDOR_CYRIX 1
#define X86_VENDOR_AMD 2
#define X86_VENDOR_UMC 3
#define X86_VENDOR_CENTAUR 5
#define X86_VENDOR_TRANSMETA 7
#define X86_VENDOR_NSC 8
#define X86_VENDOR_HYGON 9
#define X86_VENDOR_ZHAOXIN 10
#define X86_VENDOR_VORTEX 11
#define X86_VENDOR_NUM 12
#define X86_VENDOR_UNKNOWN 0xff

/* Topology identifiers of one CPU. */
struct cpuinfo_topology {
	u32 apicid;
	u32 initial_apicid;
	u32 pkg_id;
	u32 die_id;
	u32 cu_id;
	u32 core_id;
	u32 logical_pkg_id;
	u32 logical_die_id;
	u32 amd_node_id;
	u32 llc_id;
	u32 l2c_id;
};

struct cpuinfo_x86 {
	union {
		struct {
			u8 x86_model;
			u8 x86; /* family */
			u8 x86_vendor;
			u8 x86_reserved;
		};
		u32 x86_vfm; /* the four bytes above as one value: vendor, family, model */
	};
	u8 x86_stepping;
	int x86_tlbsize;
	u32 vmx_capability[5];
	u8 x86_virt_bits;
	u8 x86_phys_bits;
	u32 extended_cpuid_level; /* highest 0x8000xxxx leaf, or 0 */
	int cpuid_level;          /* highest standard leaf */
	union {
		u32 x86_capability[NCAPINTS + NBUGINTS];
		unsigned long x86_capability_alignment;
	};
	char x86_vendor_id[16];
	char x86_model_id[64];
	struct cpuinfo_topology topo;
	unsigned int x86_cache_size; /* KiB */
	int x86_cache_alignment;
	int x86_cache_max_rmid;
	int x86_cache_occ_scale;
	int x86_cache_mbm_width_offset;
	int x86_power;
	unsigned long loops_per_jiffy;
	u64 ppin;
	u16 x86_clflush_size;
	u16 booted_cores;
	u16 cpu_index;
	bool smt_active;
	u32 microcode;
	u8 x86_cache_bits;
	unsigned initialized : 1;
};

/* The hardware task-state segment. */
struct x86_hw_tss {
	u32 reserved1;
	u64 sp0;
	u64 sp1;
	u64 sp2;
	u64 reserved2;
	u64 ist[7];
	u32 reserved3;
	u32 reserved4;
	u16 reserved5;
	u16 io_bitmap_base;
} __packed;
static_assert(sizeof(struct x86_hw_tss) == 104, "hardware TSS layout");

#define IO_BITMAP_LONGS (65536 / 8 / sizeof(unsigned long))

/* Per-CPU I/O permission state; the extra long of each map ends it with all-ones bytes. */
struct x86_io_bitmap {
	u64 prev_sequence;
	unsigned int prev_max;
	unsigned long bitmap[IO_BITMAP_LONGS + 1];
	unsigned long mapall[IO_BITMAP_LONGS + 1];
};

struct tss_struct {
	struct x86_hw_tss x86_tss;
	struct x86_io_bitmap io_bitmap;
} __aligned(4096);

/* Limit of the TSS descriptor, and an I/O bitmap offset beyond it: every user port access faults. */
#define __KERNEL_TSS_LIMIT (__builtin_offsetof(struct tss_struct, io_bitmap) + sizeof(struct x86_io_bitmap) - 1)
#define IO_BITMAP_OFFSET_INVALID (__KERNEL_TSS_LIMIT + 1)
static_assert(__KERNEL_TSS_LIMIT == 0x4087, "TSS limit");
/* I/O bitmap bases of a task's own copied map and of the all-ports-allowed map. */
#define IO_BITMAP_OFFSET_VALID_MAP (__builtin_offsetof(struct tss_struct, io_bitmap.bitmap))
#define IO_BITMAP_OFFSET_VALID_ALL (__builtin_offsetof(struct tss_struct, io_bitmap.mapall))
static_assert(IO_BITMAP_OFFSET_VALID_MAP == 0x78 && IO_BITMAP_OFFSET_VALID_ALL == 0x2080, "TSS I/O bitmaps");

/* The family/model/vendor triple as stored in x86_vfm. */
#define VFM_MAKE(vendor, family, model) (((u32)(vendor) << 16) | ((u32)(family) << 8) | (u32)(model))
#define VFM_MODEL(vfm) ((vfm) & 0xff)
#define VFM_FAMILY(vfm) (((vfm) >> 8) & 0xff)
#define VFM_VENDOR(vfm) (((vfm) >> 16) & 0xff)


/* ---- Thread state ---------------------------------------------------------------------------- */

/* GDT entries 12-14 hold the running task's TLS segments. */
#define GDT_ENTRY_TLS_MIN 12
#define GDT_ENTRY_TLS_ENTRIES 3

/* Emulated I/O privilege levels (iopl_emul). */
#define IOPL_EMUL_NONE 0
#define IOPL_EMUL_ALL 3


struct perf_event;
struct io_bitmap;

/* The architecture part of every task. */
struct thread_struct {
	u64 tls_array[GDT_ENTRY_TLS_ENTRIES]; /* the task's TLS descriptors */
	unsigned long sp;                     /* saved kernel stack pointer while switched out */
	unsigned short es, ds, fsindex, gsindex;
	unsigned long fsbase, gsbase;         /* saved user bases */
	struct perf_event *ptrace_bps[4];     /* hardware breakpoints set by a tracer */
	unsigned long virtual_dr6, ptrace_dr7;
	unsigned long cr2, trap_nr, error_code; /* the last fault reported to the task */
	struct io_bitmap *io_bitmap;          /* shared I/O permission bitmap, or none */
	unsigned long iopl_emul;              /* emulated I/O privilege level, 0 or 3 */
	unsigned int iopl_warn : 1;
	u32 pkru;                             /* always 0: no protection keys in this configuration */
	/* Must stay last: the FPU area grows with the processor's extended state. */
	struct fpu fpu;
};

/* The register frame sits at the very top of every task's kernel stack. */
#define TOP_OF_KERNEL_STACK_PADDING 0

/* The words a switched-out task leaves at its saved stack pointer, lowest address first. */
struct inactive_task_frame {
	unsigned long r15, r14, r13, r12, bx, bp, ret_addr;
};

/* A new task's first stack: the switch frame right below its register frame. */
struct fork_frame {
	struct inactive_task_frame frame;
	struct pt_regs regs;
};

/* The register frame at the top of a task's kernel stack. */
#define task_pt_regs(task)                                                                            \
	((struct pt_regs *)((unsigned long)(task)->stack + THREAD_SIZE - TOP_OF_KERNEL_STACK_PADDING) - 1)

/* The top of the running task's stack, kept per CPU by the context switch. */
static inline unsigned long current_top_of_stack(void)
{
	return this_cpu_read(pcpu_hot.top_of_stack);
}

static inline struct pt_regs *current_pt_regs(void)
{
	return (struct pt_regs *)(current_top_of_stack() - TOP_OF_KERNEL_STACK_PADDING) - 1;
}

__BEGIN_C
/* Each CPU's first stack pointer: the top of its idle task's stack below the register frame. */
extern unsigned long initial_stack[];
/* The boot CPU's record; after boot, its feature words are the AND of every CPU's. */
extern struct cpuinfo_x86 boot_cpu_data;
/*
 * Not built yet: a record for each CPU (a per-CPU variable); only the boot CPU runs, and this is
 * its own record (the copy it receives at the end of its full identification).
 */
extern struct cpuinfo_x86 cpu_info;

void early_cpu_init(void);
void arch_cpu_finalize_init(void);
void identify_cpu(struct cpuinfo_x86 *c);
void identify_secondary_cpu(struct cpuinfo_x86 *c);
void print_cpu_info(struct cpuinfo_x86 *c);
void store_cpu_caps(struct cpuinfo_x86 *curr_info);
void microcode_check(struct cpuinfo_x86 *prev_info);
u64 x86_read_arch_cap_msr(void);
void check_null_seg_clears_base(struct cpuinfo_x86 *c);
void arch_smt_update(void);
void cpu_detect_cache_sizes(struct cpuinfo_x86 *c);

/* Per-CPU processor state (control registers, descriptor tables, system-call MSRs). */
void cr4_update_irqsoff(unsigned long set, unsigned long clear);
void cr4_set_bits(unsigned long mask);
void cr4_clear_bits(unsigned long mask);
unsigned long cr4_read_shadow(void);
void cr4_init(void);
void native_write_cr4(unsigned long val);
void native_write_cr0(unsigned long val);
void load_direct_gdt(int cpu);
void load_fixmap_gdt(int cpu);
void switch_gdt_and_percpu_base(int cpu);
void syscall_init(void);
void cpu_init_exception_handling(bool boot_cpu);
void cpu_init(void);
void cet_disable(void);
void native_lkgs(unsigned int selector);
extern unsigned long cr4_pin_values;
extern struct tss_struct cpu_tss_rw;

/* Processor signature (CPUID 1 EAX) decoding. */
unsigned int x86_family(unsigned int sig);
unsigned int x86_model(unsigned int sig);
unsigned int x86_stepping(unsigned int sig);

#ifdef ZORVO_HOST
/* Host tests answer CPUID from a table of their own. */
void zorvo_host_cpuid(u32 leaf, u32 subleaf, u32 *eax, u32 *ebx, u32 *ecx, u32 *edx);
#endif
__END_C

/* CPUID of leaf op, subleaf count. */
static inline void cpuid_count(u32 op, u32 count, u32 *eax, u32 *ebx, u32 *ecx, u32 *edx)
{
#ifdef ZORVO_HOST
	zorvo_host_cpuid(op, count, eax, ebx, ecx, edx);
#else
	u32 a = op, b, c = count, d;
	asm volatile("cpuid" : "+a"(a), "=b"(b), "+c"(c), "=d"(d) : : "memory");
	*eax = a;
	*ebx = b;
	*ecx = c;
	*edx = d;
#endif
}

static inline void cpuid(u32 op, u32 *eax, u32 *ebx, u32 *ecx, u32 *edx)
{
	cpuid_count(op, 0, eax, ebx, ecx, edx);
}

/* One register of a CPUID leaf (subleaf 0). */
static inline u32 cpuid_reg(u32 op, int reg)
{
	u32 r[4];
	cpuid(op, &r[0], &r[1], &r[2], &r[3]);
	return r[reg & 3];
}
