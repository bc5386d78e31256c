/*
 * Exception entry and the common return paths.
 *
 * Every exception stub leaves a struct pt_regs on the stack (pushing -1 where the processor
 * pushes no error code), saves and clears the general registers and calls the C handler with the
 * frame (and the error code, whose slot then becomes orig_ax = -1). Ordinary vectors use
 * error_entry, which also handles entry from user mode: it swaps GS and moves the frame to the
 * task's kernel stack (sync_regs), so that everything after it runs on the task stack with the
 * kernel's GS. Vectors on their own interrupt stacks (#DB, #MC from kernel mode, #DF) use
 * paranoid_entry, which cannot trust the interrupted GS state and tests it instead.
 *
 * The return paths are shared with the system-call and interrupt entries:
 * restore_regs_and_return_to_kernel for frames from kernel mode, and
 * swapgs_restore_regs_and_return_to_usermode (also common_interrupt_return) for user frames.
 */
#include <asm/current.h>
#include <asm/irq_vectors.h>
#include <asm/msr-index.h>
#include <asm/page_types.h>
#include <asm/segment.h>
#include <asm/stackprotector.h>
#include <asm/traps.h>
#include "calling.h"

	.section .text.entry, "ax"
	.globl __entry_text_start
__entry_text_start:

/* clang-format off */

/* An ordinary stub: error_entry, the handler on the task stack, error_return. */
.macro idtentry_body cfunc has_error_code:req
	call	error_entry
	movq	%rax, %rsp			/* the frame, possibly moved to the task stack */
	ENCODE_FRAME_POINTER
	movq	%rsp, %rdi			/* struct pt_regs * */
	.if \has_error_code == 1
	movq	ORIG_RAX(%rsp), %rsi		/* the error code ... */
	movq	$-1, ORIG_RAX(%rsp)		/* ... and no system call to restart */
	.endif
	call	\cfunc
	jmp	error_return
.endm

.macro idtentry vector asmsym cfunc has_error_code:req
	.globl \asmsym
	.type \asmsym, @function
	.balign 16
\asmsym:
	ASM_CLAC
	cld
	.if \has_error_code == 0
	pushq	$-1				/* no hardware error code */
	.endif
	idtentry_body \cfunc \has_error_code
	.size \asmsym, . - \asmsym
.endm

/*
 * #DB and #MC run on interrupt stacks. From kernel mode they use the paranoid entry; from user
 * mode the interrupt stack is left at once for the task stack and noist_<handler> runs there.
 */
.macro idtentry_mce_db vector asmsym cfunc
	idtentry_ist_or_user \asmsym \cfunc noist_\cfunc
.endm

/*
 * An entry that arrives on an interrupt stack: from kernel mode the paranoid entry runs kcfunc
 * there; from user mode the task stack is taken as for any exception and ucfunc runs.
 */
.macro idtentry_ist_or_user asmsym kcfunc ucfunc
	.globl \asmsym
	.type \asmsym, @function
	.balign 16
\asmsym:
	ASM_CLAC
	cld
	pushq	$-1
	testb	$3, CS - ORIG_RAX(%rsp)
	jnz	.Lfrom_usermode_\@
	call	paranoid_entry
	ENCODE_FRAME_POINTER
	movq	%rsp, %rdi
	call	\kcfunc
	jmp	paranoid_exit
.Lfrom_usermode_\@:
	idtentry_body \ucfunc has_error_code=0
	.size \asmsym, . - \asmsym
.endm

/* The double fault always uses the paranoid entry; it does not return. */
.macro idtentry_df vector asmsym cfunc
	.globl \asmsym
	.type \asmsym, @function
	.balign 16
\asmsym:
	ASM_CLAC
	cld
	call	paranoid_entry
	ENCODE_FRAME_POINTER
	movq	%rsp, %rdi
	movq	ORIG_RAX(%rsp), %rsi
	movq	$-1, ORIG_RAX(%rsp)
	call	\cfunc
	jmp	paranoid_exit
	.size \asmsym, . - \asmsym
.endm

/*
 * The NMI arrives on its own interrupt stack. From kernel mode it takes the paranoid entry (it may
 * have hit an entry before its GS swap); from user mode it moves to the task stack like any other
 * exception.
 * Not built yet: the repeat sequence that protects the NMI stack from a nested NMI let through by
 * an IRET inside the handler (a fault or breakpoint taken while handling the NMI).
 */
.macro idtentry_nmi vector asmsym cfunc
	idtentry_ist_or_user \asmsym \cfunc \cfunc
.endm

/*
 * External and spurious vectors: the per-vector stubs below push the vector (as a sign-extended
 * byte) where the error code goes and jump here; the handler gets it as its second argument.
 */
