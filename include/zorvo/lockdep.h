/*
 * Lock-held assertions, for functions whose correctness rests on a lock their caller holds.
 *
 *   lockdep_assert_held(&zone->lock);         the lock is held (spin lock: its word says locked;
 *                                             reader-writer lock: by readers or a writer)
 *   lockdep_assert_held_once(&rq->__lock);    the same, warning once per place (hot paths)
 *   lockdep_assert_held_write(&rw);           held by a writer
 *   lockdep_assert_held_read(&rw);            held by readers
 *   lockdep_assert_irqs_disabled();           local interrupts are off (_enabled: on)
 *
 * A failed assertion is a warning with a stack trace. The checks run in the test builds (host
 * tests and the test kernel, which define ZORVO_TEST_BUILD); the shipped kernel compiles them out,
 * though the argument is still type-checked. Each lock kind answers lockdep_is_held() (and the
 * reader-writer kinds lockdep_is_held_write/read()) next to its own definition, so a new lock kind
 * joins by adding its overloads to its header.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/bug.h>
#include <asm/irqflags.h>

#ifdef ZORVO_TEST_BUILD
#define lockdep_assert(cond)                                                                          \
	do {                                                                                          \
		WARN_ON(!(cond));                                                                     \
	} while (0)
#else
#define lockdep_assert(cond)                                                                          \
	do {                                                                                          \
		(void)sizeof(!(cond));                                                                \
	} while (0)
#endif

#ifdef ZORVO_TEST_BUILD
#define lockdep_assert_once(cond)                                                                     \
	do {                                                                                          \
		WARN_ON_ONCE(!(cond));                                                                \
	} while (0)
#else
#define lockdep_assert_once(cond) lockdep_assert(cond)
#endif

#define lockdep_assert_held(l) lockdep_assert(lockdep_is_held(l))
#define lockdep_assert_held_once(l) lockdep_assert_once(lockdep_is_held(l))
#define lockdep_assert_held_write(l) lockdep_assert(lockdep_is_held_write(l))
#define lockdep_assert_held_read(l) lockdep_assert(lockdep_is_held_read(l))
#define lockdep_assert_irqs_disabled() lockdep_assert(irqs_disabled())
#define lockdep_assert_irqs_enabled() lockdep_assert(!irqs_disabled())
