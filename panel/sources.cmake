# SPDX-License-Identifier: GPL-3.0-or-later
# The panel's sources for whoever builds the processor with its editor: sets
# CALYXOR_PANEL_SOURCES to every panel/*.cpp and brings in the embedded font.
file(GLOB CALYXOR_PANEL_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
list(SORT CALYXOR_PANEL_SOURCES)

# The font comes as the library target calyxor_resources, which whoever builds
# the panel links by name.
include(${PROJECT_SOURCE_DIR}/resources/resources.cmake)