.macro idtentry_irq vector asmsym cfunc
	idtentry \vector \asmsym \cfunc has_error_code=1
.endm

/* clang-format on */

/* The stubs of every exception, interrupt and system vector. */
#include <asm/idtentry.h>

/*
 * One 8-byte stub per vector: push the vector, jump to the common entry. The IDT points each
 * external vector at irq_entries_start + 8 * (vector - 0x20) and each unused system vector at
 * spurious_entries_start + 8 * (vector - 0xeb).
 */
.macro vector_stubs first count target
	vector = \first
	.rept \count
	.byte	0x6a, vector		/* push imm8, sign-extended */
	{disp32} jmp \target		/* 7 bytes with the push, whatever the distance */
	.balign 8, 0xcc
	vector = vector + 1
	.endr
.endm

	.balign 8
	.globl irq_entries_start
	.type irq_entries_start, @function
irq_entries_start:
	vector_stubs FIRST_EXTERNAL_VECTOR, NR_EXTERNAL_VECTORS, asm_common_interrupt
	.size irq_entries_start, . - irq_entries_start

	.balign 8
	.globl spurious_entries_start
	.type spurious_entries_start, @function
spurious_entries_start:
	vector_stubs FIRST_SYSTEM_VECTOR, NR_SYSTEM_VECTORS, asm_spurious_interrupt
	.size spurious_entries_start, . - spurious_entries_start

/*
 * error_entry: called from a stub with orig_ax and the hardware frame above the return address.
 * Saves the registers and returns in %rax the frame the handler is to use.
 */
	.type error_entry, @function
error_entry:
	PUSH_AND_CLEAR_REGS save_ret=1
	testb	$3, CS+8(%rsp)
	jz	.Lerror_kernelspace

	/* From user mode: the kernel's GS, then the task stack. */
	swapgs
	/*
	 * Patched sites for the page-table isolation CR3 switch and the restricted indirect-branch
	 * mode go here; they stay inert until the text patcher exists.
	 */
.Lerror_entry_from_usermode_after_swapgs:
	leaq	8(%rsp), %rdi			/* the frame, above our return address */
	call	sync_regs
	ret

.Lerror_kernelspace:
	/*
	 * A fault on the IRET of the return to user mode: the frame is the kernel's, but the
	 * context it belongs to is the user's.
	 */
	leaq	native_irq_return_iret(%rip), %rcx
	cmpq	%rcx, RIP+8(%rsp)
	je	.Lerror_bad_iret
	movl	%ecx, %eax			/* the address truncated to 32 bits */
	cmpq	%rax, RIP+8(%rsp)
	je	.Lbstep_iret
	/* The GS-selector load of the context switch is a further case; it comes with that code. */
	leaq	8(%rsp), %rax
	ret

.Lbstep_iret:
	/* A single-step trap reported the IRET's address truncated: correct it. */
	movq	%rcx, RIP+8(%rsp)
.Lerror_bad_iret:
	/* The IRET would have returned to user mode, so GS is the kernel's only after a swap. */
	swapgs
	leaq	8(%rsp), %rdi
	call	fixup_bad_iret			/* the rebuilt user frame on the entry stack */
	movq	%rax, %rdi
	call	sync_regs			/* moved to the task stack */
	ret
	.size error_entry, . - error_entry

/*
 * error_return: back to where the exception came from. User frames take the general return path
 * (the exit work was done by the handler).
 */
	.type error_return, @function
error_return:
	testb	$3, CS(%rsp)
	jz	restore_regs_and_return_to_kernel
	jmp	swapgs_restore_regs_and_return_to_usermode
	.size error_return, . - error_return

/*
 * paranoid_entry: the interrupted context may be anywhere, even between an entry's first
 * instruction and its GS swap. The GS base decides: a kernel address (negative) means the kernel's
 * GS is loaded. Returns %ebx = 1 when nothing is to be swapped back, 0 when paranoid_exit must
 * swap GS again.
 */
	.type paranoid_entry, @function
paranoid_entry:
	PUSH_AND_CLEAR_REGS save_ret=1
	/* The page-table isolation CR3 save and switch is a patched site, inert for now. */
	movl	$1, %ebx
	movl	$MSR_GS_BASE, %ecx
	rdmsr
	testl	%edx, %edx
	js	1f				/* the kernel's GS base is already loaded */
	swapgs
	xorl	%ebx, %ebx
1:	ret
	.size paranoid_entry, . - paranoid_entry

	.type paranoid_exit, @function
paranoid_exit:
	testl	%ebx, %ebx
	jnz	restore_regs_and_return_to_kernel
	swapgs
	jmp	restore_regs_and_return_to_kernel
	.size paranoid_exit, . - paranoid_exit

