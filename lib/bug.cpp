// The BUG table: finding the record of a trap site and reporting BUG and WARN traps.
#include <zorvo/bug.h>
#include <zorvo/printk.h>

// The trap instruction a record points at: the displacement is relative to the field itself.
static inline unsigned long bug_addr(const struct bug_entry *bug)
{
	return (unsigned long)&bug->bug_addr_disp + bug->bug_addr_disp;
}

static struct bug_entry *find_bug_in(struct bug_entry *start, struct bug_entry *stop, unsigned long addr)
{
	for (struct bug_entry *bug = start; bug < stop; ++bug) {
		if (bug_addr(bug) == addr)
			return bug;
	}
	return nullptr;
}

// Not built yet: the module loader's list of module BUG tables; only the kernel's table exists.
static struct bug_entry *module_find_bug(unsigned long) { return nullptr; }
static void module_bug_clear_once(void) {}

__BEGIN_C

struct bug_entry *find_bug(unsigned long bugaddr)
{
	struct bug_entry *bug = find_bug_in(__start___bug_table, __stop___bug_table, bugaddr);

	return bug ? bug : module_find_bug(bugaddr);
}

// Records carry no file name or line number in this configuration.
void bug_get_file_line(struct bug_entry *, const char **file, unsigned int *line)
{
	*file = nullptr;
	*line = 0;
}

void generic_bug_clear_once(void)
{
	module_bug_clear_once();
	for (struct bug_entry *bug = __start___bug_table; bug < __stop___bug_table; ++bug)
		bug->flags &= ~BUGFLAG_DONE;
}

enum bug_trap_type report_bug(unsigned long bug_addr, struct pt_regs *regs)
{
	struct bug_entry *bug;
	const char *file;
	unsigned int line;

	// Not built yet: making RCU watch this CPU for the report, and stopping the tracer on warnings.
	if (!is_valid_bugaddr(bug_addr))
		return BUG_TRAP_TYPE_NONE;
	bug = find_bug(bug_addr);
	if (!bug)
		return BUG_TRAP_TYPE_NONE;

	bug_get_file_line(bug, &file, &line);
	bool warning = bug->flags & BUGFLAG_WARNING;
	bool once = bug->flags & BUGFLAG_ONCE;
	bool done = bug->flags & BUGFLAG_DONE;
	bool no_cut_here = bug->flags & BUGFLAG_NO_CUT_HERE;

	if (warning && once) {
		if (done)
			return BUG_TRAP_TYPE_WARN;
		// The only store to the table; a race at worst reports twice.
		bug->flags |= BUGFLAG_DONE;
	}

	if (!no_cut_here)
		printk(KERN_DEFAULT "------------[ cut here ]------------\n");

	if (warning) {
		__warn(file, line, (void *)bug_addr, BUG_GET_TAINT(bug), regs, nullptr);
		return BUG_TRAP_TYPE_WARN;
	}

	if (file)
		pr_crit("kernel BUG at %s:%u!\n", file, line);
	else
		pr_crit("Kernel BUG at %pB [verbose debug info unavailable]\n", (void *)bug_addr);
	return BUG_TRAP_TYPE_BUG;
}

__END_C
