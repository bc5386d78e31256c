// Exception fix-ups, and the handler of exceptions taken before the real handlers exist.
//
// An instruction allowed to fault has an exception-table entry; when it faults in kernel mode,
// fixup_exception applies the entry's fix-up to the saved registers and the trap returns to the
// resume address instead of oopsing. This runs in any exception context (NMI and machine check
// included): it allocates nothing and takes no lock.
#include <zorvo/bug.h>
#include <zorvo/extable.h>
#include <zorvo/panic.h>
#include <zorvo/printk.h>
#include <asm/cpufeature.h>
#include <asm/pgtable_64_types.h>
#include <asm/ptrace.h>
#include <asm/segment.h>
#include <asm/special_insns.h>
#include <asm/stacktrace.h>
#include <asm/traps.h>

// Not built yet: the boot-time patching of the highest user address; it is the constant of
// 4-level paging.
static inline unsigned long user_ptr_max(void)
{
	return TASK_SIZE_MAX - 1;
}

// Not built yet: FPU state; there is no FPU state to reset.
static void fpu_reset_from_exception_fixup(void)
{
}

// Not built yet: machine-check handling, which reports the failed access before stopping.
static void ex_handler_msr_mce(struct pt_regs *regs, bool wrmsr)
{
	panic("MSR access error: %s 0x%x at rIP: 0x%lx in machine-check handling",
	      wrmsr ? "WRMSR to" : "RDMSR from", (unsigned int)regs->cx, regs->ip);
}

// The pt_regs slot of register number nr (the instruction-encoding order: ax, cx, dx, bx, sp, bp,
// si, di, r8-r15); NULL for a number without one.
static unsigned long *pt_regs_slot(struct pt_regs *regs, int nr)
{
	switch (nr) {
	case 0: return &regs->ax;
	case 1: return &regs->cx;
	case 2: return &regs->dx;
	case 3: return &regs->bx;
	case 4: return &regs->sp;
	case 5: return &regs->bp;
	case 6: return &regs->si;
	case 7: return &regs->di;
	case 8: return &regs->r8;
	case 9: return &regs->r9;
	case 10: return &regs->r10;
	case 11: return &regs->r11;
	case 12: return &regs->r12;
	case 13: return &regs->r13;
	case 14: return &regs->r14;
	case 15: return &regs->r15;
	}
	return nullptr;
}

// A register written by a fix-up; a bad number goes to a dummy word so the fix-up still applies.
static unsigned long *pt_regs_nr(struct pt_regs *regs, int nr)
{
	static unsigned long dummy;
	unsigned long *slot = pt_regs_slot(regs, nr);

	if (WARN_ON_ONCE(!slot))
		return &dummy;
	return slot;
}

// The common end of every fix-up that resumes: optional clears, then the resume address.
static bool ex_handler_default(const struct exception_table_entry *e, struct pt_regs *regs)
{
	int flags = ex_data_flags(e->data);

	if (flags & (EX_FLAG_CLEAR_AX >> EX_DATA_FLAG_SHIFT))
		regs->ax = 0;
	if (flags & (EX_FLAG_CLEAR_DX >> EX_DATA_FLAG_SHIFT))
		regs->dx = 0;
	regs->ip = ex_fixup_addr(e);
	return true;
}

static bool ex_handler_fault(const struct exception_table_entry *e, struct pt_regs *regs,
                             int trapnr)
{
	regs->ax = (unsigned long)(long)trapnr;
	return ex_handler_default(e, regs);
}

static bool ex_handler_sgx(const struct exception_table_entry *e, struct pt_regs *regs, int trapnr)
{
	regs->ax = (unsigned long)(long)(trapnr | 0x40000000);
	return ex_handler_default(e, regs);
}

