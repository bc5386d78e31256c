// The frame-pointer unwinder and the stack identification, over frame chains built by hand in the
// host's stand-in for the boot task's stack.
#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>
/* The C library's signal count, seen through the test framework, is not the kernel's. */
#undef _NSIG
#include <zorvo/sched.h>
#include <asm/cpu_entry_area.h>
#include <asm/page_types.h>
#include <asm/stacktrace.h>
#include <asm/traps.h>
#include <asm/unwind.h>

/* ---- Host stand-ins for what the walker reads ------------------------------------------------- */

static constexpr unsigned long TEXT_START = 0xffffffff81000000UL;
static constexpr unsigned long TEXT_END = 0xffffffff82000000UL;
static std::string deferred_log;

extern "C" {
alignas(THREAD_SIZE) char init_thread_union[THREAD_SIZE];
unsigned long initial_stack[1];
char __entry_text_start[16], __entry_text_end[1];

int __kernel_text_address(unsigned long addr)
{
	return addr >= TEXT_START && addr < TEXT_END;
}

int _printk_deferred(const char *fmt, ...)
{
	char buf[512];
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	deferred_log += buf;
	return n;
}
}

namespace {

constexpr unsigned long WORDS = THREAD_SIZE / sizeof(long);

/* The running task: its stack is init_thread_union. */
struct task_struct running_task;

struct RunningTask {
	RunningTask()
	{
		running_task.stack = init_thread_union;
		running_task.pid = 42;
		strcpy(running_task.comm, "walker");
		pcpu_hot.current_task = &running_task;
	}
} install_running_task;

unsigned long *stack_words()
{
	return (unsigned long *)init_thread_union;
}

struct pt_regs *task_regs()
{
	return (struct pt_regs *)(init_thread_union + THREAD_SIZE) - 1;
}

/* Index of the outermost frame: two words below the task's register frame. */
unsigned long last_index()
{
	return (unsigned long *)task_regs() - 2 - stack_words();
}

unsigned long ret(int n)
{
	return TEXT_START + 0x1000 * n + 0x17;
}

class Unwind : public testing::Test {
protected:
	void SetUp() override
	{
		memset(init_thread_union, 0, sizeof(init_thread_union));
		initial_stack[0] = 0;
	}

	unsigned long *at(unsigned long index) { return stack_words() + index; }

	/* A two-word frame at index: saved frame pointer and return address. */
	void frame(unsigned long index, unsigned long *saved_bp, unsigned long ret_addr)
	{
		at(index)[0] = (unsigned long)saved_bp;
		at(index)[1] = ret_addr;
	}

	/* An exception's register frame for code whose frame pointer is bp and stack pointer sp. */
	struct pt_regs entry_regs(unsigned long ip, unsigned long *bp, unsigned long *sp)
	{
		struct pt_regs regs = {};
		regs.ip = ip;
		regs.bp = (unsigned long)bp;
		regs.sp = (unsigned long)sp;
		regs.cs = 0x10;
		regs.orig_ax = -1UL;
		return regs;
	}

	struct Walk {
		std::vector<unsigned long> addrs;
		std::vector<struct pt_regs *> regs;
		bool error;
	};

	/* A walk that does not end within this many frames is looping. */
	static constexpr size_t MAX_FRAMES = 64;

