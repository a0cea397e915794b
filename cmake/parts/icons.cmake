# The tray images and the default window icon (icons/, drawn by
# tools/draw-icons.py) become byte arrays of murmo_core. Conversion runs at
# configure time; editing an icon re-runs it.
set(_murmo_icons
  "tray_idle_png:icons/tray-idle.png"
  "tray_recording_png:icons/tray-recording.png"
  "tray_working_png:icons/tray-working.png"
  "window_icon_rgba:icons/window-icon-16x16.rgba")
set(_murmo_icon_source "// Generated from icons/ by cmake/parts/icons.cmake.\n#include \"app/icons.h\"\n\nnamespace murmo::app::icons {\nnamespace {\n")
set(_murmo_icon_functions "")
foreach(entry IN LISTS _murmo_icons)
  string(REPLACE ":" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 file)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${file})
  file(READ ${CMAKE_SOURCE_DIR}/${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND _murmo_icon_source "const unsigned char k_${name}[] = {${bytes}};\n")
  string(APPEND _murmo_icon_functions "std::span<const unsigned char> ${name}() { return k_${name}; }\n")
endforeach()
string(APPEND _murmo_icon_source "}  // namespace\n\n${_murmo_icon_functions}\n}  // namespace murmo::app::icons\n")
file(CONFIGURE OUTPUT ${MURMO_GENERATED_DIR}/app/icon_data.cpp CONTENT "${_murmo_icon_source}" @ONLY)
target_sources(murmo_core PRIVATE ${MURMO_GENERATED_DIR}/app/icon_data.cpp)
