# The tray images and the default window icon (icons/, drawn by
# tools/draw-icons.py) become byte arrays of murmo_app. Conversion runs at
# configure time; editing an icon re-runs it.
set(_murmo_icons
  "murmo::commands::tray_images:idle_png:icons/tray-idle.png"
  "murmo::commands::tray_images:recording_png:icons/tray-recording.png"
  "murmo::commands::tray_images:working_png:icons/tray-working.png"
  "murmo::app::icons:window_icon_rgba:icons/window-icon-16x16.rgba")
set(_murmo_icon_source "// Generated from icons/ by cmake/parts/icons.cmake.\n#include \"app/icons.h\"\n#include \"commands/tray_images.h\"\n\nnamespace {\n")
set(_murmo_icon_functions "")
foreach(entry IN LISTS _murmo_icons)
  string(REGEX MATCH "^(.*):([a-z_]+):(.*)$" _ "${entry}")
  set(ns ${CMAKE_MATCH_1})
  set(name ${CMAKE_MATCH_2})
  set(file ${CMAKE_MATCH_3})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${file})
  file(READ ${CMAKE_SOURCE_DIR}/${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND _murmo_icon_source "const unsigned char k_${name}[] = {${bytes}};\n")
  string(APPEND _murmo_icon_functions "std::span<const unsigned char> ${ns}::${name}() { return k_${name}; }\n")
endforeach()
string(APPEND _murmo_icon_source "}  // namespace\n\n${_murmo_icon_functions}")
file(CONFIGURE OUTPUT ${MURMO_GENERATED_DIR}/app/icon_data.cpp CONTENT "${_murmo_icon_source}" @ONLY)
target_sources(murmo_app PRIVATE ${MURMO_GENERATED_DIR}/app/icon_data.cpp)