	Walk walk(struct pt_regs *regs, struct task_struct *task = nullptr)
	{
		struct unwind_state state;
		Walk w;
		for (unwind_start(&state, task, regs, nullptr); !unwind_done(&state); unwind_next_frame(&state)) {
			if (w.addrs.size() == MAX_FRAMES) {
				ADD_FAILURE() << "the walk does not end";
				break;
			}
			w.addrs.push_back(unwind_get_return_address(&state));
			w.regs.push_back(unwind_get_entry_regs(&state, nullptr));
		}
		w.error = unwind_error(&state);
		return w;
	}
};

TEST_F(Unwind, FollowsTheChainToTheLastFrameOfAKernelThread)
{
	unsigned long l = last_index();
	frame(l - 40, at(l - 20), ret(1));
	frame(l - 20, at(l), ret(2));
	frame(l, nullptr, ret(3));
	struct pt_regs regs = entry_regs(ret(9), at(l - 40), at(l - 44));

	Walk w = walk(&regs);
	EXPECT_EQ(w.addrs, (std::vector<unsigned long>{ ret(1), ret(2), ret(3) }));
	EXPECT_FALSE(w.error);
}

TEST_F(Unwind, EndsAtAUserTasksSystemCallFrame)
{
	unsigned long l = last_index();
	frame(l - 10, at(l), ret(1));
	frame(l, nullptr, ret(2));
	task_regs()->cs = 0x33; /* user code selector */
	struct pt_regs regs = entry_regs(ret(9), at(l - 10), at(l - 12));

	Walk w = walk(&regs);
	EXPECT_EQ(w.addrs, (std::vector<unsigned long>{ ret(1), ret(2), 0 }));
	EXPECT_EQ(w.regs.back(), task_regs());
	EXPECT_FALSE(w.error);
}

TEST_F(Unwind, CrossesAnEncodedRegisterFrame)
{
	unsigned long l = last_index();
	/* An interrupted function's frame, its register frame above it, then the outer frames. */
	auto *inner = (struct pt_regs *)at(l - 200);
	frame(l - 230, (unsigned long *)((unsigned long)inner + 1), ret(1));
	*inner = entry_regs(ret(5), at(l - 100), at(l - 110));
	frame(l - 100, at(l), ret(2));
	frame(l, nullptr, ret(3));
	struct pt_regs regs = entry_regs(ret(9), at(l - 230), at(l - 232));

	Walk w = walk(&regs);
	EXPECT_EQ(w.addrs, (std::vector<unsigned long>{ ret(1), ret(5), ret(2), ret(3) }));
	ASSERT_EQ(w.regs.size(), 4u);
	EXPECT_EQ(w.regs[1], inner);
	EXPECT_EQ(w.regs[2], nullptr);
	EXPECT_FALSE(w.error);
}

TEST_F(Unwind, ACallThroughNullYieldsTheCallerFirst)
{
	unsigned long l = last_index();
	/* The call pushed its return address at sp; the caller's own frame is above. */
	at(l - 30)[0] = ret(4);
	frame(l - 20, at(l), ret(1));
	frame(l, nullptr, ret(2));
	struct pt_regs regs = entry_regs(0, at(l - 20), at(l - 30));

	Walk w = walk(&regs);
	EXPECT_EQ(w.addrs, (std::vector<unsigned long>{ ret(4), ret(1), ret(2) }));
	EXPECT_FALSE(w.error);
}

TEST_F(Unwind, ARealignedLastFrameEndsTheWalk)
{
	unsigned long l = last_index();
	frame(l, nullptr, ret(3));
	/* One word lower, repeating the last frame's return address. */
	frame(l - 1, nullptr, ret(3));
	frame(l - 20, at(l - 1), ret(1));
	struct pt_regs regs = entry_regs(ret(9), at(l - 20), at(l - 22));

	Walk w = walk(&regs);
	EXPECT_EQ(w.addrs, (std::vector<unsigned long>{ ret(1), ret(3) }));
	EXPECT_FALSE(w.error);
}

TEST_F(Unwind, ABrokenChainEndsWithAnErrorAndOneWarning)
{
	unsigned long l = last_index();
	struct Case {
		const char *what;
		unsigned long *bad_bp;
	};
	const Case cases[] = {
		{ "points back down the stack", at(l - 60) },
		{ "points off every stack", (unsigned long *)0x1230 },
		{ "overlaps the current frame", at(l - 39) },
	};
	deferred_log.clear();
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		memset(init_thread_union, 0, sizeof(init_thread_union));
		frame(l - 60, at(l - 40), ret(1));
		frame(l - 40, c.bad_bp, ret(2));
		frame(l, nullptr, ret(3));
		struct pt_regs regs = entry_regs(ret(9), at(l - 60), at(l - 62));

		Walk w = walk(&regs);
		EXPECT_EQ(w.addrs, (std::vector<unsigned long>{ ret(1), ret(2) }));
		EXPECT_TRUE(w.error);
	}
	/* Reported once per boot, with the stack dump. */
	size_t first = deferred_log.find("WARNING: kernel stack frame pointer at ");
	ASSERT_NE(first, std::string::npos) << deferred_log;
	/* The task is named from its record. */
	EXPECT_NE(deferred_log.find("in walker:42 has bad value"), std::string::npos);
	EXPECT_EQ(deferred_log.find("WARNING:", first + 1), std::string::npos) << deferred_log;
	EXPECT_NE(deferred_log.find("unwind stack type:1 "), std::string::npos);
}

