/*
 * Assembly helpers shared by .S files and C++ inline assembly, above all the macros that record
 * an instruction allowed to fault in the exception table.
 *
 * In .S files:           1: movq (%rsi), %rax
 *                        _ASM_EXTABLE_UA(1b, 2f)
 * In C++ inline asm:     asm volatile("1: rdmsr\n2:\n"
 *                                     _ASM_EXTABLE_TYPE_REG(1b, 2b, FIXUP_RDMSR_SAFE, %[err])
 *                                     : [err] "=r"(err), ...);
 *
 * Each entry is 12 bytes: the faulting instruction and the resume address, both relative to the
 * field that holds them, and the data word of <asm/extable_fixup_types.h>. The register form
 * takes the register as the assembler spells it (an operand such as %[err] in inline asm, or
 * %rax / %eax in a .S file) and stores its number in the data word; any other text is an
 * assembly error.
 */
#pragma once
#include <zorvo/compiler.h>
#include <asm/extable_fixup_types.h>

#ifdef __ASSEMBLY__
#define __ASM_FORM(x) x
#else
#define __ASM_FORM(x) " " __stringify(x) " "
#endif

#define _ASM_PTR __ASM_FORM(.quad)
#define _ASM_ALIGN __ASM_FORM(.balign 8)

/*
 * Two assembler macros do the work: zorvo_ex_regnr turns a register name into its number, and
 * zorvo_extable writes one entry. They are defined once per object: in .S files by this header,
 * in C++ by a top-level asm statement, which the compiler emits before any function's body.
 */
#define ZORVO_EXTABLE_ASM_MACROS                                                              \
	".macro zorvo_ex_regnr reg:req\n"                                                      \
	"  .set .Lzorvo_ex_found, 0\n"                                                         \
	"  .set .Lzorvo_ex_i, 0\n"                                                             \
	"  .irp rs,rax,rcx,rdx,rbx,rsp,rbp,rsi,rdi,r8,r9,r10,r11,r12,r13,r14,r15\n"            \
	"    .ifc \\reg, %\\rs\n"                                                               \
	"      .set .Lzorvo_ex_found, .Lzorvo_ex_found + 1\n"                                  \
	"      .set .Lzorvo_ex_reg, .Lzorvo_ex_i\n"                                            \
	"    .endif\n"                                                                         \
	"    .set .Lzorvo_ex_i, .Lzorvo_ex_i + 1\n"                                            \
	"  .endr\n"                                                                            \
	"  .set .Lzorvo_ex_i, 0\n"                                                             \
	"  .irp rs,eax,ecx,edx,ebx,esp,ebp,esi,edi,r8d,r9d,r10d,r11d,r12d,r13d,r14d,r15d\n"    \
	"    .ifc \\reg, %\\rs\n"                                                               \
	"      .set .Lzorvo_ex_found, .Lzorvo_ex_found + 1\n"                                  \
	"      .set .Lzorvo_ex_reg, .Lzorvo_ex_i\n"                                            \
	"    .endif\n"                                                                         \
	"    .set .Lzorvo_ex_i, .Lzorvo_ex_i + 1\n"                                            \
	"  .endr\n"                                                                            \
	"  .if .Lzorvo_ex_found != 1\n"                                                        \
	"    .error \"exception table: not a general-purpose register: \\reg\"\n"             \
	"  .endif\n"                                                                           \
	".endm\n"                                                                              \
	".macro zorvo_extable from:req, to:req, data:req\n"                                    \
	"  .pushsection \"__ex_table\", \"a\"\n"                                               \
	"  .balign 4\n"                                                                        \
	"  .long (\\from) - .\n"                                                               \
	"  .long (\\to) - .\n"                                                                 \
	"  .long (\\data)\n"                                                                   \
	"  .popsection\n"                                                                      \
	".endm\n"                                                                              \
	".macro zorvo_extable_reg from:req, to:req, data:req, reg:req\n"                       \
	"  zorvo_ex_regnr \\reg\n"                                                             \
	"  zorvo_extable \\from, \\to, (\\data) | (.Lzorvo_ex_reg << 8)\n"                    \
	".endm\n"

#ifdef __ASSEMBLY__

/* clang-format off */
.macro zorvo_ex_regnr reg:req
	.set .Lzorvo_ex_found, 0
	.set .Lzorvo_ex_i, 0
	.irp rs,rax,rcx,rdx,rbx,rsp,rbp,rsi,rdi,r8,r9,r10,r11,r12,r13,r14,r15
	.ifc \reg, %\rs
	.set .Lzorvo_ex_found, .Lzorvo_ex_found + 1
	.set .Lzorvo_ex_reg, .Lzorvo_ex_i
	.endif
	.set .Lzorvo_ex_i, .Lzorvo_ex_i + 1
	.endr
	.set .Lzorvo_ex_i, 0
	.irp rs,eax,ecx,edx,ebx,esp,ebp,esi,edi,r8d,r9d,r10d,r11d,r12d,r13d,r14d,r15d
	.ifc \reg, %\rs
	.set .Lzorvo_ex_found, .Lzorvo_ex_found + 1
	.set .Lzorvo_ex_reg, .Lzorvo_ex_i
	.endif
	.set .Lzorvo_ex_i, .Lzorvo_ex_i + 1
	.endr
	.if .Lzorvo_ex_found != 1
	.error "exception table: not a general-purpose register: \reg"
	.endif
.endm
.macro zorvo_extable from:req, to:req, data:req
	.pushsection "__ex_table", "a"
	.balign 4
	.long (\from) - .
	.long (\to) - .
	.long (\data)
	.popsection
.endm
.macro zorvo_extable_reg from:req, to:req, data:req, reg:req
	zorvo_ex_regnr \reg
	zorvo_extable \from, \to, (\data) | (.Lzorvo_ex_reg << 8)
.endm
/* clang-format on */

#define _ASM_EXTABLE_TYPE(from, to, type) zorvo_extable from, to, type
#define _ASM_EXTABLE_TYPE_REG(from, to, type, reg) zorvo_extable_reg from, to, type, reg

#else /* C++ */

asm(ZORVO_EXTABLE_ASM_MACROS);

#define _ASM_EXTABLE_TYPE(from, to, type) \
	" zorvo_extable " __stringify(from) ", " __stringify(to) ", " __stringify(type) "\n"
#define _ASM_EXTABLE_TYPE_REG(from, to, type, reg)                                                 \
	" zorvo_extable_reg " __stringify(from) ", " __stringify(to) ", " __stringify(type) ", " \
	__stringify(reg) "\n"

#endif /* __ASSEMBLY__ */

/* Resume at `to`. */
#define _ASM_EXTABLE(from, to) _ASM_EXTABLE_TYPE(from, to, FIXUP_JUMP)
/* User-memory access: resume at `to`, warning on a suspicious general-protection fault. */
#define _ASM_EXTABLE_UA(from, to) _ASM_EXTABLE_TYPE(from, to, FIXUP_UACCESS)
/* Resume at `to` with the trap number in AX. */
#define _ASM_EXTABLE_FAULT(from, to) _ASM_EXTABLE_TYPE(from, to, FIXUP_TRAPNR)
/* Machine-check-safe copies: a machine check at `from` is recoverable. */
#define _ASM_EXTABLE_MCE_SAFE(from, to) _ASM_EXTABLE_TYPE(from, to, FIXUP_JUMP_MCE_SAFE)
