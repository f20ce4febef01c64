# Builds our own 8051 test firmware from source.
#
#   calyxor_add_firmware(<name> SOURCES a.asm [b.asm ...] [C c1.c ...] [SIZE <bytes>] [LINK_FLAGS ...])
#
# Assembly goes through sdas8051, C through sdcc (small model); everything is
# linked by sdld into <build>/firmware/<name>.ihx, and makebin writes
# <name>.bin of SIZE bytes (default 32768, unused bytes 0xFF). Adds a target
# firmware_<name>; the variables FIRMWARE_<name>_BIN and FIRMWARE_<name>_IHX
# hold the output paths, and every firmware is a dependency of the target
# `firmware`.
find_program(SDAS8051 sdas8051 REQUIRED)
find_program(SDLD sdld REQUIRED)
find_program(SDCC sdcc REQUIRED)
find_program(MAKEBIN makebin REQUIRED)

set(CALYXOR_FIRMWARE_DIR ${CMAKE_BINARY_DIR}/firmware CACHE INTERNAL "")
if(NOT TARGET firmware)
    add_custom_target(firmware ALL)
endif()

function(calyxor_add_firmware name)
    cmake_parse_arguments(FW "" "SIZE" "SOURCES;C;LINK_FLAGS" ${ARGN})
    if(NOT FW_SIZE)
        set(FW_SIZE 32768)
    endif()
    set(dir ${CALYXOR_FIRMWARE_DIR}/${name})
    file(MAKE_DIRECTORY ${dir})
    set(rels "")
    foreach(src ${FW_SOURCES})
        get_filename_component(abs ${src} ABSOLUTE)
        get_filename_component(stem ${src} NAME_WE)
        set(rel ${dir}/${stem}.rel)
        add_custom_command(OUTPUT ${rel}
            COMMAND ${SDAS8051} -plosgff ${rel} ${abs}
            DEPENDS ${abs}
            WORKING_DIRECTORY ${dir}
            COMMENT "Assembling ${name}/${stem}"
            VERBATIM)
        list(APPEND rels ${rel})
    endforeach()
    foreach(src ${FW_C})
        get_filename_component(abs ${src} ABSOLUTE)
        get_filename_component(stem ${src} NAME_WE)
        set(rel ${dir}/${stem}.rel)
        add_custom_command(OUTPUT ${rel}
            COMMAND ${SDCC} -mmcs51 --model-small -c ${abs} -o ${rel}
            DEPENDS ${abs}
            WORKING_DIRECTORY ${dir}
            COMMENT "Compiling ${name}/${stem}"
            VERBATIM)
        list(APPEND rels ${rel})
    endforeach()
    set(ihx ${CALYXOR_FIRMWARE_DIR}/${name}.ihx)
    set(bin ${CALYXOR_FIRMWARE_DIR}/${name}.bin)
    if(FW_C)
        # sdcc drives the link so that its runtime library is found.
        add_custom_command(OUTPUT ${ihx}
            COMMAND ${SDCC} -mmcs51 --model-small ${FW_LINK_FLAGS} -o ${ihx} ${rels}
            DEPENDS ${rels}
            WORKING_DIRECTORY ${dir}
            COMMENT "Linking firmware ${name}"
            VERBATIM)
    else()
        add_custom_command(OUTPUT ${ihx}
            COMMAND ${SDLD} -n -i ${FW_LINK_FLAGS} ${ihx} ${rels}
            DEPENDS ${rels}
            WORKING_DIRECTORY ${dir}
            COMMENT "Linking firmware ${name}"
            VERBATIM)
    endif()
    add_custom_command(OUTPUT ${bin}
        COMMAND ${MAKEBIN} -s ${FW_SIZE} ${ihx} ${bin}
        DEPENDS ${ihx}
        COMMENT "Imaging firmware ${name}"
        VERBATIM)
    add_custom_target(firmware_${name} DEPENDS ${bin})
    add_dependencies(firmware firmware_${name})
    set(FIRMWARE_${name}_BIN ${bin} PARENT_SCOPE)
    set(FIRMWARE_${name}_IHX ${ihx} PARENT_SCOPE)
endfunction()
