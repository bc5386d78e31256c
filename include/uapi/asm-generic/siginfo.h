/* The si_code values that say why a fault signal was sent, as user programs see them. */
#pragma once

#ifdef ZORVO_HOST
/*
 * Host builds have already seen the C library's definitions (the same numbers for this ABI):
 * ours replace its macros, and its types are renamed so both can stand in one program.
 */
#undef ILL_ILLOPC
#undef ILL_ILLOPN
#undef ILL_ILLADR
#undef ILL_ILLTRP
#undef ILL_PRVOPC
#undef ILL_PRVREG
#undef ILL_COPROC
#undef ILL_BADSTK
#undef FPE_INTDIV
#undef FPE_INTOVF
#undef FPE_FLTDIV
#undef FPE_FLTOVF
#undef FPE_FLTUND
#undef FPE_FLTRES
#undef FPE_FLTINV
#undef FPE_FLTSUB
#undef SEGV_MAPERR
#undef SEGV_ACCERR
#undef BUS_ADRALN
#undef BUS_ADRERR
#undef BUS_OBJERR
#undef TRAP_BRKPT
#undef TRAP_TRACE
#undef TRAP_BRANCH
#undef TRAP_HWBKPT
#undef BUS_MCEERR_AR
#undef BUS_MCEERR_AO
#undef ILL_BADIADDR
#undef NSIGILL
#undef FPE_FLTUNK
#undef FPE_CONDTRAP
#undef NSIGFPE
#undef SEGV_BNDERR
#undef SEGV_PKUERR
#undef SEGV_ACCADI
#undef SEGV_ADIDERR
#undef SEGV_ADIPERR
#undef SEGV_MTEAERR
#undef SEGV_MTESERR
#undef SEGV_CPERR
#undef NSIGSEGV
#undef NSIGBUS
#undef TRAP_UNK
#undef TRAP_PERF
#undef NSIGTRAP
#undef CLD_EXITED
#undef CLD_KILLED
#undef CLD_DUMPED
#undef CLD_TRAPPED
#undef CLD_STOPPED
#undef CLD_CONTINUED
#undef NSIGCHLD
#undef POLL_IN
#undef POLL_OUT
#undef POLL_MSG
#undef POLL_ERR
#undef POLL_PRI
#undef POLL_HUP
#undef NSIGPOLL
#undef SYS_SECCOMP
#undef SYS_USER_DISPATCH
#undef NSIGSYS
#undef SI_USER
#undef SI_KERNEL
#undef SI_QUEUE
#undef SI_TIMER
#undef SI_MESGQ
#undef SI_ASYNCIO
#undef SI_SIGIO
#undef SI_TKILL
#undef SI_DETHREAD
#undef SI_ASYNCNL
#undef SI_FROMUSER
#undef SI_FROMKERNEL
#undef __SIGINFO
#undef SI_MAX_SIZE
#undef si_pid
#undef si_uid
#undef si_tid
#undef si_overrun
#undef si_sys_private
#undef si_status
#undef si_utime
#undef si_stime
#undef si_value
#undef si_int
#undef si_ptr
#undef si_addr
#undef si_trapno
#undef si_addr_lsb
#undef si_lower
#undef si_upper
#undef si_pkey
#undef si_perf_data
#undef si_perf_type
#undef si_perf_flags
#undef si_band
#undef si_fd
#undef si_call_addr
#undef si_syscall
#undef si_arch
#define siginfo_t zorvo_siginfo_t
#define siginfo zorvo_siginfo
#define sigval zorvo_sigval
#define sigval_t zorvo_sigval_t
#endif

/* SIGILL */
#define ILL_ILLOPC 1 /* illegal opcode */
#define ILL_ILLOPN 2 /* illegal operand */
#define ILL_ILLADR 3 /* illegal addressing mode */
#define ILL_ILLTRP 4 /* illegal trap */
#define ILL_PRVOPC 5 /* privileged opcode */
#define ILL_PRVREG 6 /* privileged register */
#define ILL_COPROC 7 /* coprocessor error */
#define ILL_BADSTK 8 /* internal stack error */