static bool ex_handler_fprestore(const struct exception_table_entry *e, struct pt_regs *regs)
{
	static bool warned;

	if (!warned) {
		warned = true;
		WARN(1, "Bad FPU state detected at %pB, reinitializing FPU registers.", (void *)regs->ip);
	}
	fpu_reset_from_exception_fixup();
	return ex_handler_default(e, regs);
}

static bool ex_handler_clear_fs(const struct exception_table_entry *e, struct pt_regs *regs)
{
	// A CPU with the null-selector bug keeps the old base on a null load: load a valid
	// selector first so that the base is replaced.
	if (boot_cpu_has_bug(X86_BUG_NULL_SEG))
		asm volatile("mov %0, %%fs" ::"rm"((unsigned short)__USER_DS));
	asm volatile("mov %0, %%fs" ::"rm"((unsigned short)0));
	return ex_handler_default(e, regs);
}

static bool ex_handler_imm_reg(const struct exception_table_entry *e, struct pt_regs *regs, int reg,
                               int imm)
{
	*pt_regs_nr(regs, reg) = (unsigned long)(long)imm;
	return ex_handler_default(e, regs);
}

static bool ex_handler_pop_imm(const struct exception_table_entry *e, struct pt_regs *regs, int reg,
                               int imm)
{
	regs->sp += sizeof(long);
	return ex_handler_imm_reg(e, regs, reg, imm);
}

static bool ex_handler_ucopy_len(const struct exception_table_entry *e, struct pt_regs *regs,
                                 int trapnr, unsigned long fault_address, int reg, int imm)
{
	regs->cx = (unsigned long)(long)imm * regs->cx + *pt_regs_nr(regs, reg);
	return ex_handler_uaccess(e, regs, trapnr, fault_address);
}

// A load from a JIT-compiled bytecode program: fixup holds the instruction length (low byte)
// and the pt_regs offset of the destination register (the rest; 1 for none) instead of an address.
static bool ex_handler_bpf(const struct exception_table_entry *x, struct pt_regs *regs)
{
	unsigned int off = (unsigned int)x->fixup >> 8;

	if (off != 1) {
		// An offset outside the frame would write past it: clear nothing rather than that.
		if (!WARN_ON_ONCE(off % sizeof(long) || off >= sizeof(*regs)))
			*(unsigned long *)((char *)regs + off) = 0;
	}
	regs->ip += x->fixup & 0xff;
	return true;
}

// ---------------------------------------------------------------------------------------------
// Word loads that may run into an unmapped page after a string.

// The one instruction form such loads compile to: MOV r64, m64 (REX.W 8B /r). Fills the length,
// the effective address and the destination register number; false for anything else.
// Not built yet: the general instruction decoder; only this form is decoded.
static bool decode_mov_load64(const unsigned char *p, const struct pt_regs *regs, int *len,
                              unsigned long *addr, int *dst)
{
	static const unsigned char max_len = 15;
	int i = 0;
	unsigned char rex, modrm, mod, reg, rm;
	unsigned long ea = 0;
	long disp = 0;

	rex = p[i];
	if ((rex & 0xf0) != 0x40 || !(rex & 0x08))
		return false; // without REX.W the operand is not 8 bytes
	i++;
	if (p[i++] != 0x8b)
		return false;
	modrm = p[i++];
	mod = modrm >> 6;
	reg = ((modrm >> 3) & 7) | ((rex & 0x04) << 1);
	rm = modrm & 7;
	if (mod == 3)
		return false; // a register operand: no address to compute

	struct pt_regs *r = const_cast<struct pt_regs *>(regs);
	if (rm == 4) {
		unsigned char sib = p[i++];
		unsigned char scale = sib >> 6;
		unsigned char index = ((sib >> 3) & 7) | ((rex & 0x02) << 2);
		unsigned char base = (sib & 7) | ((rex & 0x01) << 3);

		if (index != 4)
			ea += *pt_regs_slot(r, index) << scale;
		if ((base & 7) == 5 && mod == 0)
			disp = *(const int *)(p + i), i += 4;
		else
			ea += *pt_regs_slot(r, base);
	} else if (rm == 5 && mod == 0) {
		disp = *(const int *)(p + i);
		i += 4;
		ea = regs->ip + i; // relative to the next instruction
	} else {
		ea = *pt_regs_slot(r, rm | ((rex & 0x01) << 3));
	}
	if (mod == 1)
		disp = *(const signed char *)(p + i), i += 1;
	else if (mod == 2)
		disp = *(const int *)(p + i), i += 4;
	if (i > max_len)
		return false;
	*len = i;
	*addr = ea + (unsigned long)disp;
	*dst = reg;
	return true;
}

