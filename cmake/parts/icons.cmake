# The default window icon (icons/, drawn by tools/draw-icons.py, raw RGBA) becomes
# a byte array of murmo_app at configure time; editing it re-runs the conversion.
set(_murmo_window_icon icons/window-icon-16x16.rgba)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${_murmo_window_icon})
file(READ ${CMAKE_SOURCE_DIR}/${_murmo_window_icon} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(CONFIGURE OUTPUT ${MURMO_GENERATED_DIR}/app/icon_data.cpp CONTENT
  "// Generated from icons/ by cmake/parts/icons.cmake.\n#include \"app/icons.h\"\n\nnamespace {\nconst unsigned char k_window_icon_rgba[] = {${bytes}};\n}  // namespace\n\nstd::span<const unsigned char> murmo::app::icons::window_icon_rgba() { return k_window_icon_rgba; }\n" @ONLY)
target_sources(murmo_app PRIVATE ${MURMO_GENERATED_DIR}/app/icon_data.cpp)

# The tray images are PNG files; tools/embed-icons decodes them at build time
# into RGBA rows of the tray handlers (murmo_commands).
murmo_build_tool(embed-icons SOURCES ${CMAKE_SOURCE_DIR}/tools/embed-icons/main.cpp LIBS PkgConfig::PNG)

set(_murmo_tray_pngs idle=icons/tray-idle.png recording=icons/tray-recording.png working=icons/tray-working.png)
set(_murmo_tray_args)
set(_murmo_tray_files)
foreach(entry IN LISTS _murmo_tray_pngs)
  string(REGEX MATCH "^([a-z_]+)=(.*)$" _ "${entry}")
  list(APPEND _murmo_tray_args "${CMAKE_MATCH_1}=${CMAKE_SOURCE_DIR}/${CMAKE_MATCH_2}")
  list(APPEND _murmo_tray_files ${CMAKE_SOURCE_DIR}/${CMAKE_MATCH_2})
endforeach()
set(_murmo_tray_images_cpp ${MURMO_GENERATED_DIR}/commands/tray_images_data.cpp)
murmo_layer_generated_source(murmo_tray_images commands ${_murmo_tray_images_cpp}
  COMMAND embed-icons ${_murmo_tray_images_cpp} ${_murmo_tray_args}
  DEPENDS embed-icons ${_murmo_tray_files}
  COMMENT "Decoding the tray images")

# Tests compare the compiled images with the files they came from.
murmo_test_source_dir(commands/tray_images_source.h MURMO_ICONS_DIR ${CMAKE_SOURCE_DIR}/icons)
