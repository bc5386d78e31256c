/*
 * The queued reader-writer lock: a count word and the spinlock that queues contended lockers in
 * arrival order.
 *
 *   cnts bits 0-7   QRW_WRITER_HELD (0xff) while a writer holds the lock (the wlocked byte)
 *   cnts bit 8      QRW_WRITER_WAITING: a writer waits for the readers to drain
 *   cnts bits 9-31  readers, in units of QRW_READER_UNIT
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <asm/qspinlock_types.h>

typedef struct qrwlock {
	union {
		u32 cnts;
		struct {
			u8 wlocked;
			u8 __lstate[3];
		};
	};
	arch_spinlock_t wait_lock;
} arch_rwlock_t;
static_assert(sizeof(struct qrwlock) == 8);

#define QRW_WRITER_HELD 0xffU
#define QRW_WRITER_WAITING 0x100U
#define QRW_WRITER_MASK 0x1ffU
#define QRW_READER_UNIT 0x200U
#define QRW_READER_SHIFT 9

#define __ARCH_RW_LOCK_UNLOCKED { { 0 }, __ARCH_SPIN_LOCK_UNLOCKED }
