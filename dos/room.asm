; ROOM KB: whether the current drive has KB kilobytes free (0 to 65535),
; for TESTS.BAT, which runs it before each test program. Prints nothing
; unless its argument is wrong. Exit status:
;   255  the drive has the room; and ERRORLEVEL then holds a value that no
;        test program gives, so that a 255 after the next program says
;        DOS could not start it (DOS leaves ERRORLEVEL as it was then)
;   254  it has not (or DOS cannot say what the drive holds)
;   253  no KB given, or not a whole number below 65536
; 8086 code: it must answer on any CPU, as the programs' own refusal does.
        bits 16
        org 100h

start:  mov si, 81h             ; the command tail, ended by CR
        xor bx, bx              ; KB so far
        xor cx, cx              ; digits seen
.blank: lodsb
        cmp al, ' '
        je .blank
        cmp al, 9
        je .blank
.digit: cmp al, '0'
        jb .end
        cmp al, '9'
        ja .end
        sub al, '0'
        cbw
        xchg ax, bx             ; ax: KB so far, bx: the digit
        mov dx, 10
        mul dx
        jc usage                ; past 65535
        add ax, bx
        jc usage
        xchg ax, bx
        inc cx
        lodsb
        jmp .digit
.end:   cmp al, ' '             ; blanks may follow the number
        jne .cr
        lodsb
        jmp .end
.cr:    cmp al, 0Dh
        jne usage
        jcxz usage
        mov di, bx              ; KB needed

        mov ah, 36h             ; free space of the current drive: AX
        xor dl, dl              ; sectors a cluster (FFFFh: no drive), BX
        int 21h                 ; free clusters, CX bytes a sector
        cmp ax, 0FFFFh
        je short_of_room
        mul cx                  ; DX:AX bytes a cluster (512 B to 64 KB)
        mov cx, 9
.half:  shr dx, 1               ; in half kilobytes
        rcr ax, 1
        loop .half
        mul bx                  ; DX:AX free half kilobytes
        mov cx, di              ; SI:CX needed half kilobytes
        xor si, si
        shl cx, 1
        rcl si, 1
        cmp dx, si
        ja has_room
        jb short_of_room
        cmp ax, cx
        jae has_room
short_of_room:
        mov ax, 4CFEh
        int 21h
has_room:
        mov ax, 4CFFh
        int 21h

usage:  mov dx, usage_text
        mov ah, 9
        int 21h
        mov ax, 4CFDh
        int 21h

usage_text:
        db "usage: ROOM KB (0 to 65535): exit status 255 where the current drive", 13, 10
        db "has KB kilobytes free, 254 where it has not", 13, 10, "$"
