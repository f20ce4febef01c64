# SPDX-License-Identifier: GPL-3.0-or-later
# The audio bridge between the host and the unit: plain C++, no JUCE, so its
# tests build with the emulation core alone.
add_library(calyxor_bridge STATIC
    ${CMAKE_CURRENT_LIST_DIR}/SincKernel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Resampler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AudioBridge.cpp)
target_link_libraries(calyxor_bridge PUBLIC unit_machine)
target_include_directories(calyxor_bridge PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_compile_options(calyxor_bridge PRIVATE -Wall -Wextra)
# The resamplers round every weight, product and sum on its own; a
# fused multiply-add would round differently on targets that have one.
target_compile_options(calyxor_bridge PRIVATE -ffp-contract=off)
