; SPDX-License-Identifier: GPL-3.0-or-later
; The interrupt system with every flag raised by software and the timers
; stopped, so that the run is exact and its cycle count is compared: each
; handler appends a marker to a log at 0x60, and the order of the markers
; shows precedence within a level, nesting of a high handler in a low one,
; a low source waiting for both RETIs, and entry right after RETI.
;
; s51 vectors one instruction later than our core after a flag is set, and
; after RETI it runs one more instruction before the next entry: NOPs pad
; every place where that can happen, so the same instructions run in both,
; only in another order. The stack keeps the return addresses, which differ
; for that reason, and is cleared at the end. A low and a high source are
; never pending at the same step (s51 enters the low one first).
        .module priority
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
        .org    0x0023
        ljmp    serisr
        .org    0x0100
start:  mov     sp,#0x40
        mov     r1,#0x60           ; marker log
        setb    it0                ; edge mode: the pins leave IE0/IE1 alone
        setb    it1
        ; both low: external 0 is taken before timer 0, timer 0 right after
        ; external 0's RETI
        setb    tf0
        setb    ie0
        mov     ie,#0x83
        nop
        nop
        nop
        mov     @r1,#0xaa
        inc     r1
        ; timer 1 high: raised inside timer 0's (low) handler it nests there;
        ; external 1 low raised inside timer 1's handler waits for both RETIs
        mov     ip,#0x08
        mov     ie,#0x8e
        setb    tf0
        nop
        nop
        nop
        mov     @r1,#0xbb
        inc     r1
        ; the same source again with a higher priority (timer 0 high) runs
        ; ahead of pending low ones: external 0 and serial (TI)
        mov     ip,#0x02
        mov     ie,#0
        setb    ie0
        setb    ti
        setb    tf0
        mov     ie,#0x93
        nop
        nop
        nop
        nop
        mov     @r1,#0xcc
        inc     r1
        ; EA off holds everything back, whatever is pending
        clr     ea
        setb    tf0
        setb    ie0
        nop
        mov     @r1,#0xdd
        inc     r1
        clr     tf0
        clr     ie0
        setb    ea
        nop
        mov     ie,#0
        mov     0x38,tcon
        mov     0x39,r1
        mov     0x3a,r7
        ; the return addresses on the stack depend on the latency: clear them
        mov     r0,#0x41
wipe:   mov     @r0,#0
        inc     r0
        cjne    r0,#0x50,wipe
        ljmp    done

t0isr:  mov     @r1,#0x10          ; timer 0 enters
        inc     r1
        push    acc
        mov     a,ie
        jnb     acc.3,t0out        ; timer 1 enabled: raise it here
        setb    tf1
        nop
        nop
        nop
t0out:  pop     acc
        mov     @r1,#0x1f          ; timer 0 leaves
        inc     r1
        reti

t1isr:  mov     @r1,#0x30          ; timer 1 enters
        inc     r1
        setb    ie1                ; low priority: must wait for both RETIs
        nop
        nop
        nop
        mov     @r1,#0x3f
        inc     r1
        reti

ex0isr: mov     @r1,#0x00          ; external 0 enters
        inc     r1
        nop
        nop
        reti

ex1isr: mov     @r1,#0x50          ; external 1 enters
        inc     r1
        reti

serisr: mov     @r1,#0x40          ; serial enters; TI is the handler's to clear
        inc     r1
        clr     ti
        inc     r7
        reti
