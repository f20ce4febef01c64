# SPDX-License-Identifier: GPL-3.0-or-later
# The panel's sources for whoever builds the processor with its editor: sets
# CALYXOR_PANEL_SOURCES to every panel/*.cpp and brings in the embedded font.
file(GLOB CALYXOR_PANEL_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
list(SORT CALYXOR_PANEL_SOURCES)

include(${PROJECT_SOURCE_DIR}/resources/resources.cmake)
# The font comes either as a library target (linked by name by the plug-in's
# CMake) or as generated sources compiled with the panel.
if(CALYXOR_RESOURCE_SOURCES)
    list(APPEND CALYXOR_PANEL_SOURCES ${CALYXOR_RESOURCE_SOURCES})
endif()