__BEGIN_C

bool ex_handler_zeropad(const struct exception_table_entry *e, struct pt_regs *regs,
                        unsigned long fault_addr)
{
	unsigned long len = ex_fixup_addr(e) - regs->ip;
	unsigned long addr, aligned, *dst;
	int ilen, reg;

	if (len > 15)
		return false;
	if (!decode_mov_load64((const unsigned char *)regs->ip, regs, &ilen, &addr, &reg))
		return false;
	if ((unsigned long)ilen != len)
		return false;
	aligned = addr & ~7UL;
	if (fault_addr != aligned + 8)
		return false;
	dst = pt_regs_slot(regs, reg);
	if (!dst)
		return false;
	// The bytes of the word that lie in the mapped page, zero-filled above.
	*dst = *(const unsigned long *)aligned >> (8 * (addr & 7));
	return ex_handler_default(e, regs);
}

bool ex_handler_uaccess(const struct exception_table_entry *fixup, struct pt_regs *regs,
                        int trapnr, unsigned long fault_address)
{
	static bool warned;

	// A general-protection fault in a user access with an address far beyond user space
	// suggests a non-canonical pointer, not an ordinary bad user pointer.
	if (trapnr == X86_TRAP_GP && fault_address > user_ptr_max() &&
	    fault_address - 4096 > user_ptr_max() && !warned) {
		warned = true;
		WARN(1, "General protection fault in user access. Non-canonical address?");
	}
	return ex_handler_default(fixup, regs);
}

bool ex_handler_msr(const struct exception_table_entry *fixup, struct pt_regs *regs, bool wrmsr,
                    bool safe, int reg)
{
	static bool wrmsr_warned, rdmsr_warned;

	if (!safe && wrmsr && !wrmsr_warned) {
		wrmsr_warned = true;
		pr_warn("unchecked MSR access error: WRMSR to 0x%x (tried to write 0x%08x%08x) at rIP: 0x%lx (%pS)\n",
		        (unsigned int)regs->cx, (unsigned int)regs->dx, (unsigned int)regs->ax,
		        regs->ip, (void *)regs->ip);
		show_stack_regs(regs);
	}
	if (!safe && !wrmsr && !rdmsr_warned) {
		rdmsr_warned = true;
		pr_warn("unchecked MSR access error: RDMSR from 0x%x at rIP: 0x%lx (%pS)\n",
		        (unsigned int)regs->cx, regs->ip, (void *)regs->ip);
		show_stack_regs(regs);
	}
	if (!wrmsr) {
		// A failed read returns 0.
		regs->ax = 0;
		regs->dx = 0;
	}
	if (safe)
		*pt_regs_nr(regs, reg) = (unsigned long)-5L; // -EIO
	return ex_handler_default(fixup, regs);
}

int ex_get_fixup_type(unsigned long ip)
{
	const struct exception_table_entry *e = search_exception_tables(ip);

	return e ? ex_data_type(e->data) : FIXUP_NONE;
}

