/*
 * The decompressor proper: tidy boot_params, open the consoles, unpack the XZ payload into the
 * output area, move the kernel's ELF segments to their load offsets and return its entry.
 */
#include "misc.h"
#include "piggy.h"
#include "../early_serial_opts.h"
#include <zorvo/xz.h>

static_assert(__builtin_offsetof(struct boot_params, scratch) == BP_scratch);
static_assert(__builtin_offsetof(struct boot_params, hdr.kernel_alignment) == BP_kernel_alignment);
static_assert(__builtin_offsetof(struct boot_params, hdr.init_size) == BP_init_size);

/* The parts of the ELF format the decompressor reads. */
struct elf64_ehdr {
	u8 e_ident[16];
	u16 e_type;
	u16 e_machine;
	u32 e_version;
	u64 e_entry;
	u64 e_phoff;
	u64 e_shoff;
	u32 e_flags;
	u16 e_ehsize;
	u16 e_phentsize;
	u16 e_phnum;
	u16 e_shentsize;
	u16 e_shnum;
	u16 e_shstrndx;
};
struct elf64_phdr {
	u32 p_type;
	u32 p_flags;
	u64 p_offset;
	u64 p_vaddr;
	u64 p_paddr;
	u64 p_filesz;
	u64 p_memsz;
	u64 p_align;
};
static_assert(sizeof(struct elf64_ehdr) == 64);
static_assert(sizeof(struct elf64_phdr) == 56);
#define PT_LOAD 1