/* A task that is not running: its stack is its own, its walk starts at its saved switch frame. */
struct SwitchedOut {
	alignas(THREAD_SIZE) char stack[THREAD_SIZE] = {};
	struct task_struct task = {};

	SwitchedOut() { task.stack = stack; }
	unsigned long *at(unsigned long index) { return (unsigned long *)stack + index; }
	unsigned long last() { return (unsigned long *)task_pt_regs(&task) - 2 - (unsigned long *)stack; }
};

TEST_F(Unwind, ASwitchedOutTaskIsWalkedFromItsSavedFrame)
{
	auto *t = new SwitchedOut;
	unsigned long l = t->last();
	/* The scheduler's frame chain above the switch frame, as the switch left it. */
	t->at(l - 30)[0] = (unsigned long)t->at(l);
	t->at(l - 30)[1] = ret(1);
	t->at(l)[0] = 0;
	t->at(l)[1] = ret(2);
	auto *frame = (struct inactive_task_frame *)t->at(l - 40);
	frame->bp = (unsigned long)t->at(l - 30);
	frame->ret_addr = ret(7);
	t->task.thread.sp = (unsigned long)frame;

	deferred_log.clear();
	Walk w = walk(nullptr, &t->task);
	EXPECT_EQ(w.addrs, (std::vector<unsigned long>{ ret(1), ret(2) }));
	EXPECT_FALSE(w.error);
	EXPECT_EQ(deferred_log, "");

	/* Its stack is its own; the running task's is not. */
	struct stack_info info;
	EXPECT_EQ(get_stack_info(t->at(5), &t->task, &info, nullptr), 0);
	EXPECT_EQ(info.begin, t->at(0));
	EXPECT_EQ(get_stack_info(stack_words() + 5, &t->task, &info, nullptr), -22);
	delete t;
}

TEST_F(Unwind, ANewTaskEndsAtItsRegisterFrameQuietly)
{
	auto *t = new SwitchedOut;
	/* What copy_thread leaves for a kernel thread: a zeroed register frame, marked in bp. */
	struct pt_regs *childregs = task_pt_regs(&t->task);
	auto *ff = (struct fork_frame *)((char *)childregs - offsetof(struct fork_frame, regs));
	ff->frame.bp = (unsigned long)childregs + 1;
	ff->frame.ret_addr = ret(8);
	t->task.thread.sp = (unsigned long)ff;

	deferred_log.clear();
	Walk w = walk(nullptr, &t->task);
	/* It has not run: nothing to show, and nothing wrong. */
	EXPECT_TRUE(w.addrs.empty());
	EXPECT_FALSE(w.error);
	EXPECT_EQ(deferred_log, "");
	delete t;
}

TEST_F(Unwind, AUserModeFrameIsNotWalked)
{
	unsigned long l = last_index();
	frame(l, nullptr, ret(3));
	struct pt_regs regs = entry_regs(0x400000, at(l), at(l - 2));
	regs.cs = 0x33;

	Walk w = walk(&regs);
	EXPECT_TRUE(w.addrs.empty());
	EXPECT_FALSE(w.error);
}

/* ---- Stack identification --------------------------------------------------------------------- */

TEST(StackInfo, TaskStackBoundsAndRecursion)
{
	struct stack_info info;
	unsigned long mask = 0;
	unsigned long *base = (unsigned long *)init_thread_union;

	EXPECT_EQ(get_stack_info(base + 5, nullptr, &info, &mask), 0);
	EXPECT_EQ(info.type, STACK_TYPE_TASK);
	EXPECT_EQ(info.begin, base);
	EXPECT_EQ(info.end, base + WORDS);
	EXPECT_EQ(info.next_sp, nullptr);

	/* The same stack met again in one walk is a loop. */
	deferred_log.clear();
	EXPECT_EQ(get_stack_info(base + 6, nullptr, &info, &mask), -22);
	EXPECT_EQ(info.type, STACK_TYPE_UNKNOWN);
	EXPECT_NE(deferred_log.find("WARNING: stack recursion on stack type 1\n"), std::string::npos);

	EXPECT_EQ(get_stack_info(base + WORDS, nullptr, &info, nullptr), -22);
	EXPECT_EQ(get_stack_info(base - 1, nullptr, &info, nullptr), -22);
	EXPECT_EQ(get_stack_info(nullptr, nullptr, &info, nullptr), -22);
}