int fixup_exception(struct pt_regs *regs, int trapnr, unsigned long error_code,
                    unsigned long fault_addr)
{
	const struct exception_table_entry *e;
	int type, reg, imm;

	(void)error_code;
	e = search_exception_tables(regs->ip);
	if (!e)
		return 0;

	type = ex_data_type(e->data);
	reg = ex_data_reg(e->data);
	imm = ex_data_imm(e->data);

	switch (type) {
	case FIXUP_JUMP:
	case FIXUP_JUMP_MCE_SAFE:
		return ex_handler_default(e, regs);
	case FIXUP_TRAPNR:
	case FIXUP_TRAPNR_MCE_SAFE:
		return ex_handler_fault(e, regs, trapnr);
	case FIXUP_UACCESS:
		return ex_handler_uaccess(e, regs, trapnr, fault_addr);
	case FIXUP_CLEAR_FS:
		return ex_handler_clear_fs(e, regs);
	case FIXUP_FPU_RESET:
		return ex_handler_fprestore(e, regs);
	case FIXUP_BPF:
		return ex_handler_bpf(e, regs);
	case FIXUP_WRMSR:
		return ex_handler_msr(e, regs, true, false, reg);
	case FIXUP_RDMSR:
		return ex_handler_msr(e, regs, false, false, reg);
	case FIXUP_WRMSR_SAFE:
		return ex_handler_msr(e, regs, true, true, reg);
	case FIXUP_RDMSR_SAFE:
		return ex_handler_msr(e, regs, false, true, reg);
	case FIXUP_WRMSR_IN_MCE:
		ex_handler_msr_mce(regs, true);
		break;
	case FIXUP_RDMSR_IN_MCE:
		ex_handler_msr_mce(regs, false);
		break;
	case FIXUP_POP_IMM:
		return ex_handler_pop_imm(e, regs, reg, imm);
	case FIXUP_IMM_REG:
		return ex_handler_imm_reg(e, regs, reg, imm);
	case FIXUP_SGX:
		return ex_handler_sgx(e, regs, trapnr);
	case FIXUP_UCOPY_LEN:
		return ex_handler_ucopy_len(e, regs, trapnr, fault_addr, reg, imm);
	case FIXUP_ZEROPAD:
		return ex_handler_zeropad(e, regs, fault_addr);
	}
	BUG();
}

__END_C

static void early_show_regs(const struct pt_regs *regs)
{
	early_printk("RIP: %04lx:%016lx EFLAGS: %08lx\n", regs->cs, regs->ip, regs->flags);
	early_printk("RSP: %016lx RAX: %016lx RBX: %016lx\n", regs->sp, regs->ax, regs->bx);
	early_printk("RCX: %016lx RDX: %016lx RSI: %016lx\n", regs->cx, regs->dx, regs->si);
	early_printk("RDI: %016lx RBP: %016lx R08: %016lx\n", regs->di, regs->bp, regs->r8);
	early_printk("R09: %016lx R10: %016lx R11: %016lx\n", regs->r9, regs->r10, regs->r11);
	early_printk("R12: %016lx R13: %016lx R14: %016lx\n", regs->r12, regs->r13, regs->r14);
	early_printk("R15: %016lx CR2: %016lx CR3: %016lx\n", regs->r15, read_cr2(), __read_cr3());
}

extern "C" void early_fixup_exception(struct pt_regs *regs, int trapnr)
{
	if (trapnr == X86_TRAP_NMI)
		return;
	if (early_recursion_flag > 2)
		goto halt_loop;
	if (regs->cs == __KERNEL_CS) {
		if (fixup_exception(regs, trapnr, regs->orig_ax, 0))
			return;
		if (trapnr == X86_TRAP_UD && report_bug(regs->ip, regs) == BUG_TRAP_TYPE_WARN) {
			regs->ip += 2;
			return;
		}
	}
	early_printk("PANIC: early exception 0x%02x IP %lx:%lx error %lx cr2 0x%lx\n", trapnr,
	             regs->cs, regs->ip, regs->orig_ax, read_cr2());
	early_show_regs(regs);
halt_loop:
	for (;;)
		asm volatile("cli; hlt");
}
