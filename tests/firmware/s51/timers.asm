; SPDX-License-Identifier: GPL-3.0-or-later
; Timers and the interrupt system.
;
; s51 enters an interrupt one instruction later than our core after a flag is
; set (it models the real part's polling latency; our core checks before
; every instruction), and it charges 1 cycle for the entry where we charge 2.
; So this program logs only what does not depend on those few cycles: how
; many times each handler ran, and timer values measured without interrupts,
; read by one-cycle instructions (s51 advances its timers part way through a
; two-cycle instruction, our core after it). The waiting loops run a
; different number of times in the two simulators, so the test does not
; compare this program's cycle count; priority.asm checks the order of
; entries and their cycles exactly.
;
; Left out, where s51 differs from a real part and from our core: timer
; mode 0 (s51 clears all of TLx on wrap) and mode 3 (s51 runs TH0 on TR1
; alone).
;
; Registers: r7 timer 0 entries, r6 timer 1 entries, r5 external 0 entries.
        .module timers
        .area   CSEG (ABS,CODE)
        .org    0
        ljmp    start
        .org    0x0003
        ljmp    ex0isr
        .org    0x000b
        ljmp    t0isr
        .org    0x0013
        ljmp    ex1isr
        .org    0x001b
        ljmp    t1isr
        .org    0x0100
phase   = 0x2f
start:  mov     sp,#0x40
        mov     r7,#0
        mov     r6,#0
        mov     r5,#0
        ; phase 1: timer 0 in mode 1, reloaded by its handler, ten entries
        mov     phase,#1
        mov     tmod,#0x01
        mov     th0,#0xff
        mov     tl0,#0x38
        mov     ie,#0x82
        setb    tr0
p1:     cjne    r7,#10,p1
        mov     0x30,r7
        ; phase 2: both timers in mode 2 (periods 150 and 97), both low
        ; priority; timer 1's twelfth entry stops both, 36 cycles away from
        ; timer 0's eighth overflow
        mov     phase,#2
        mov     r7,#0
        mov     tmod,#0x22
        mov     th0,#0x6a
        mov     tl0,#0x6a
        mov     th1,#0x9f
        mov     tl1,#0x9f
        mov     ie,#0x8a
        setb    tr1
        setb    tr0
p2:     cjne    r6,#12,p2
        mov     ie,#0
        mov     0x31,r7
        mov     0x32,r6
        mov     0x33,tcon
        ; phase 3: timer 1 in mode 1 polled, no interrupts: exact timing
        mov     tmod,#0x10
        clr     tf1
        clr     tf0
        mov     th1,#0xfc
        mov     tl1,#0x00
        setb    tr1
        mov     r2,#0
p3:     inc     r2
        mov     c,tf1              ; a one-cycle read: s51 ticks its timers
        jnc     p3                 ; inside two-cycle instructions, we after them
        clr     tr1
        clr     tf1
        mov     0x34,r2
        mov     0x35,tl1
        mov     0x36,th1
        ; and timer 0 in mode 2, polled through three reloads
        mov     tmod,#0x02
        mov     th0,#0xc0
        mov     tl0,#0xf0
        setb    tr0
        mov     r2,#0
        mov     r3,#3
p3b:    inc     r2
        mov     c,tf0
        jnc     p3b
        clr     tf0
        djnz    r3,p3b
        clr     tr0
        mov     0x3f,r2
        mov     0x2e,tl0
        ; phase 4: external 0, edge-triggered, from our own port latch
        mov     phase,#4
        setb    it0
        mov     ie,#0x81
        mov     r2,#5
p4:     clr     p3.2
        nop
        nop
        setb    p3.2
        nop
        djnz    r2,p4
        mov     ie,#0
        mov     0x37,r5
        ; phase 5: external 1, level-triggered from P3.3; the handler lets the
        ; line go high again, so each low pulse is entered exactly once. It
        ; also clears IE1: s51 keeps a level-triggered IE1 set after the line
        ; has gone high (our core, like the real part, follows the line)
        mov     phase,#5
        mov     0x3e,#0
        clr     it1
        mov     ie,#0x84
        mov     r2,#3
p5:     clr     p3.3
        nop
        nop
        nop
        nop
        nop
        nop
        djnz    r2,p5
        mov     ie,#0
        mov     0x38,tcon
        ; the stack above 0x40 holds return addresses of wherever the
        ; interrupts struck, which the latency decides: clear it
        mov     r0,#0x41
wipe:   mov     @r0,#0
        inc     r0
        cjne    r0,#0x50,wipe
        mov     tmod,#0
        mov     tl0,#0
        mov     th0,#0
        mov     tl1,#0
        mov     th1,#0
        ljmp    done

t0isr:  push    psw
        push    acc
        inc     r7
        mov     a,phase
        cjne    a,#1,t0x
        clr     tr0                ; reload 200 cycles minus the time spent here
        mov     a,tl0
        add     a,#0x3b
        mov     tl0,a
        mov     a,th0
        addc    a,#0xff
        mov     th0,a
        cjne    r7,#10,t0run
        sjmp    t0x
t0run:  setb    tr0
t0x:    pop     acc
        pop     psw
        reti

t1isr:  inc     r6
        push    acc
        mov     a,phase
        cjne    a,#2,t1x
        cjne    r6,#12,t1x
        clr     tr0
        clr     tr1
t1x:    pop     acc
        reti

ex0isr: inc     r5
        reti

ex1isr: setb    p3.3
        clr     ie1
        inc     0x3e
        reti
