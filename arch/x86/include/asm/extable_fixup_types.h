/*
 * Fix-up types of exception-table entries and the layout of an entry's data word.
 * Plain macros: this header is included by assembly files and expanded inside inline assembly.
 */
#pragma once

/* data word: bits 0-7 type, 8-11 register, 12-15 flags, 16-31 signed immediate. */
#define EX_DATA_TYPE_MASK 0x000000ff
#define EX_DATA_REG_MASK 0x00000f00
#define EX_DATA_FLAG_MASK 0x0000f000
#define EX_DATA_IMM_MASK 0xffff0000
#define EX_DATA_REG_SHIFT 8
#define EX_DATA_FLAG_SHIFT 12
#define EX_DATA_IMM_SHIFT 16

#define EX_DATA_REG(r) ((r) << EX_DATA_REG_SHIFT)
#define EX_DATA_FLAG(f) ((f) << EX_DATA_FLAG_SHIFT)
#define EX_DATA_IMM(i) ((i) << EX_DATA_IMM_SHIFT)

/* Flags: clear AX and/or DX before resuming. */
#define EX_FLAG_CLEAR_AX EX_DATA_FLAG(1)
#define EX_FLAG_CLEAR_DX EX_DATA_FLAG(2)
#define EX_FLAG_CLEAR_AX_DX EX_DATA_FLAG(3)

/* Register numbers of the reg field (the order of the instruction encoding). */
#define EX_REG_AX 0
#define EX_REG_CX 1
#define EX_REG_DX 2
#define EX_REG_BX 3
#define EX_REG_SP 4
#define EX_REG_BP 5
#define EX_REG_SI 6
#define EX_REG_DI 7

#define FIXUP_NONE 0
#define FIXUP_JUMP 1
#define FIXUP_TRAPNR 2
#define FIXUP_UACCESS 3
/* 4 is not a valid type. */
#define FIXUP_CLEAR_FS 5
#define FIXUP_FPU_RESET 6
#define FIXUP_BPF 7
#define FIXUP_WRMSR 8
#define FIXUP_RDMSR 9
#define FIXUP_WRMSR_SAFE 10
#define FIXUP_RDMSR_SAFE 11
#define FIXUP_WRMSR_IN_MCE 12
#define FIXUP_RDMSR_IN_MCE 13
#define FIXUP_JUMP_MCE_SAFE 14
#define FIXUP_TRAPNR_MCE_SAFE 15
#define FIXUP_POP_IMM 16
#define FIXUP_IMM_REG 17
#define FIXUP_SGX 18
#define FIXUP_UCOPY_LEN 19
#define FIXUP_ZEROPAD 20

/* Common combinations. */
#define FIXUP_EFAULT_REG (FIXUP_IMM_REG | EX_DATA_IMM(-14))
#define FIXUP_ZERO_REG (FIXUP_IMM_REG | EX_DATA_IMM(0))
#define FIXUP_EFAULT_REG_POP (FIXUP_POP_IMM | EX_DATA_IMM(-14))