/* SIGFPE */
#define FPE_INTDIV 1 /* integer divide by zero */
#define FPE_INTOVF 2 /* integer overflow */
#define FPE_FLTDIV 3 /* floating-point divide by zero */
#define FPE_FLTOVF 4 /* floating-point overflow */
#define FPE_FLTUND 5 /* floating-point underflow */
#define FPE_FLTRES 6 /* floating-point inexact result */
#define FPE_FLTINV 7 /* floating-point invalid operation */
#define FPE_FLTSUB 8 /* subscript out of range */

/* SIGSEGV */
#define SEGV_MAPERR 1 /* address not mapped */
#define SEGV_ACCERR 2 /* no permission for the mapping */

/* SIGBUS */
#define BUS_ADRALN 1 /* invalid address alignment */
#define BUS_ADRERR 2 /* non-existent physical address */
#define BUS_OBJERR 3 /* object-specific hardware error */

/* SIGTRAP */
#define TRAP_BRKPT 1  /* breakpoint */
#define TRAP_TRACE 2  /* trace trap */
#define TRAP_BRANCH 3 /* taken branch trap */
#define TRAP_HWBKPT 4 /* hardware breakpoint or watchpoint */
#define BUS_MCEERR_AR 4 /* machine-check error consumed: action required */
#define BUS_MCEERR_AO 5 /* machine-check error found: action optional */

#define ILL_BADIADDR 9 /* unimplemented instruction address */
#define NSIGILL 11

#define FPE_FLTUNK 14  /* undiagnosed floating-point exception */
#define FPE_CONDTRAP 15 /* trap on condition */
#define NSIGFPE 15

#define SEGV_BNDERR 3  /* failed address-bound checks */
#define SEGV_PKUERR 4  /* failed protection-key checks */
#define SEGV_ACCADI 5  /* application-data-integrity access error */
#define SEGV_ADIDERR 6 /* disrupting memory error */
#define SEGV_ADIPERR 7 /* precise memory error */
#define SEGV_MTEAERR 8 /* asynchronous tag-check fault */
#define SEGV_MTESERR 9 /* synchronous tag-check fault */
#define SEGV_CPERR 10  /* control-protection fault */
#define NSIGSEGV 10

#define NSIGBUS 5

#define TRAP_UNK 5  /* undiagnosed trap */
#define TRAP_PERF 6 /* perf event with a signal */
#define NSIGTRAP 6

/* SIGCHLD */
#define CLD_EXITED 1    /* child has exited */
#define CLD_KILLED 2    /* child was killed */
#define CLD_DUMPED 3    /* child terminated abnormally */
#define CLD_TRAPPED 4   /* traced child has trapped */
#define CLD_STOPPED 5   /* child has stopped */
#define CLD_CONTINUED 6 /* stopped child has continued */
#define NSIGCHLD 6

/* SIGPOLL */
#define POLL_IN 1  /* data input available */
#define POLL_OUT 2 /* output buffers available */
#define POLL_MSG 3 /* input message available */
#define POLL_ERR 4 /* i/o error */
#define POLL_PRI 5 /* high-priority input available */
#define POLL_HUP 6 /* device disconnected */
#define NSIGPOLL 6

/* SIGSYS */
#define SYS_SECCOMP 1      /* seccomp triggered */
#define SYS_USER_DISPATCH 2 /* system-call user dispatch triggered */
#define NSIGSYS 2

/* Where a signal came from: positive codes above are signal-specific, these are general. */
#define SI_USER 0        /* sent by kill, sigsend, raise */
#define SI_KERNEL 0x80   /* sent by the kernel from somewhere */
#define SI_QUEUE -1      /* sent by sigqueue */
#define SI_TIMER -2      /* sent by timer expiration */
#define SI_MESGQ -3      /* sent by real-time message-queue state change */
#define SI_ASYNCIO -4    /* sent by asynchronous I/O completion */
#define SI_SIGIO -5      /* sent by queued SIGIO */
#define SI_TKILL -6      /* sent by tkill system call */
#define SI_DETHREAD -7   /* sent by execve() killing subsidiary threads */
#define SI_ASYNCNL -60   /* sent by glibc async name lookup completion */

