# The layers hold in the build itself (cmake/layers.cmake), and these tests show it:
# - a source compiled as part of the recorder reaches the headers of the layers
#   it links (recorder_allowed.cpp);
# - a source compiled as part of a layer that includes a header the design puts
#   out of its reach does not compile (a table of pairs: above it, beside it,
#   below it but not linked, or reachable only through another layer's sources);
# - every layer links with only the layers it names: each one's whole archive
#   goes into a program of its own, so a call into a layer it does not link is
#   an undefined reference.

# A probe sees what the layer's own sources see: its include folders, those of
# every layer it links (PUBLIC or PRIVATE) and what those pass on.
function(murmo_layer_probe probe layer_target)
  target_include_directories(${probe} PRIVATE $<TARGET_PROPERTY:${layer_target},INCLUDE_DIRECTORIES>)
  target_link_libraries(${probe} PRIVATE ${layer_target})
endfunction()

add_library(layer_probe_allowed OBJECT EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/tests/layering/recorder_allowed.cpp)
murmo_layer_probe(layer_probe_allowed murmo_recorder)
add_test(NAME layering.recorder_allowed
  COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target layer_probe_allowed)
set_tests_properties(layering.recorder_allowed PROPERTIES LABELS unit RESOURCE_LOCK build_tree)

# <layer>:<header it must not reach>
set(_murmo_forbidden_includes
  "recorder:commands/app_state.h"       # above
  "commands:app/setup.h"            # above
  "base:platform/shell.h"           # base depends on nothing of ours
  "platform:platform/linux/sni_tray.h"  # the interfaces never see their implementation
  "api:platform/shell.h"            # below, but api includes only base
  "paste:api/client.h"              # a lower tier it does not include
  "audio:settings/settings.h"
  "hotkey:paste/injector.h"         # beside
  "recorder:platform/linux/pulse_host.h"
  # Out of reach through a layer's links: only the sources of the layer linked include them.
  "app:audio/capture.h"             # commands and the recorder keep audio to their sources
  "app:update/update_check.h"       # commands keeps the update check to its sources
  "commands:paste/injector.h"       # the recorder keeps the injector to its sources
  "commands:recorder/machine.h")    # the recorder's internal headers are its own and the tests'
foreach(pair IN LISTS _murmo_forbidden_includes)
  string(REPLACE ":" ";" parts ${pair})
  list(GET parts 0 layer)
  list(GET parts 1 header)
  string(MAKE_C_IDENTIFIER "${layer}_${header}" id)
  set(probe ${CMAKE_BINARY_DIR}/layer-probes/${id}.cpp)
  file(CONFIGURE OUTPUT ${probe} CONTENT
    "// Compiled as a source of ${layer}; the header must not be found.\n#include \"${header}\"\n")
  string(REPLACE "/" "_" target ${layer})
  add_library(layer_probe_${id} OBJECT EXCLUDE_FROM_ALL ${probe})
  murmo_layer_probe(layer_probe_${id} murmo_${target})
  add_test(NAME layering.forbidden.${id}
    COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target layer_probe_${id})
  string(REPLACE "." "\\." header_pattern ${header})
  set_tests_properties(layering.forbidden.${id} PROPERTIES LABELS unit RESOURCE_LOCK build_tree
    PASS_REGULAR_EXPRESSION "${header_pattern}: No such file or directory")
endforeach()

foreach(layer IN ITEMS base platform platform/linux api auth settings update audio hotkey paste recorder commands app)
  string(REPLACE "/" "_" name ${layer})
  add_executable(layer_link_${name} EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/tests/layering/link_probe.cpp)
  target_link_libraries(layer_link_${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,murmo_${name}>")
  add_test(NAME layering.links.${name}
    COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target layer_link_${name})
  set_tests_properties(layering.links.${name} PROPERTIES LABELS unit RESOURCE_LOCK build_tree)
endforeach()
