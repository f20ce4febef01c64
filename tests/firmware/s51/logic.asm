; SPDX-License-Identifier: GPL-3.0-or-later
; Logic, rotates and bit instructions on internal RAM bits and on the
; bit-addressable SFRs, logging results to internal RAM from 0x40 upwards.
; Port bits are exercised only with instructions that agree on a real part,
; in s51 and in our core; CPL and JBC on port bits are left out because
; both read the pins there (a line held low would differ from the latch).
        .module logic
        .area   CSEG (ABS,CODE)
        .org    0
        ljmp    start
        .org    0x0100
start:  mov     sp,#0xc0
        mov     r0,#0x40           ; log pointer
        mov     0x20,#0x5a
        mov     0x21,#0xc3
        mov     r2,#0x3c
        mov     r1,#0x21
        ; byte logic, every operand form
        mov     a,#0xf0
        orl     a,#0x0f
        mov     @r0,a
        inc     r0
        anl     a,0x20
        mov     @r0,a
        inc     r0
        xrl     a,@r1
        mov     @r0,a
        inc     r0
        orl     a,r2
        mov     @r0,a
        inc     r0
        anl     a,r2
        xrl     a,#0xa5
        mov     @r0,a
        inc     r0
        anl     0x20,a
        orl     0x21,#0x81
        xrl     0x20,#0xff
        orl     0x22,a
        xrl     0x21,a
        anl     0x21,#0xf7
        ; rotates through every position, with and without carry
        mov     a,#0x81
        mov     r3,#9
rot:    rl      a
        mov     @r0,a
        inc     r0
        rrc     a
        mov     @r0,a
        inc     r0
        rlc     a
        rlc     a
        rr      a
        swap    a
        mov     @r0,a
        inc     r0
        cpl     c
        djnz    r3,rot
        cpl     a
        mov     @r0,a
        inc     r0
        clr     a
        mov     @r0,a
        inc     r0
        ; bits in bit-addressable RAM
        setb    0x00
        clr     0x07
        cpl     0x08
        cpl     0x7f
        mov     c,0x01
        mov     0x10,c
        cpl     c
        mov     0x11,c
        anl     c,0x02
        mov     0x12,c
        setb    c
        anl     c,/0x03
        mov     0x13,c
        clr     c
        orl     c,0x04
        mov     0x14,c
        clr     c
        orl     c,/0x05
        mov     0x15,c
        ; jumps on bits, JBC clearing a set bit and passing a clear one
        mov     r4,#0
        jb      0x00,j1
        inc     r4
j1:     jnb     0x00,j2
        inc     r4
j2:     jbc     0x00,j3
        inc     r4
j3:     jbc     0x00,j4
        inc     r4
j4:     jnb     0x06,j5
        inc     r4
j5:     mov     @r0,4
        inc     r0
        ; SFR bits: A, B and the PSW flags (not parity, not the bank bits)
        mov     a,#0
        setb    acc.7
        setb    acc.0
        cpl     acc.3
        mov     b,a
        clr     b.7
        cpl     b.1
        mov     c,b.3
        mov     acc.4,c
        setb    f0
        setb    ov
        clr     ov
        cpl     ac
        jbc     acc.0,j6
        inc     a
j6:     jb      b.0,j7
        inc     b
j7:     mov     @r0,a
        inc     r0
        mov     @r0,b
        inc     r0
        ; port latches through bit stores (the harness's pins read all ones)
        clr     p1.0
        setb    p1.0
        clr     p1.5
        mov     c,p1.5
        mov     p0.2,c
        mov     c,p1.4
        anl     c,p1.5
        mov     p2.7,c
        orl     p1,#0x01
        anl     p1,#0xef
        xrl     p2,#0x0f
        mov     a,p1
        mov     @r0,a
        inc     r0
        ; a bit in every byte of the bit RAM
        setb    0x0f
        cpl     0x17
        setb    0x1f
        cpl     0x26
        setb    0x2f
        cpl     0x35
        setb    0x3f
        cpl     0x44
        setb    0x4f
        cpl     0x53
        setb    0x5f
        cpl     0x62
        setb    0x6f
        cpl     0x71
        setb    0x78
        ; nibble exchanges over the whole bit RAM
        mov     r7,#16
        mov     r1,#0x20
wipe:   mov     a,@r1
        cpl     a
        xchd    a,@r1
        mov     @r1,a
        inc     r1
        djnz    r7,wipe
        ljmp    done
