/* Layout of the kernel image: linked at 0xffffffff81000000, loaded at physical 16 MiB. */
OUTPUT_FORMAT("elf64-x86-64")
OUTPUT_ARCH(i386:x86-64)
ENTRY(phys_startup_64)

__START_KERNEL_map = 0xffffffff80000000;
__PHYSICAL_START = 0x1000000;
__START_KERNEL = __START_KERNEL_map + __PHYSICAL_START;
BRK_SIZE = 152 * 1024;

PHDRS {
  text PT_LOAD FLAGS(5);
  rodata PT_LOAD FLAGS(4);
  data PT_LOAD FLAGS(6);
  percpu PT_LOAD FLAGS(6);
  init PT_LOAD FLAGS(7);
  note PT_NOTE FLAGS(0);
}

SECTIONS
{
  . = __START_KERNEL;
  _text = .;
  .text : AT(ADDR(.text) - __START_KERNEL_map) {
    _stext = .;
    KEEP(*(.head.text))
    *(.text.hot .text.hot.*)
    . = ALIGN(8);
    __sched_text_start = .;
    *(.sched.text)
    __sched_text_end = .;
    . = ALIGN(8);
    __cpuidle_text_start = .;
    *(.cpuidle.text)
    __cpuidle_text_end = .;
    . = ALIGN(8);
    __softirqentry_text_start = .;
    *(.softirqentry.text)
    __softirqentry_text_end = .;
    *(.text .text.*)
    /* The spinning-lock functions, together (in_lock_functions). */
    . = ALIGN(16);
    __lock_text_start = .;
    *(.spinlock.text)
    __lock_text_end = .;
    *(.text.unlikely .text.unlikely.*)
    _etext = .;
  } :text

  . = ALIGN(0x200000);
  .rodata : AT(ADDR(.rodata) - __START_KERNEL_map) {
    __start_rodata = .;
    /* The scheduling classes, highest first: their address order is their priority order. */
    . = ALIGN(8);
    __sched_class_highest = .;
    KEEP(*(__stop_sched_class))
    KEEP(*(__dl_sched_class))
    KEEP(*(__rt_sched_class))
    KEEP(*(__fair_sched_class))
    KEEP(*(__idle_sched_class))
    __sched_class_lowest = .;
    *(.rodata .rodata.*)
    . = ALIGN(8);
    __start___param = .;
    KEEP(*(__param))
    __stop___param = .;
    . = ALIGN(8);
    __start___ex_table = .;
    KEEP(*(__ex_table))
    __stop___ex_table = .;
  } :rodata
  .notes : AT(ADDR(.notes) - __START_KERNEL_map) {
    __start_notes = .;
    KEEP(*(.note.gnu.build-id))
    KEEP(*(.note.*))
    __stop_notes = .;
  } :rodata :note
  __end_rodata = .;

  . = ALIGN(0x200000);
  _sdata = .;
  .data : AT(ADDR(.data) - __START_KERNEL_map) {
    *(.data..page_aligned)
    . = ALIGN(4096);
    . = ALIGN(8);
    /* Written at run time: the once-only flags of warning sites. */
    __start___bug_table = .;
    KEEP(*(__bug_table))
    __stop___bug_table = .;
    __start_once = .;
    *(.data.once)
    __end_once = .;
    . = ALIGN(8);
    /* In-kernel test cases (test build only). */
    __start_ktest_cases = .;
    KEEP(*(ktest_cases))
    __stop_ktest_cases = .;
    /* Not .data..*: those are the per-CPU sections below. */
    *(.data .data.[!.]*)
    _edata = .;
  } :data

  /*
   * The static per-CPU section is linked at 0: its symbols are offsets into every CPU's
   * area. Its initial image lies here (__per_cpu_load); the boot CPU uses that copy until
   * the per-CPU areas are set up.
   */
  . = ALIGN(4096);
  __per_cpu_load = .;
  .data..percpu 0 : AT(__per_cpu_load - __START_KERNEL_map) {
    __per_cpu_start = .;
    KEEP(*(.data..percpu..first))
    . = ALIGN(4096);
    *(.data..percpu..page_aligned)
    . = ALIGN(64);
    *(.data..percpu..read_mostly)
    . = ALIGN(64);
    *(.data..percpu)
    *(.data..percpu..shared_aligned)
    . = ALIGN(64);
    __per_cpu_end = .;
  } :percpu
  . = __per_cpu_load + SIZEOF(.data..percpu);

  . = ALIGN(4096);
  .init : AT(ADDR(.init) - __START_KERNEL_map) {
    __init_begin = .;
    _sinittext = .;
    *(.init.text .init.text.*)
    _einittext = .;
    . = ALIGN(16);
    *(.init.data .init.data.*)
    *(.init.rodata .init.rodata.*)
    . = ALIGN(16);
    __setup_start = .;
    KEEP(*(.init.setup))
    __setup_end = .;
    . = ALIGN(8);
    __initcall_start = .;
    KEEP(*(.initcallearly.init))
    __initcall0_start = .;
    KEEP(*(.initcall0.init))
    __initcall1_start = .;
    KEEP(*(.initcall1.init))
    __initcall2_start = .;
    KEEP(*(.initcall2.init))
    __initcall3_start = .;
    KEEP(*(.initcall3.init))
    __initcall4_start = .;
    KEEP(*(.initcall4.init))
    __initcall5_start = .;
    KEEP(*(.initcall5.init))
    __initcall6_start = .;
    KEEP(*(.initcall6.init))
    __initcall7_start = .;
    KEEP(*(.initcall7.init))
    __initcall_end = .;
    . = ALIGN(8);
    __con_initcall_start = .;
    KEEP(*(.con_initcall.init))
    __con_initcall_end = .;
    . = ALIGN(4096);
    __init_end = .;
  } :init

  . = ALIGN(4096);
  .bss (NOLOAD) : AT(ADDR(.bss) - __START_KERNEL_map) {
    __bss_start = .;
    *(.bss..page_aligned)
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4096);
    __bss_stop = .;
  } :init

  .brk (NOLOAD) : AT(ADDR(.brk) - __START_KERNEL_map) {
    __brk_base = .;
    . += BRK_SIZE;
    __brk_limit = .;
  } :init
  . = ALIGN(4096);
  _end = .;

  .comment 0 : { *(.comment) }
  .debug_info 0 : { *(.debug_info .debug_info.*) }
  .debug_abbrev 0 : { *(.debug_abbrev) }
  .debug_line 0 : { *(.debug_line) }
  .debug_line_str 0 : { *(.debug_line_str) }
  .debug_str 0 : { *(.debug_str) }
  .debug_aranges 0 : { *(.debug_aranges) }
  .debug_ranges 0 : { *(.debug_ranges) }
  .debug_rnglists 0 : { *(.debug_rnglists) }
  .debug_loclists 0 : { *(.debug_loclists) }
  .debug_loc 0 : { *(.debug_loc) }
  .debug_frame 0 : { *(.debug_frame) }
  .symtab 0 : { *(.symtab) }
  .strtab 0 : { *(.strtab) }
  .shstrtab 0 : { *(.shstrtab) }

  /DISCARD/ : {
    *(.eh_frame .eh_frame_hdr .note.GNU-stack .note.gnu.property .dynamic .interp .gnu.hash .dynsym .dynstr)
    *(.init_array .fini_array .ctors .dtors)
  }
}

phys_startup_64 = startup_64 - __START_KERNEL_map;
ASSERT(_end - _text <= 0x20000000, "kernel image exceeds the 512 MiB kernel mapping")
ASSERT(__per_cpu_end - __per_cpu_start < 0x200000, "static per-CPU section too large")
