/* A .COM program: one segment, loaded at offset 0x100 after the PSP, the
   start first. Linked as ELF, then copied out as raw bytes by objcopy.

   The segment's layout is fixed, whatever the program's size: the program
   and its data in the 10 KiB after the PSP, .bss after them, then the heap
   from 0x2A00 to 0xE800, then 4 KiB of stack, up to 0xF800. So the longest
   line the heap holds (35,440 bytes: tests/e2e.sh, dos_longest_line) and
   the memory the program needs (62 KiB from its PSP, so 64 KiB free leaves
   room for DOS's copy of an environment of up to 1,900 bytes in the same
   block: tests/e2e.sh, dos_low_memory)
   stay as the documents give them. */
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
  __image_end = .;
  .bss : { __bss_start = .; *(.bss .bss.*) *(COMMON) __bss_end = .; }
  __heap_start = 0x2A00;
  __heap_end = 0xE800;
  __stack_top = 0xF800;
  __memory_paragraphs = __stack_top / 16;
  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) }
}
/* Nothing runs before main(): there may be no constructors to call. */
ASSERT(SIZEOF(.init_array) == 0, "readme.com: static constructors are not run")
ASSERT(__image_end - 0x100 <= 10240, "readme.com: over 10 KiB")
ASSERT(__bss_end <= __heap_start, "readme.com: .bss runs into the heap")
