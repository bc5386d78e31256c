/*
 * Exception-table entries and the fix-ups applied when an instruction listed in a table faults.
 * Entries are written by the _ASM_EXTABLE* macros of <asm/asm.h>.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <asm/extable_fixup_types.h>

struct pt_regs;

/*
 * One 12-byte entry. insn and fixup are relative to the address of the field holding them, so the
 * table needs no relocation; moving an entry means adjusting both (sort_extable does).
 */
struct exception_table_entry {
	int insn, fixup, data;
};
static_assert(sizeof(struct exception_table_entry) == 12, "exception-table entries are 12 bytes");

static inline unsigned long ex_insn_addr(const struct exception_table_entry *x)
{
	return (unsigned long)&x->insn + x->insn;
}

static inline unsigned long ex_fixup_addr(const struct exception_table_entry *x)
{
	return (unsigned long)&x->fixup + x->fixup;
}

/* The pieces of the data word. */
static inline int ex_data_type(int data)
{
	return data & EX_DATA_TYPE_MASK;
}
static inline int ex_data_reg(int data)
{
	return (data & EX_DATA_REG_MASK) >> EX_DATA_REG_SHIFT;
}
static inline int ex_data_flags(int data)
{
	return (data & EX_DATA_FLAG_MASK) >> EX_DATA_FLAG_SHIFT;
}
static inline int ex_data_imm(int data)
{
	return data >> EX_DATA_IMM_SHIFT; /* arithmetic: the immediate is signed */
}

__BEGIN_C
/* 1 if the faulting instruction at regs->ip has an entry and it was applied, else 0. */
int fixup_exception(struct pt_regs *regs, int trapnr, unsigned long error_code,
                    unsigned long fault_addr);
/* The type of the entry for ip, or FIXUP_NONE. */
int ex_get_fixup_type(unsigned long ip);
void early_fixup_exception(struct pt_regs *regs, int trapnr);

bool ex_handler_msr(const struct exception_table_entry *fixup, struct pt_regs *regs, bool wrmsr,
                    bool safe, int reg);
bool ex_handler_uaccess(const struct exception_table_entry *fixup, struct pt_regs *regs,
                        int trapnr, unsigned long fault_address);
bool ex_handler_zeropad(const struct exception_table_entry *e, struct pt_regs *regs,
                        unsigned long fault_addr);
__END_C
