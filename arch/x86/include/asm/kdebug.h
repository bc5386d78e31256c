/* The oops machinery of x86: dying on an exception and dumping registers. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

struct pt_regs;
struct notifier_block;

enum show_regs_mode {
	SHOW_REGS_SHORT = 0, /* the general registers only */
	SHOW_REGS_USER = 1,  /* plus the user's FS and GS bases */
	SHOW_REGS_ALL = 2,   /* plus segments, control and debug registers */
};

__BEGIN_C
unsigned long oops_begin(void);
void oops_end(unsigned long flags, struct pt_regs *regs, int signr);
void die(const char *str, struct pt_regs *regs, long err);
void die_addr(const char *str, struct pt_regs *regs, long err, long gp_addr);
int __die(const char *str, struct pt_regs *regs, long err);
void show_regs(struct pt_regs *regs);
void __show_regs(struct pt_regs *regs, enum show_regs_mode mode, const char *log_lvl);
void show_iret_regs(struct pt_regs *regs, const char *log_lvl);
void show_ip(struct pt_regs *regs, const char *loglvl);
void show_opcodes(struct pt_regs *regs, const char *loglvl);
int dump_kernel_offset(struct notifier_block *self, unsigned long v, void *p);
__END_C
