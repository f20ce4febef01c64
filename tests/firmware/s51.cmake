# SPDX-License-Identifier: GPL-3.0-or-later
# Programs run in both s51 and our core by tests/s51; each ends at `done`
# (0x7FF0, from done.asm).
set(S51_FIRMWARE_DIR ${CMAKE_CURRENT_LIST_DIR}/s51)
set(S51_PROGRAMS arith logic stack timers priority)
foreach(program ${S51_PROGRAMS})
    calyxor_add_firmware(s51_${program}
        SOURCES ${S51_FIRMWARE_DIR}/${program}.asm ${S51_FIRMWARE_DIR}/done.asm)
endforeach()
calyxor_add_firmware(s51_sieve
    SOURCES ${S51_FIRMWARE_DIR}/done.asm
    C ${S51_FIRMWARE_DIR}/sieve.c
    LINK_FLAGS --xram-size 0x8000)
list(APPEND S51_PROGRAMS sieve)

# The test folder reads these.
set(S51_PROGRAMS ${S51_PROGRAMS} PARENT_SCOPE)
foreach(program ${S51_PROGRAMS})
    set(FIRMWARE_s51_${program}_IHX ${FIRMWARE_s51_${program}_IHX} PARENT_SCOPE)
endforeach()
