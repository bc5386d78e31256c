/*
 * The FS and GS bases of tasks: the instructions that read and write them directly (processors
 * with "fsgsbase", enabled in CR4 at CPU set-up), and the task-level accessors of the process
 * code.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

struct task_struct;

__BEGIN_C
unsigned long x86_fsbase_read_task(struct task_struct *task);
unsigned long x86_gsbase_read_task(struct task_struct *task);
void x86_fsbase_write_task(struct task_struct *task, unsigned long fsbase);
void x86_gsbase_write_task(struct task_struct *task, unsigned long gsbase);
unsigned long x86_fsgsbase_read_task(struct task_struct *task, unsigned short selector);
unsigned long x86_gsbase_read_cpu_inactive(void);
void x86_gsbase_write_cpu_inactive(unsigned long gsbase);
void current_save_fsgs(void);
/* Loads GS with a selector while keeping the kernel's GS base. */
void native_load_gs_index(unsigned int selector);
__END_C

#ifndef ZORVO_HOST
static __always_inline unsigned long rdfsbase(void)
{
	unsigned long v;
	asm volatile("rdfsbase %0" : "=r"(v) : : "memory");
	return v;
}

static __always_inline unsigned long rdgsbase(void)
{
	unsigned long v;
	asm volatile("rdgsbase %0" : "=r"(v) : : "memory");
	return v;
}

static __always_inline void wrfsbase(unsigned long v)
{
	asm volatile("wrfsbase %0" : : "r"(v) : "memory");
}

static __always_inline void wrgsbase(unsigned long v)
{
	asm volatile("wrgsbase %0" : : "r"(v) : "memory");
}

static __always_inline void native_swapgs(void)
{
	asm volatile("swapgs" : : : "memory");
}
#endif
