; SPDX-License-Identifier: GPL-3.0-or-later
; A firmware-like workload for the core benchmark: a timer 0 tick interrupt
; every 250 machine cycles, and a main loop that scans a port, moves blocks
; between external and internal RAM, sums and scales them, tests and sets
; flag bits, looks up a table and calls small routines. It stops at `done`
; (0x7FF0) after a fixed number of passes, so that s51 can time the same run.
        .module loop
        .area   CSEG (ABS,CODE)
        .org    0
        ljmp    start
        .org    0x000b
        ljmp    tick
        .org    0x0100
flags   = 0x20                     ; bit 0x00: a tick happened
ticks   = 0x30                     ; 16-bit tick count
passes  = 0x32                     ; 16-bit pass count down
sum     = 0x34
buffer  = 0x40                     ; 16 bytes
PASSES  = 20000
start:  mov     sp,#0x70
        mov     passes,#>PASSES
        mov     passes+1,#<PASSES
        mov     ticks,#0
        mov     ticks+1,#0
        ; fill 256 bytes of external RAM
        mov     dptr,#0x1000
        mov     r7,#0
fill:   mov     a,r7
        movx    @dptr,a
        inc     dptr
        djnz    r7,fill
        mov     tmod,#0x02
        mov     th0,#6             ; 250 cycles a tick
        mov     tl0,#6
        setb    et0
        setb    ea
        setb    tr0
        mov     r6,#0              ; block index
pass:   ; scan the keys on port 1
        mov     a,p1
        cpl     a
        jz      nokey
        mov     sum,a
nokey:  ; copy a block of 16 bytes from external to internal RAM
        mov     dph,#0x10
        mov     a,r6
        swap    a
        mov     dpl,a
        mov     r0,#buffer
        mov     r7,#16
copy:   movx    a,@dptr
        mov     @r0,a
        inc     dptr
        inc     r0
        djnz    r7,copy
        ; sum it with carry into 16 bits, and scale every byte
        acall   checksum
        lcall   scale
        ; a tick since the last pass? then update the "display"
        jnb     0x00,notick
        clr     0x00
        acall   display
notick: inc     r6
        mov     a,r6
        anl     a,#0x0f
        mov     r6,a
        ; count the passes down
        mov     a,passes+1
        clr     c
        subb    a,#1
        mov     passes+1,a
        mov     a,passes
        subb    a,#0
        mov     passes,a
        orl     a,passes+1
        jnz     pass
        clr     ea
        ljmp    done

checksum:
        mov     r0,#buffer
        mov     r7,#16
        clr     a
        mov     r5,a
ck:     add     a,@r0
        xch     a,r5
        addc    a,#0
        xch     a,r5
        inc     r0
        djnz    r7,ck
        mov     sum,a
        mov     sum+1,r5
        ret

scale:  mov     r0,#buffer
        mov     r7,#16
sc:     mov     a,@r0
        mov     b,#3
        mul     ab
        mov     b,#5
        div     ab
        cjne    a,#0x20,sc1
sc1:    jc      sc2
        mov     a,#0x1f
sc2:    mov     @r0,a
        inc     r0
        djnz    r7,sc
        ret

display:
        mov     a,ticks+1
        anl     a,#0x0f
        mov     dptr,#segments
        movc    a,@a+dptr
        mov     dptr,#0x8000
        movx    @dptr,a
        cpl     p1.7
        ret

tick:   push    psw
        push    acc
        inc     ticks+1
        mov     a,ticks+1
        jnz     tick1
        inc     ticks
tick1:  setb    0x00
        pop     acc
        pop     psw
        reti

segments:
        .db     0xc0, 0xf9, 0xa4, 0xb0, 0x99, 0x92, 0x82, 0xf8
        .db     0x80, 0x90, 0x88, 0x83, 0xc6, 0xa1, 0x86, 0x8e

        .org    0x7ff0
done:   sjmp    done
