; SPDX-License-Identifier: GPL-3.0-or-later
;
; The board exerciser: the unit firmware of unit.inc with its hooks intact.
BOOT_FLAG = 0x02
	.include "unit.inc"
