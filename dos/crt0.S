/* Start of a .COM program. DOS enters at CS:0100 with CS=DS=ES=SS and SP
   near the top of the segment.

   Everything from _start to cpu_is_386 must run on an 8086: the compiled
   code is 386 code, and on an older CPU its first operand-size prefix is
   already another instruction. So the CPU is told by FLAGS bits 12-15,
   which an 8086/80186 keeps set, an 80286 in real mode keeps clear, and
   only a 386 or later lets a program change. PROGRAM_NAME is given per
   program by the build. */
#define TEXT(x) #x
#define STRING(x) TEXT(x)

    .code16
    .section .startup, "ax"
    .globl _start
_start:
    pushfw
    popw %ax
    movw %ax, %cx               /* the FLAGS DOS gave us, put back below */
    andw $0x0fff, %ax           /* try to clear bits 12-15 */
    pushw %ax
    popfw
    pushfw
    popw %ax
    andw $0xf000, %ax
    cmpw $0xf000, %ax
    je old_cpu                  /* 8086 or 80186: they stay set */
    movw %cx, %ax
    orw $0x7000, %ax            /* try to set IOPL and NT */
    pushw %ax
    popfw
    pushfw
    popw %ax
    pushw %cx
    popfw
    testw $0x7000, %ax
    jnz cpu_is_386              /* 80286 in real mode: they stay clear */
old_cpu:
    movw $old_cpu_message, %dx
    movb $0x09, %ah
    int $0x21
    movw $0x4c03, %ax           /* status 3: could not run */
    int $0x21

    .globl cpu_is_386
cpu_is_386:
    /* Nothing promises the upper half of ESP is 0, and the compiled code
       addresses the stack through ESP. DOS leaves SP at 0xFFFE; the code
       keeps the stack 4-aligned only if it starts so, and a misaligned
       dword costs the 386 an extra bus cycle (and the emulator its slow
       path) on every push and local. */
    andw $0xfffc, %sp
    movzwl %sp, %esp
    cld
    /* DOS does not clear .bss; the linker script aligns both ends and
       gives its size in words. */
    movw $__bss_start, %di
    movw $__bss_words, %cx
    xorw %ax, %ax
    rep stosw

    /* Standard output is opened and closed only in a program that prints:
       the runtime's stdio, linked only then, replaces the empty ones here. */
    call dos_stdio_open         /* a near call, and its near return */
    calll main
    pushw %ax                   /* the exit status */
    calll dos_stdio_close
    popw %ax
    movb $0x4c, %ah
    int $0x21

    .section .text.dos_stdio_none, "ax"
    .weak dos_stdio_open, dos_stdio_close
dos_stdio_open:
    ret
dos_stdio_close:
    retl

    .section .rodata.old_cpu, "a"
old_cpu_message:
    .ascii STRING(PROGRAM_NAME)
    .ascii " needs an 80386 or later CPU\r\n$"

    .section .note.GNU-stack, "", @progbits
