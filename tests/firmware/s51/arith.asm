; SPDX-License-Identifier: GPL-3.0-or-later
; Sweeps the arithmetic instructions over a grid of operands and logs every
; result with its flags to external RAM, so one run checks thousands of cases.
; Flags are logged as PSW AND 0xC4 (CY, AC, OV): the parity bit is left out
; because s51 computes it while our core keeps it as a stored bit.
        .module arith
        .area   CSEG (ABS,CODE)
        .org    0
        ljmp    start
        .org    0x0100
start:  mov     sp,#0x60
        mov     dptr,#0x0000
        mov     r2,#0              ; a
outer:  mov     r3,#0              ; b, in steps of 0x11 plus the corners
inner:  mov     a,r3
        mov     r4,a
        ; ADD a,b
        mov     a,r2
        add     a,r4
        acall   log
        ; ADDC a,b with CY = 1
        setb    c
        mov     a,r2
        addc    a,r4
        acall   log
        ; SUBB a,b with CY = 0 and CY = 1
        clr     c
        mov     a,r2
        subb    a,r4
        acall   log
        setb    c
        mov     a,r2
        subb    a,r4
        acall   log
        ; MUL and DIV
        mov     a,r2
        mov     b,r4
        mul     ab
        acall   logab
        mov     a,r2
        mov     b,r4
        div     ab
        acall   logab
        mov     a,r3
        add     a,#0x11
        mov     r3,a
        jnc     inner
        mov     a,r2
        add     a,#5               ; 0 to 0xFF in 52 steps
        mov     r2,a
        jnc     outer
        ; MUL AB at the edges of OV: products 0x00FF, 0x0100, 0xFE01
        mov     r5,#0
muledge:
        mov     r6,dph             ; keep the log pointer
        mov     r7,dpl
        mov     dptr,#mulops
        mov     a,r5
        movc    a,@a+dptr
        mov     b,a
        inc     r5
        mov     a,r5
        movc    a,@a+dptr
        inc     r5
        mov     dph,r6
        mov     dpl,r7
        mul     ab
        acall   logab
        cjne    r5,#10,muledge
        ; DA A over every byte with every AC and CY combination: ADD/ADDC
        ; produce AC, so build the flags by writing PSW directly.
        mov     r2,#0
daloop: mov     r5,#0
daflg:  mov     a,r5
        rr      a
        rr      a
        mov     psw,a              ; r5 = 0..3 -> CY/AC
        mov     a,r2
        da      a
        acall   log
        inc     r5
        cjne    r5,#4,daflg
        inc     r2
        cjne    r2,#0,daloop
        ; INC/DEC wrap, and the direct forms on an SFR
        mov     b,#0xff
        inc     b
        mov     a,b
        movx    @dptr,a
        inc     dptr
        dec     b
        mov     a,b
        movx    @dptr,a
        inc     dptr
        ; INC DPTR across a page and across 0xFFFF
        mov     r6,dpl
        mov     r7,dph
        mov     dptr,#0xffff
        inc     dptr
        mov     0x30,dpl
        mov     0x31,dph
        mov     dptr,#0x12ff
        inc     dptr
        mov     0x32,dpl
        mov     0x33,dph
        mov     dpl,r6
        mov     dph,r7
        ljmp    done

; Logs A and the arithmetic flags at DPTR.
log:    movx    @dptr,a
        inc     dptr
        mov     a,psw
        anl     a,#0xc4
        movx    @dptr,a
        inc     dptr
        ret

mulops: .db     0x80, 0x02, 0x10, 0x10, 0xff, 0xff, 0x01, 0xff, 0x00, 0xff

; Logs A, B and the flags.
logab:  movx    @dptr,a
        inc     dptr
        mov     a,b
        movx    @dptr,a
        inc     dptr
        mov     a,psw
        anl     a,#0xc4
        movx    @dptr,a
        inc     dptr
        ret