#define SI_FROMUSER(siptr) ((siptr)->si_code <= 0)
#define SI_FROMKERNEL(siptr) ((siptr)->si_code > 0)

#ifndef __ASSEMBLER__
typedef union sigval {
	int sival_int;
	void *sival_ptr;
} sigval_t;

/* The 32-byte union after signal number, error and code; which member applies follows from the
 * signal and its code. */
union __sifields {
	struct { /* kill() */
		int _pid;
		unsigned int _uid;
	} _kill;
	struct { /* POSIX.1b timers */
		int _tid;
		int _overrun;
		sigval_t _sigval;
		int _sys_private; /* not shown to user space */
	} _timer;
	struct { /* POSIX.1b signals */
		int _pid;
		unsigned int _uid;
		sigval_t _sigval;
	} _rt;
	struct { /* SIGCHLD */
		int _pid;
		unsigned int _uid;
		int _status;
		long _utime;
		long _stime;
	} _sigchld;
	struct { /* SIGILL, SIGFPE, SIGSEGV, SIGBUS, SIGTRAP, SIGEMT */
		void *_addr;
		union {
			int _trapno;
			short _addr_lsb;
			struct {
				char _dummy_bnd[8];
				void *_lower;
				void *_upper;
			} _addr_bnd;
			struct {
				char _dummy_pkey[8];
				unsigned int _pkey;
			} _addr_pkey;
			struct {
				unsigned long _data;
				unsigned int _type;
				unsigned int _flags;
			} _perf;
		};
	} _sigfault;
	struct { /* SIGPOLL */
		long _band;
		int _fd;
	} _sigpoll;
	struct { /* SIGSYS */
		void *_call_addr;
		int _syscall;
		unsigned int _arch;
	} _sigsys;
};

#define __SIGINFO                                                                                     \
	struct {                                                                                      \
		int si_signo;                                                                         \
		int si_errno;                                                                         \
		int si_code;                                                                          \
		union __sifields _sifields;                                                           \
	}

#define SI_MAX_SIZE 128

/* The record as user space sees it: 48 bytes of information, then zeros. */
typedef struct siginfo {
	union {
		__SIGINFO;
		int _si_pad[SI_MAX_SIZE / sizeof(int)];
	};
} siginfo_t;

#define si_pid _sifields._kill._pid
#define si_uid _sifields._kill._uid
#define si_tid _sifields._timer._tid
#define si_overrun _sifields._timer._overrun
#define si_sys_private _sifields._timer._sys_private
#define si_status _sifields._sigchld._status
#define si_utime _sifields._sigchld._utime
#define si_stime _sifields._sigchld._stime
#define si_value _sifields._rt._sigval
#define si_int _sifields._rt._sigval.sival_int
#define si_ptr _sifields._rt._sigval.sival_ptr
#define si_addr _sifields._sigfault._addr
#define si_trapno _sifields._sigfault._trapno
#define si_addr_lsb _sifields._sigfault._addr_lsb
#define si_lower _sifields._sigfault._addr_bnd._lower
#define si_upper _sifields._sigfault._addr_bnd._upper
#define si_pkey _sifields._sigfault._addr_pkey._pkey
#define si_perf_data _sifields._sigfault._perf._data
#define si_perf_type _sifields._sigfault._perf._type
#define si_perf_flags _sifields._sigfault._perf._flags
#define si_band _sifields._sigpoll._band
#define si_fd _sifields._sigpoll._fd
#define si_call_addr _sifields._sigsys._call_addr
#define si_syscall _sifields._sigsys._syscall
#define si_arch _sifields._sigsys._arch
#endif
