/* A .COM program: one segment, loaded at offset 0x100 after the PSP, the
   start first. Linked as ELF, then copied out as raw bytes by objcopy. */
OUTPUT_FORMAT(elf32-i386)
ENTRY(_start)
SECTIONS
{
  . = 0x100;
  /* The start's first part, which may hold 8086 instructions only, ends at
     __start_checked (tests/dos_start_check.sh). */
  .text : { KEEP(*(.text.start)) __start_checked = .; KEEP(*(.text.start_386)) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  .init_array : { *(.init_array .init_array.*) }
  .bss : { __bss_start = .; *(.bss .bss.*) *(COMMON) }
  . = ALIGN(16);
  __heap_start = .;
  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) }
}
/* Nothing runs before main(): there may be no constructors to call. */
ASSERT(SIZEOF(.init_array) == 0, "readme.com: static constructors are not run")
ASSERT(__heap_start < 0x8000, "readme.com: the program leaves too little of its segment")
