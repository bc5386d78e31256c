// Initcall levels as process 1 runs them: one probe per level records the order and the process
// it ran in; a failing initcall does not stop start-up; a blacklisted one never runs.
#include <zorvo/errno.h>
#include <zorvo/init.h>
#include <zorvo/ktest.h>
#include <zorvo/sched.h>

/* Level indices in run order: early is 0, level n is n + 1. */
static int probe_order[16];
static pid_t probe_pid[16];
static int probes_run;
static bool refused_ran;

static void probe(int level)
{
	if (probes_run < (int)ARRAY_SIZE(probe_order)) {
		probe_order[probes_run] = level;
		probe_pid[probes_run] = task_pid_nr(current);
	}
	probes_run++;
}

#define LEVEL_PROBE(kind, index)                                                                      \
	static int __init ktest_initcall_##kind(void)                                                 \
	{                                                                                             \
		probe(index);                                                                         \
		return 0;                                                                             \
	}                                                                                             \
	kind##_initcall(ktest_initcall_##kind);

LEVEL_PROBE(early, 0)
LEVEL_PROBE(pure, 1)
LEVEL_PROBE(core, 2)
LEVEL_PROBE(postcore, 3)
LEVEL_PROBE(arch, 4)
LEVEL_PROBE(subsys, 5)
LEVEL_PROBE(fs, 6)
LEVEL_PROBE(device, 7)
LEVEL_PROBE(late, 8)

/* Fails: start-up goes on, the next initcalls still run. */
static int __init ktest_initcall_fails(void)
{
	return -ENODEV;
}
device_initcall(ktest_initcall_fails);

/* Named on the command line of the initcall scenario with initcall_blacklist=. */
static int __init ktest_initcall_refused(void)
{
	refused_ran = true;
	return 0;
}
device_initcall(ktest_initcall_refused);

KTEST(initcall, every_level_in_order_in_process_1)
{
	KEXPECT_EQ(probes_run, 9);
	for (int i = 0; i < 9 && i < probes_run; i++) {
		KEXPECT_EQ(probe_order[i], i);
		KEXPECT_EQ(probe_pid[i], 1);
	}
}

KTEST(initcall, blacklisted_initcall_does_not_run)
{
	bool listed = initcall_blacklisted(ktest_initcall_refused);

	KEXPECT_EQ(refused_ran, !listed);
	if (listed)
		KEXPECT_EQ(do_one_initcall(ktest_initcall_refused), -EPERM);
	KEXPECT(!initcall_blacklisted(ktest_initcall_fails));
	KEXPECT_EQ(do_one_initcall(ktest_initcall_fails), -ENODEV);
}
