/* Shared declarations of the decompressor (64-bit, position-independent, single-threaded). */
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <uapi/asm/bootparam.h>
#include "boot_consts.h"
#ifdef ZORVO_HOST
#include <string.h>
#endif

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int32_t s32;
typedef int64_t s64;

extern "C" {

/* misc.cpp */
extern struct boot_params *boot_params_ptr;
extern int spurious_nmi_count;
void *extract_kernel(struct boot_params *bp, unsigned char *output);
unsigned long unpack_kernel_image(unsigned char *output, unsigned long virt_addr,
				  void (*error_cb)(const char *));
void __attribute__((noreturn)) error(const char *msg);
void warn(const char *msg);
void __putstr(const char *s);
void __putnum(unsigned long value, int base, int min_digits);
void __puthex(unsigned long value);

/* sanitize.cpp */
void sanitize_boot_params(struct boot_params *bp);

/* heap.cpp: the 64 KiB bump heap */
extern unsigned long free_mem_ptr;
extern unsigned long free_mem_end_ptr;
void *boot_malloc(long size);
void boot_free(void *ptr);

/* string.cpp (the C library's in host builds) */
#ifndef ZORVO_HOST
void *memcpy(void *dst, const void *src, size_t n);
void *memmove(void *dst, const void *src, size_t n);
void *memset(void *s, int c, size_t n);
int memcmp(const void *a, const void *b, size_t n);
size_t strlen(const char *s);
int strncmp(const char *a, const char *b, size_t n);
#endif

/* cmdline.cpp */
unsigned long get_cmd_line_ptr(void);
int __cmdline_find_option(unsigned long cmdline_ptr, const char *option, char *buffer, int bufsize);
int __cmdline_find_option_bool(unsigned long cmdline_ptr, const char *option);
int cmdline_find_option(const char *option, char *buffer, int bufsize);
int cmdline_find_option_bool(const char *option);
bool mem_encrypt_requested(void);

/* early_serial_console.cpp: port I/O and the serial console */
struct port_io_ops {
	u8 (*f_inb)(u16 port);
	void (*f_outb)(u8 v, u16 port);
	void (*f_io_delay)(void);
};
extern struct port_io_ops pio_ops;
extern int early_serial_base;
void init_default_io_ops(void);
void console_init(void);

/* ident_map_64.cpp, idt_64.cpp, pgtable_64.cpp */
struct boot_regs {
	unsigned long r15, r14, r13, r12, bp, bx, r11, r10, r9, r8;
	unsigned long ax, cx, dx, si, di, orig_ax, ip, cs, flags, sp, ss;
};
void initialize_identity_maps(struct boot_params *bp);
void do_boot_page_fault(struct boot_regs *regs, unsigned long error_code);
void do_boot_nmi_trap(struct boot_regs *regs, unsigned long error_code);
void load_stage1_idt(void);
void load_stage2_idt(void);
void cleanup_exception_handling(void);
void configure_5level_paging(struct boot_params *bp, void *pgtable);
extern unsigned long trampoline_32bit;

/* acpi.cpp, tdx.cpp */
unsigned long get_rsdp_addr(void);
unsigned long scan_mem_for_rsdp(unsigned long start, u32 length);
void early_tdx_detect(void);
bool init_unaccepted_memory(void);
void accept_memory(unsigned long start, unsigned long size);

/* Linker symbols */
extern char startup_32[];
extern char _end[];
extern char _bss[];
extern char _ebss[];
extern char _pgtable[];
extern char input_data[];
extern char input_data_end[];
extern char boot_page_fault[];
extern char boot_nmi_trap[];

}

static inline u8 inb(u16 port)
{
	return pio_ops.f_inb(port);
}
static inline void outb(u8 v, u16 port)
{
	pio_ops.f_outb(v, port);
}
