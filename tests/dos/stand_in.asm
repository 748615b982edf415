; A stand-in for one of the floppy's programs in the tests of TESTS.BAT:
; says which it is and ends with the status it was assembled with.
;   nasm -f bin -DNAME='"BUSTEST"' -DSTATUS=2 -o BUSTEST.COM stand_in.asm
        bits 16
        org 100h
        mov dx, text
        mov ah, 9
        int 21h
        mov ax, 4C00h + STATUS
        int 21h
text:   db NAME, " stand-in: exit status ", '0' + STATUS, 13, 10, "$"
