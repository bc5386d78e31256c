/*
 * The real-mode setup code: 16-bit code (gcc -m16) running with CS = DS = ES = SS = the setup
 * segment. Pointers are offsets into that segment; anything else is reached through FS/GS.
 */
#pragma once

#define STACK_SIZE	0x400	/* stack room above the heap, in bytes */

#ifndef __ASSEMBLY__

#include <stddef.h>
#include <stdint.h>
#include <uapi/asm/bootparam.h>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t s8;
typedef int16_t s16;
typedef int32_t s32;
typedef unsigned int addr_t;

extern "C" {

extern struct setup_header hdr;
extern struct boot_params boot_params;
extern char _end[];
extern char _text[];

/* Port I/O, replaceable as a set. */
struct port_io_ops {
	u8 (*f_inb)(u16 port);
	void (*f_outb)(u8 v, u16 port);
	void (*f_io_delay)(void);
};
extern struct port_io_ops pio_ops;

static inline u8 raw_inb(u16 port)
{
	u8 v;
	asm volatile("inb %1,%0" : "=a"(v) : "dN"(port));
	return v;
}
static inline void raw_outb(u8 v, u16 port)
{
	asm volatile("outb %0,%1" : : "a"(v), "dN"(port));
}
static inline void raw_io_delay(void)
{
	asm volatile("outb %%al,$0x80" : : : "eax");
}
#define inb(p) pio_ops.f_inb(p)
#define outb(v, p) pio_ops.f_outb(v, p)
#define io_delay() pio_ops.f_io_delay()

static inline u16 ds(void)
{
	u16 seg;
	asm("movw %%ds,%0" : "=rm"(seg));
	return seg;
}
static inline void set_fs(u16 seg)
{
	asm volatile("movw %0,%%fs" : : "rm"(seg));
}
static inline u16 fs(void)
{
	u16 seg;
	asm volatile("movw %%fs,%0" : "=rm"(seg));
	return seg;
}
static inline void set_gs(u16 seg)
{
	asm volatile("movw %0,%%gs" : : "rm"(seg));
}
static inline u8 rdfs8(addr_t addr)
{
	u8 v;
	asm volatile("movb %%fs:(%1),%0" : "=q"(v) : "r"(addr) : "memory");
	return v;
}
static inline u16 rdfs16(addr_t addr)
{
	u16 v;
	asm volatile("movw %%fs:(%1),%0" : "=r"(v) : "r"(addr) : "memory");
	return v;
}
static inline u32 rdfs32(addr_t addr)
{
	u32 v;
	asm volatile("movl %%fs:(%1),%0" : "=r"(v) : "r"(addr) : "memory");
	return v;
}
static inline void wrfs32(u32 v, addr_t addr)
{
	asm volatile("movl %0,%%fs:(%1)" : : "r"(v), "r"(addr) : "memory");
}
static inline u32 rdgs32(addr_t addr)
{
	u32 v;
	asm volatile("movl %%gs:(%1),%0" : "=r"(v) : "r"(addr) : "memory");
	return v;
}

/* Register image for BIOS calls; the layout matches what intcall pushes and pops. */
struct biosregs {
	union {
		struct {
			u32 edi, esi, ebp, _esp, ebx, edx, ecx, eax;
			u32 _fsgs, _dses;
			u32 eflags;
		};
		struct {
			u16 di, hdi, si, hsi, bp, hbp, _sp, _hsp;
			u16 bx, hbx, dx, hdx, cx, hcx, ax, hax;
			u16 gs, fs, es, ds;
			u16 flags, hflags;
		};
		struct {
			u8 dil, dih, edi2, edi3, sil, sih, esi2, esi3;
			u8 bpl, bph, ebp2, ebp3, _spl, _sph, _esp2, _esp3;
			u8 bl, bh, ebx2, ebx3, dl, dh, edx2, edx3;
			u8 cl, ch, ecx2, ecx3, al, ah, eax2, eax3;
		};
	};
};
#define X86_EFLAGS_CF	0x0001

void intcall(u8 int_no, const struct biosregs *ireg, struct biosregs *oreg);
void initregs(struct biosregs *regs);

/* copy.S / string.cpp */
void *memcpy(void *dst, const void *src, size_t len);
void *memset(void *dst, int c, size_t len);
int memcmp(const void *a, const void *b, size_t len);
size_t strlen(const char *s);
int strncmp(const char *a, const char *b, size_t n);

/* tty.cpp / printf.cpp */
extern int early_serial_base;
void puts(const char *s);
void putchar(int c);
int printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int sprintf(char *buf, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int vsprintf(char *buf, const char *fmt, __builtin_va_list args);
void __attribute__((noreturn)) die(void);

/* cmdline.cpp */
int cmdline_find_option(const char *option, char *buffer, int bufsize);
int cmdline_find_option_bool(const char *option);

/* early_serial_console.cpp */
void console_init(void);

/* heap */
extern char *HEAP;
extern char *heap_end;

/* cpucheck.cpp */
struct cpu_features {
	int level;	/* family, or 64 for a long-mode processor */
	u32 flags[2];	/* CPUID 1 EDX, CPUID 0x80000001 EDX */
};
extern struct cpu_features cpu;
int validate_cpu(void);

/* memory.cpp, image_check.cpp, a20.cpp, video.cpp, pm.cpp */
void detect_memory(void);
void check_image(void);
int enable_a20(void);
void set_video(void);
void __attribute__((noreturn)) go_to_protected_mode(void);
void __attribute__((noreturn)) protected_mode_jump(u32 entrypoint, u32 bootparams);

}

#endif /* !__ASSEMBLY__ */
