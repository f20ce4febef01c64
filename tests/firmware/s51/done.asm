; SPDX-License-Identifier: GPL-3.0-or-later
; Where every differential program ends: both simulators stop when pc
; reaches this address (0x7FF0), so it must stay put. C code calls done().
        .module done
        .globl  done, _done
        .area   DONE (ABS,CODE)
        .org    0x7FF0
_done:
done:   sjmp    done
