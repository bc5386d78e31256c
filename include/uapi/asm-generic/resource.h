/* Resource limits, as getrlimit and setrlimit exchange them. */
#pragma once

#define RLIMIT_CPU 0         /* CPU time in seconds */
#define RLIMIT_FSIZE 1       /* largest file size */
#define RLIMIT_DATA 2        /* largest data size */
#define RLIMIT_STACK 3       /* largest stack size */
#define RLIMIT_CORE 4        /* largest core file size */
#define RLIMIT_RSS 5         /* largest resident set size */
#define RLIMIT_NPROC 6       /* processes per user */
#define RLIMIT_NOFILE 7      /* open files */
#define RLIMIT_MEMLOCK 8     /* locked-in-memory address space */
#define RLIMIT_AS 9          /* address-space limit */
#define RLIMIT_LOCKS 10      /* file locks held */
#define RLIMIT_SIGPENDING 11 /* pending signals per user */
#define RLIMIT_MSGQUEUE 12   /* bytes in message queues per user */
#define RLIMIT_NICE 13       /* ceiling of the nice priority */
#define RLIMIT_RTPRIO 14     /* ceiling of the real-time priority */
#define RLIMIT_RTTIME 15     /* real-time CPU time without a blocking call, in microseconds */
#define RLIM_NLIMITS 16

#define RLIM_INFINITY (~0UL)

struct rlimit {
	unsigned long rlim_cur;
	unsigned long rlim_max;
};