/*
 * The general return to user mode. The frame must describe user mode: returning to the kernel on
 * this path would run the kernel with the user's GS, so it is stopped with a trap.
 */
	.globl common_interrupt_return
	.globl swapgs_restore_regs_and_return_to_usermode
	.type common_interrupt_return, @function
common_interrupt_return:
swapgs_restore_regs_and_return_to_usermode:
	/* Patched sites: leave the restricted indirect-branch mode; switch to the user CR3. */
	POP_REGS
	addq	$8, %rsp			/* orig_ax */
	testb	$3, 8(%rsp)			/* the code selector of the IRET frame */
	jnz	1f
	ud2
1:	swapgs
	/* Patched site: the CPU-buffer clearing VERW. */
	.globl native_irq_return_iret
native_irq_return_iret:
	iretq
	.size common_interrupt_return, . - common_interrupt_return

	.globl restore_regs_and_return_to_kernel
	.type restore_regs_and_return_to_kernel, @function
restore_regs_and_return_to_kernel:
	POP_REGS
	addq	$8, %rsp			/* orig_ax */
	iretq
	.size restore_regs_and_return_to_kernel, . - restore_regs_and_return_to_kernel

/*
 * rewind_stack_and_make_dead(signr): after an oops, kill the current task on a clean stack: just
 * below the frame at the top of its kernel stack, with no frame to unwind into.
 */
	.globl rewind_stack_and_make_dead
	.type rewind_stack_and_make_dead, @function
rewind_stack_and_make_dead:
	xorl	%ebp, %ebp
	movq	%gs:(pcpu_hot + PCPU_HOT_top_of_stack), %rax
	leaq	-PTREGS_SIZE(%rax), %rsp
	call	make_task_dead
	ud2
	.size rewind_stack_and_make_dead, . - rewind_stack_and_make_dead

	.globl __entry_text_end
__entry_text_end:

	.text

/*
 * call_on_stack(top, func, arg): func(arg) with the stack pointer below top. The word at top keeps
 * the stack pointer of the caller, which the unwinder follows back; the frame pointer brings it
 * back here.
 */
	.globl call_on_stack
	.type call_on_stack, @function
	.balign 16
call_on_stack:
	pushq	%rbp
	movq	%rsp, %rbp
	movq	%rsp, (%rdi)
	leaq	-8(%rdi), %rsp			/* 16-byte aligned at the call, as the ABI wants */
	movq	%rdx, %rdi
	call	*%rsi
	movq	%rbp, %rsp
	popq	%rbp
	ret
	.size call_on_stack, . - call_on_stack

/*
 * __switch_to_asm(prev, next): the stack half of the context switch. The callee-saved registers
 * pushed here form prev's inactive_task_frame, whose return address is the scheduler's; popping
 * next's frame and jumping (not calling) to __switch_to makes its return go to next's: the
 * scheduler's return point for a task that ran before, ret_from_fork_asm for a new one.
 */
	.globl __switch_to_asm
	.type __switch_to_asm, @function
	.balign 16
__switch_to_asm:
	pushq	%rbp
	pushq	%rbx
	pushq	%r12
	pushq	%r13
	pushq	%r14
	pushq	%r15

	movq	%rsp, TASK_threadsp(%rdi)
	movq	TASK_threadsp(%rsi), %rsp

	/* The incoming task's canary for code that checks its stack frames. */
	movq	TASK_stack_canary(%rsi), %rbx
	movq	%rbx, %gs:FIXED_PERCPU_stack_canary

	/*
	 * The return-stack refill site: a 2-byte jump over 29 bytes of NOPs.
	 * Not built yet: boot-time patching, which turns the site into the refill loop on processors
	 * that need the return stack filled on context switch.
	 */
	.byte	0xeb, 29
	.fill	29, 1, 0x90

	popq	%r15
	popq	%r14
	popq	%r13
	popq	%r12
	popq	%rbx
	popq	%rbp
	jmp	__switch_to
	.size __switch_to_asm, . - __switch_to_asm

/*
 * A new task's first code, reached by the return of its first __switch_to with prev in %rax and
 * the stack pointer at the task's register frame. copy_thread left the thread function and its
 * argument in the switch frame's bx and r12 slots (both zero for a user fork). The frame
 * pointer popped from that frame marks the register frame, so an unwind of this task ends
 * here.
 */
	.globl ret_from_fork_asm
	.type ret_from_fork_asm, @function
	.balign 16
ret_from_fork_asm:
	movq	%rax, %rdi			/* prev */
	movq	%rsp, %rsi			/* the register frame */
	movq	%rbx, %rdx			/* fn */
	movq	%r12, %rcx			/* fn_arg */
	call	ret_from_fork
	jmp	swapgs_restore_regs_and_return_to_usermode
	.size ret_from_fork_asm, . - ret_from_fork_asm
