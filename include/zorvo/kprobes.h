/* Probes on kernel instructions. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

/* Not built yet: probes; no address lies in a probe's instruction slot. */
static inline bool is_kprobe_insn_slot(unsigned long) { return false; }

/* Not built yet: kprobes; none can sit in boot-only text. */
static inline void kprobe_free_init_mem(void) {}
