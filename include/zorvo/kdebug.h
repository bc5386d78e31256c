/* The die chain: traps and oopses offered to debuggers and similar listeners before handling. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/notifier.h>

struct pt_regs;

/* What a die-chain callback receives as its data. */
struct die_args {
	struct pt_regs *regs;
	const char *str;
	long err;
	int trapnr;
	int signr;
};

/* Event codes of the die chain. */
enum die_val {
	DIE_OOPS = 1,
	DIE_INT3,
	DIE_DEBUG,
	DIE_PANIC,
	DIE_NMI,
	DIE_DIE,
	DIE_KERNELDEBUG,
	DIE_TRAP,
	DIE_GPF,
	DIE_CALL,
	DIE_PAGE_FAULT,
	DIE_NMIUNKNOWN,
};

__BEGIN_C
/* Calls every die-chain block with val and the arguments; takes no lock (NMI and trap safe). */
int notify_die(enum die_val val, const char *str, struct pt_regs *regs, long err, int trap, int sig);
int register_die_notifier(struct notifier_block *nb);
int unregister_die_notifier(struct notifier_block *nb);
__END_C
