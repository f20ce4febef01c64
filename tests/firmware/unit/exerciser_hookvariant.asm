; SPDX-License-Identifier: GPL-3.0-or-later
;
; The exerciser with one byte of its hook layout changed (0x049F: SETB 0x03
; in place of SETB 0x02), for the checks that must refuse an image without
; the hooks while it still runs like the original.
BOOT_FLAG = 0x03
	.include "unit.inc"