TEST(StackInfo, ExceptionStackAreaPages)
{
	const size_t area_size = sizeof(struct cea_exception_stacks);
	void *mem = aligned_alloc(PAGE_SIZE, area_size);
	ASSERT_NE(mem, nullptr);
	memset(mem, 0, area_size);
	unsigned long area = (unsigned long)mem;

	struct Stack {
		size_t offset; /* of the stack in the area */
		const char *name;
	};
	const Stack stacks[] = {
		{ offsetof(struct cea_exception_stacks, DF_stack), "#DF" },
		{ offsetof(struct cea_exception_stacks, NMI_stack), "NMI" },
		{ offsetof(struct cea_exception_stacks, DB_stack), "#DB" },
		{ offsetof(struct cea_exception_stacks, MCE_stack), "#MC" },
		{ offsetof(struct cea_exception_stacks, VC_stack), "#VC" },
		{ offsetof(struct cea_exception_stacks, VC2_stack), "#VC2" },
	};
	/* Each stack's top holds the frame of the context it interrupted. */
	for (size_t i = 0; i < ARRAY_SIZE(stacks); i++) {
		auto *top = (struct pt_regs *)(area + stacks[i].offset + ESTACK_SIZE) - 1;
		top->sp = 0xffffc90000001000UL + i;
	}

	for (size_t i = 0; i < ARRAY_SIZE(stacks); i++) {
		SCOPED_TRACE(stacks[i].name);
		unsigned long begin = area + stacks[i].offset;
		/* Both pages of the stack, first and last word. */
		for (unsigned long addr : { begin, begin + PAGE_SIZE + 8, begin + ESTACK_SIZE - 8 }) {
			struct stack_info info;
			ASSERT_TRUE(in_exception_stack_area((unsigned long *)addr, area, &info));
			EXPECT_EQ(info.type, STACK_TYPE_EXCEPTION + (int)i);
			EXPECT_STREQ(stack_type_name(info.type), stacks[i].name);
			EXPECT_EQ((unsigned long)info.begin, begin);
			EXPECT_EQ((unsigned long)info.end, begin + ESTACK_SIZE);
			EXPECT_EQ((unsigned long)info.next_sp, 0xffffc90000001000UL + i);
		}
		/* The guard page below it belongs to no stack. */
		struct stack_info info;
		EXPECT_FALSE(in_exception_stack_area((unsigned long *)(begin - 8), area, &info));
	}
	struct stack_info info;
	EXPECT_FALSE(in_exception_stack_area((unsigned long *)(area + area_size - 8), area, &info));
	EXPECT_FALSE(in_exception_stack_area((unsigned long *)(area + area_size), area, &info));
	EXPECT_FALSE(in_exception_stack_area((unsigned long *)(area - 8), area, &info));
	free(mem);
}

TEST(StackInfo, TypeNames)
{
	const struct {
		int type;
		const char *name;
	} names[] = {
		{ STACK_TYPE_TASK, "TASK" },
		{ STACK_TYPE_IRQ, "IRQ" },
		{ STACK_TYPE_SOFTIRQ, "SOFTIRQ" },
		{ STACK_TYPE_ENTRY, "ENTRY_TRAMPOLINE" },
		{ STACK_TYPE_EXCEPTION_LAST, "#VC2" },
	};
	for (auto &n : names)
		EXPECT_STREQ(stack_type_name((enum stack_type)n.type), n.name);
	EXPECT_EQ(stack_type_name(STACK_TYPE_UNKNOWN), nullptr);
	EXPECT_EQ(stack_type_name((enum stack_type)(STACK_TYPE_EXCEPTION_LAST + 1)), nullptr);
}

} // namespace
