/* What an interrupted system call needs to carry on where it stopped. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/ktime.h>

enum timespec_type {
	TT_NONE = 0,
	TT_NATIVE = 1,
	TT_COMPAT = 2,
};

struct restart_block {
	long (*fn)(struct restart_block *);
	union {
		/* nanosleep and clock_nanosleep */
		struct {
			int clockid;
			enum timespec_type type;
			void *rmtp; /* user address of the remaining time */
			ktime_t expires; /* absolute */
		} nanosleep;
	};
};
