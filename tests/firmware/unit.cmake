# SPDX-License-Identifier: GPL-3.0-or-later
# Our own unit firmware: the board exerciser, which carries the program hook
# in its layout, and the images for the loader's negative cases.
set(UNIT_FIRMWARE_DIR ${CMAKE_CURRENT_LIST_DIR}/unit)

calyxor_add_firmware(exerciser SOURCES ${UNIT_FIRMWARE_DIR}/exerciser.asm)
calyxor_add_firmware(exerciser_hookvariant SOURCES ${UNIT_FIRMWARE_DIR}/exerciser_hookvariant.asm)
# Both include the body, so they depend on it by hand.
foreach(name exerciser exerciser_hookvariant)
    add_custom_command(OUTPUT ${CALYXOR_FIRMWARE_DIR}/${name}/${name}.rel APPEND
        DEPENDS ${UNIT_FIRMWARE_DIR}/unit.inc)
endforeach()

# Filled images need no assembler: makebin pads a hex file with 0xFF to any
# size, so an empty one gives the 0xFF images and one of zero records the
# 0x00 image.
set(unit_empty_ihx ${CALYXOR_FIRMWARE_DIR}/unit_empty.ihx)
set(unit_blank_ff ${CALYXOR_FIRMWARE_DIR}/blank_ff.bin)
set(unit_blank_00 ${CALYXOR_FIRMWARE_DIR}/blank_00.bin)
set(unit_short ${CALYXOR_FIRMWARE_DIR}/short_32767.bin)
set(unit_zero_ihx ${CALYXOR_FIRMWARE_DIR}/unit_zero.ihx)
file(WRITE ${unit_empty_ihx} ":00000001FF\n")
if(NOT EXISTS ${unit_zero_ihx})
    string(REPEAT "00" 32 zero_data)
    set(zero_records "")
    foreach(record RANGE 0 1023)
        math(EXPR address "${record} * 32")
        # Adding 0x100 (0x10000) before printing gives the leading zeros.
        math(EXPR check "0x100 + ((0x100 - ((32 + (${address} >> 8) + (${address} & 0xFF)) & 0xFF)) & 0xFF)"
             OUTPUT_FORMAT HEXADECIMAL)
        string(SUBSTRING ${check} 3 2 check)
        math(EXPR address_hex "0x10000 + ${address}" OUTPUT_FORMAT HEXADECIMAL)
        string(SUBSTRING ${address_hex} 3 4 address_hex)
        string(APPEND zero_records ":20${address_hex}00${zero_data}${check}\n")
    endforeach()
    string(TOUPPER "${zero_records}" zero_records)
    file(WRITE ${unit_zero_ihx} "${zero_records}:00000001FF\n")
endif()
add_custom_command(OUTPUT ${unit_blank_ff}
    COMMAND ${MAKEBIN} -s 32768 ${unit_empty_ihx} ${unit_blank_ff}
    COMMENT "Imaging firmware blank_ff"
    VERBATIM)
add_custom_command(OUTPUT ${unit_short}
    COMMAND ${MAKEBIN} -s 32767 ${unit_empty_ihx} ${unit_short}
    COMMENT "Imaging firmware short_32767"
    VERBATIM)
add_custom_command(OUTPUT ${unit_blank_00}
    COMMAND ${MAKEBIN} -s 32768 ${unit_zero_ihx} ${unit_blank_00}
    COMMENT "Imaging firmware blank_00"
    VERBATIM)
add_custom_target(firmware_unit_filled DEPENDS ${unit_blank_ff} ${unit_blank_00} ${unit_short})
add_dependencies(firmware firmware_unit_filled)

# Paths for every area's tests and benchmarks.
set(CALYXOR_FW_EXERCISER ${FIRMWARE_exerciser_BIN} CACHE INTERNAL "")
set(CALYXOR_FW_EXERCISER_IHX ${FIRMWARE_exerciser_IHX} CACHE INTERNAL "")
set(CALYXOR_FW_HOOK_VARIANT ${FIRMWARE_exerciser_hookvariant_BIN} CACHE INTERNAL "")
set(CALYXOR_FW_BLANK_00 ${unit_blank_00} CACHE INTERNAL "")
set(CALYXOR_FW_BLANK_FF ${unit_blank_ff} CACHE INTERNAL "")
set(CALYXOR_FW_SHORT ${unit_short} CACHE INTERNAL "")
