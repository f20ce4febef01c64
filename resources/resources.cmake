# SPDX-License-Identifier: GPL-3.0-or-later
# The panel's font, VT323 (SIL Open Font Licence, text in OFL.txt beside this
# file), embedded as JUCE binary data: namespace BinaryData, resource
# "VT323Regular_ttf", original file name "VT323-Regular.ttf".
# scripts/setup.sh fetches the font into .cache/fonts/ at the top of the repository.
include_guard(GLOBAL)

get_filename_component(CALYXOR_FONT_FILE "${CMAKE_CURRENT_LIST_DIR}/../.cache/fonts/VT323-Regular.ttf" ABSOLUTE)
# Must match the checksum pinned in scripts/setup.sh.
set(CALYXOR_FONT_SHA256 "cee34b1d391e4b77b07b514f2c9c98fb2f60b49d4936fde107d212cceac5e012")
set(CALYXOR_FONT_LICENCE "${CMAKE_CURRENT_LIST_DIR}/OFL.txt")

if(NOT EXISTS "${CALYXOR_FONT_FILE}")
    message(FATAL_ERROR "The panel font ${CALYXOR_FONT_FILE} is missing: run scripts/setup.sh")
endif()
file(SHA256 "${CALYXOR_FONT_FILE}" calyxor_font_sha256)
if(NOT calyxor_font_sha256 STREQUAL CALYXOR_FONT_SHA256)
    message(FATAL_ERROR "The panel font ${CALYXOR_FONT_FILE} is not the pinned file: remove it and run scripts/setup.sh")
endif()
# A replaced font file reconfigures, which checks it again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CALYXOR_FONT_FILE}")

if(NOT TARGET calyxor_resources)
    juce_add_binary_data(calyxor_resources
        HEADER_NAME BinaryData.h
        NAMESPACE BinaryData
        SOURCES "${CALYXOR_FONT_FILE}")
    set_target_properties(calyxor_resources PROPERTIES POSITION_INDEPENDENT_CODE ON)
    install(FILES "${CALYXOR_FONT_LICENCE}" DESTINATION share/doc/calyxor RENAME VT323-OFL.txt)
endif()
