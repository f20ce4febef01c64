; SPDX-License-Identifier: GPL-3.0-or-later
; Stack, calls, tables and memory spaces: nested ACALL/LCALL with recursion,
; PUSH/POP of RAM and SFRs, a JMP @A+DPTR dispatch table, MOVC through DPTR
; and PC, XCH/XCHD, register banks, upper RAM through R0/R1, and MOVX through
; DPTR and through P2:Ri. Bank switching is done with byte writes to PSW:
; s51 does not switch banks on SETB/CLR of RS0/RS1.
        .module stack
        .area   CSEG (ABS,CODE)
        .org    0
        ljmp    start
        .org    0x0100
start:  mov     sp,#0x2f
        ; fill upper RAM 0x80-0xFF with a pattern through @R0
        mov     r0,#0x80
fill:   mov     a,r0
        cpl     a
        mov     @r0,a
        inc     r0
        cjne    r0,#0,fill
        ; each register bank gets its own values
        mov     r7,#4
bank:   mov     a,r7
        dec     a
        swap    a
        rr      a
        mov     psw,a              ; RS1:RS0 = r7 - 1
        mov     a,r7
        mov     r0,a
        add     a,#0x10
        mov     r1,a
        add     a,#0x10
        mov     r2,a
        mov     r3,a
        mov     psw,#0
        djnz    r7,bank
        ; recursion: sum 1..10 through LCALL, then factorial-like MUL chain
        mov     r2,#10
        lcall   sum
        mov     0x30,a
        mov     a,#1
        mov     r3,#5
        acall   mulchain
        mov     0x31,a
        mov     0x32,b
        ; PUSH and POP of SFRs and RAM
        mov     dptr,#0xbeef
        push    dpl
        push    dph
        push    0x30
        mov     dptr,#0
        pop     dpl
        pop     dph
        pop     0x33
        push    b
        pop     acc
        mov     0x34,a
        push    psw                ; PSW's parity bit is masked by ANL below
        pop     0x35
        anl     0x35,#0xfe
        ; JMP @A+DPTR dispatch over four cases
        mov     r4,#0
disp:   mov     a,r4
        rl      a
        mov     dptr,#jtab
        jmp     @a+dptr
jtab:   sjmp    case0
        sjmp    case1
        sjmp    case2
        sjmp    case3
case0:  mov     0x38,#0x10
        sjmp    next
case1:  mov     0x39,#0x11
        sjmp    next
case2:  mov     0x3a,#0x12
        sjmp    next
case3:  mov     0x3b,#0x13
next:   inc     r4
        cjne    r4,#4,disp
        ; MOVC @A+DPTR and @A+PC
        mov     dptr,#squares
        mov     r1,#0x40
        mov     r5,#0
sq:     mov     a,r5
        movc    a,@a+dptr
        mov     @r1,a
        inc     r1
        inc     r5
        cjne    r5,#8,sq
        mov     a,#2
        movc    a,@a+pc
        sjmp    pcdone
        .db     0x55, 0x66, 0x77
pcdone: mov     0x48,a
        ; XCH and XCHD in every form
        mov     a,#0x12
        mov     r6,#0x34
        xch     a,r6
        mov     0x49,#0x56
        xch     a,0x49
        mov     r0,#0x90
        xch     a,@r0
        mov     r1,#0x91
        xchd    a,@r1
        mov     0x4a,a
        ; MOVX: through DPTR, and through P2:R0 and P2:R1
        mov     dptr,#0x2000
        mov     r7,#0
mx:     mov     a,r7
        xrl     a,#0x5a
        movx    @dptr,a
        inc     dptr
        djnz    r7,mx
        mov     p2,#0x20
        mov     r0,#0x10
        movx    a,@r0              ; 0x2010
        mov     p2,#0x31
        mov     r1,#0x7f
        movx    @r1,a              ; 0x317f
        inc     a
        movx    @r0,a              ; 0x3110
        mov     dptr,#0x3110
        movx    a,@dptr
        mov     0x4b,a
        mov     p2,#0xff
        ; DJNZ on a direct byte, CJNE on @Ri and A,direct
        mov     0x4c,#3
        mov     r6,#0
dj:     inc     r6
        djnz    0x4c,dj
        mov     r0,#0x4c
        cjne    @r0,#0,bad
        mov     a,r6
        cjne    a,0x4c,ok1
bad:    mov     0x4d,#0xee
ok1:    mov     0x4e,r6
        ; deep stack into upper RAM
        mov     sp,#0xf0
        lcall   deep
        mov     0x4f,sp
        ljmp    done

sum:    mov     a,r2
        jz      sum0
        push    0x02
        dec     r2
        lcall   sum
        pop     0x02
        add     a,r2
        ret
sum0:   clr     a
        ret

mulchain:
        mov     b,r3
        mul     ab
        djnz    r3,mulchain
        ret

deep:   push    acc
        acall   deeper
        pop     acc
        ret
deeper: mov     a,sp
        mov     0x4f,a
        ret

squares:
        .db     0, 1, 4, 9, 16, 25, 36, 49