extern "C" {

struct boot_params *boot_params_ptr;
int spurious_nmi_count;

static u8 boot_heap[BOOT_HEAP_SIZE] __attribute__((aligned(64)));

/* Text screen */
static u8 *vidmem;
static int vidport;
static int lines, cols;

/* The XZ decoder's allocations come from the bump heap. */
void *malloc(size_t size)
{
	return boot_malloc((long)size);
}

void free(void *ptr)
{
	boot_free(ptr);
}

static bool serial_tx_stuck;

static void serial_putchar(int ch)
{
	unsigned int polls = early_serial_tx_polls(serial_tx_stuck);
	unsigned int n = 0;
	while (n < polls && !(inb(early_serial_base + UART_LSR) & UART_LSR_THRE))
		n++;
	serial_tx_stuck = n == polls;
	outb(ch, early_serial_base + UART_TX);
}

static void scroll(void)
{
	int i;

	memmove(vidmem, vidmem + cols * 2, (lines - 1) * cols * 2);
	for (i = (lines - 1) * cols * 2; i < lines * cols * 2; i += 2)
		vidmem[i] = ' ';
}

void __putstr(const char *s)
{
	int x, y, pos;
	char c;

	if (early_serial_base) {
		for (const char *str = s; *str; str++) {
			if (*str == '\n')
				serial_putchar('\r');
			serial_putchar(*str);
		}
	}

	if (lines == 0 || cols == 0)
		return;

	x = boot_params_ptr->screen_info.orig_x;
	y = boot_params_ptr->screen_info.orig_y;

	while ((c = *s++) != '\0') {
		if (c == '\n') {
			x = 0;
			if (++y >= lines) {
				scroll();
				y--;
			}
		} else {
			vidmem[(x + cols * y) * 2] = c;
			if (++x >= cols) {
				x = 0;
				if (++y >= lines) {
					scroll();
					y--;
				}
			}
		}
	}

	boot_params_ptr->screen_info.orig_x = x;
	boot_params_ptr->screen_info.orig_y = y;

	pos = x + cols * y;
	outb(14, vidport);
	outb(0xff & (pos >> 8), vidport + 1);
	outb(15, vidport);
	outb(0xff & pos, vidport + 1);
}

void __putnum(unsigned long value, int base, int min_digits)
{
	static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
	char buf[66];
	int i = sizeof(buf) - 1;

	buf[i] = '\0';
	do {
		buf[--i] = digits[value % base];
		value /= base;
		min_digits--;
	} while ((value || min_digits > 0) && i > 0);
	__putstr(&buf[i]);
}

void __puthex(unsigned long value)
{
	__putnum(value, 16, 16);
}

static void debug_putaddr(const char *label, unsigned long value)
{
	__putstr(label);
	__puthex(value);
	__putstr("\n");
}

void warn(const char *m)
{
	__putstr("\n\n");
	__putstr(m);
	__putstr("\n\n");
}

void error(const char *m)
{
	warn(m);
	__putstr(" -- System halted");

	for (;;)
		asm volatile("hlt");
}

static unsigned long needed_output_size(void)
{
	unsigned long needed = Z_OUTPUT_LEN > Z_KERNEL_TOTAL_SIZE ? Z_OUTPUT_LEN : Z_KERNEL_TOTAL_SIZE;

	return (needed + MIN_KERNEL_ALIGN - 1) & ~(unsigned long)(MIN_KERNEL_ALIGN - 1);
}

static unsigned long parse_elf(u8 *output)
{
	struct elf64_ehdr ehdr;
	struct elf64_phdr *phdrs;

	memcpy(&ehdr, output, sizeof(ehdr));
	if (ehdr.e_ident[0] != 0x7f || ehdr.e_ident[1] != 'E' || ehdr.e_ident[2] != 'L' ||
	    ehdr.e_ident[3] != 'F')
		error("Kernel is not a valid ELF file");

	__putstr("Parsing ELF... ");

	phdrs = (struct elf64_phdr *)boot_malloc(sizeof(*phdrs) * ehdr.e_phnum);
	if (!phdrs)
		error("Failed to allocate space for phdrs");

	memcpy(phdrs, output + ehdr.e_phoff, sizeof(*phdrs) * ehdr.e_phnum);

	for (int i = 0; i < ehdr.e_phnum; i++) {
		struct elf64_phdr *phdr = &phdrs[i];

		if (phdr->p_type != PT_LOAD)
			continue;
		if (phdr->p_align % MIN_KERNEL_ALIGN)
			error("Alignment of LOAD segment isn't multiple of 2MB");
		/* File offsets never lie below load offsets: moving in table order is safe. */
		memmove(output + (phdr->p_paddr - LOAD_PHYSICAL_ADDR), output + phdr->p_offset,
			phdr->p_filesz);
	}

	boot_free(phdrs);
	return ehdr.e_entry - LOAD_PHYSICAL_ADDR;
}

unsigned long unpack_kernel_image(unsigned char *output, unsigned long virt_addr,
				  void (*error_cb)(const char *))
{
	struct xz_dec *s;
	struct xz_buf b;
	enum xz_ret ret;

	(void)virt_addr; /* always the link address: the kernel is not relocated here */

	if (!free_mem_ptr) {
		free_mem_ptr = (unsigned long)boot_heap;
		free_mem_end_ptr = (unsigned long)boot_heap + sizeof(boot_heap);
	}

	xz_crc32_init();

	s = xz_dec_init(XZ_SINGLE, 0);
	if (!s) {
		error_cb("XZ decompressor ran out of memory");
		return ~0UL;
	}

	b.in = (const u8 *)input_data;
	b.in_pos = 0;
	b.in_size = Z_INPUT_LEN;
	b.out = output;
	b.out_pos = 0;
	/*
	 * Bounded by the output area: whatever the data say, the decoder cannot write into the
	 * relocated image at the end of the init_size area.
	 */
	b.out_size = needed_output_size();

	ret = xz_dec_run(s, &b);
	xz_dec_end(s);

	switch (ret) {
	case XZ_STREAM_END:
		break;
	case XZ_MEM_ERROR:
		error_cb("XZ decompressor ran out of memory");
		return ~0UL;
	case XZ_FORMAT_ERROR:
		error_cb("Input is not in the XZ format (wrong magic bytes)");
		return ~0UL;
	case XZ_OPTIONS_ERROR:
		error_cb("Input was encoded with settings that are not supported by this XZ decoder");
		return ~0UL;
	case XZ_DATA_ERROR:
	case XZ_BUF_ERROR:
		error_cb("XZ-compressed data is corrupt");
		return ~0UL;
	default:
		error_cb("Bug in the XZ decompressor");
		return ~0UL;
	}

	return parse_elf(output);
}

void *extract_kernel(struct boot_params *bp, unsigned char *output)
{
	unsigned long needed_size;
	unsigned long entry_offset;

	/* No load-address randomisation is ever in effect. */
	bp->hdr.loadflags &= ~KASLR_FLAG;
	boot_params_ptr = bp;

	if (mem_encrypt_requested())
		bp->hdr.xloadflags |= XLF_MEM_ENCRYPTION;

	sanitize_boot_params(bp);

	if (bp->screen_info.orig_video_mode == 7) {
		vidmem = (u8 *)0xb0000;
		vidport = 0x3b4;
	} else {
		vidmem = (u8 *)0xb8000;
		vidport = 0x3d4;
	}
	lines = bp->screen_info.orig_video_lines;
	cols = bp->screen_info.orig_video_cols;

	init_default_io_ops();
	early_tdx_detect();

	console_init();

	bp->acpi_rsdp_addr = get_rsdp_addr();

	__putstr("early console in extract_kernel\n");

	free_mem_ptr = (unsigned long)boot_heap;
	free_mem_end_ptr = (unsigned long)boot_heap + sizeof(boot_heap);

	needed_size = needed_output_size();

	debug_putaddr("input_data: 0x", (unsigned long)input_data);
	debug_putaddr("input_len: 0x", Z_INPUT_LEN);
	debug_putaddr("output: 0x", (unsigned long)output);
	debug_putaddr("output_len: 0x", Z_OUTPUT_LEN);
	debug_putaddr("kernel_total_size: 0x", Z_KERNEL_TOTAL_SIZE);
	debug_putaddr("needed_size: 0x", needed_size);
	debug_putaddr("trampoline_32bit: 0x", trampoline_32bit);

	if ((unsigned long)output & (MIN_KERNEL_ALIGN - 1))
		error("Destination physical address inappropriately aligned");
	if (free_mem_ptr >= (1UL << 46))
		error("Destination address too large");
	if (LOAD_PHYSICAL_ADDR + needed_size > KERNEL_IMAGE_SIZE)
		error("Destination virtual address is beyond the kernel mapping area");

	__putstr("\nDecompressing Zorvo... ");

	if (init_unaccepted_memory()) {
		__putstr("Accepting memory... ");
		accept_memory((unsigned long)output, needed_size);
	}

	entry_offset = unpack_kernel_image(output, LOAD_PHYSICAL_ADDR, error);

	__putstr("done.\nBooting the kernel (entry_offset: 0x");
	__puthex(entry_offset);
	__putstr(").\n");

	cleanup_exception_handling();

	if (spurious_nmi_count) {
		__putstr("Spurious early NMIs ignored: ");
		__putnum(spurious_nmi_count, 10, 1);
		__putstr("\n");
	}

	return output + entry_offset;
}

}
