/* Start of a .COM program. DOS enters at CS:0100 with CS=DS=ES=SS and SP
   near the top of the segment; nothing promises the upper half of ESP is 0,
   and the compiled code addresses the stack through ESP. */
    .code16
    .section .startup, "ax"
    .globl _start
_start:
    movzwl %sp, %esp
    cld
    movw $__bss_start, %di
    movw $__bss_end, %cx
    subw %di, %cx
    xorb %al, %al
    rep stosb
    calll dos_start
    /* dos_start ends the program through int 21h; never here */
    hlt

    .section .note.GNU-stack, "", @progbits
