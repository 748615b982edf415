/* A DOS .COM program: one 64 KB segment, loaded at offset 0x100 after the
   PSP, entry at its first byte. .bss follows the image (DOS does not clear
   it; the startup code does) and the stack grows down from the top. The
   ELF is turned into the flat .COM by objcopy. */
OUTPUT_FORMAT(elf32-i386)
ENTRY(_start)

STACK_SIZE = 0x1000;

SECTIONS
{
    . = 0x100;
    .text : {
        *(.startup)
        *(.text .text.*)
    }
    /* Each data section by falling alignment, so that the least padding
       falls between its items. */
    .rodata : { *(SORT_BY_ALIGNMENT(.rodata*)) }
    /* The startup code runs no constructors: plain procedures over
       program-wide data need none, and one that crept in must not be
       silently skipped. */
    .init_array : {
        __init_array_start = .;
        KEEP(*(SORT(.init_array.*)))
        KEEP(*(.init_array .ctors))
        __init_array_end = .;
    }
    .data : { *(SORT_BY_ALIGNMENT(.data*)) }
    __image_end = .;
    .bss (NOLOAD) : {
        /* Buffers the program fills before it reads them (their own
           section, .bss.noinit) are left as DOS leaves them: clearing the
           flash layer's 32 KB SECTOR_DATA cost 16384 steps at start-up. */
        *(.bss.noinit)
        . = ALIGN(4);
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        __bss_end = .;
    }
    __bss_words = (__bss_end - __bss_start) / 2;
    /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.fini_array*) *(.dtors) }
}

ASSERT(__init_array_end == __init_array_start, "a static constructor: the startup code runs none")
ASSERT(__bss_end + STACK_SIZE <= 0xFFFE, "the program, its .bss and its stack do not fit in one 64 KB segment")
