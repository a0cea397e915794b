# One static library per layer folder of src/, with its sources listed in the
# folder's own CMakeLists.txt and its links to the layers below it explicit.
#
#   murmo_layer(recorder
#     LINKS PUBLIC murmo_api murmo_base ... PRIVATE murmo_audio murmo_paste
#     INTERNAL machine.h ...
#     SOURCES machine.cpp ...)
#
# makes murmo_recorder. A layer's headers are reachable as "recorder/x.h" only
# from the layer itself and from targets that link it: its include root is a
# folder of the build tree holding links to the folder's own headers (not to
# its subfolders), so an include against the layers fails to compile with
# "No such file or directory". LINKS names exactly the layers the folder's
# files include (tests/layering checks it), and only layers below it: PUBLIC
# the ones its headers include, so that whoever includes those headers reaches
# them too, PRIVATE the ones only its sources include, which stay out of reach
# of the layers above. INTERNAL headers are the layer's own and the tests':
# their root is not offered to the layers above (murmo_layer_internals holds
# them for tests and benchmarks), and what they include counts as PRIVATE.
#
# The order, bottom first; a layer may link only layers of a lower rank, and
# only the program links the Linux platform.
set(_murmo_rank_base 0)
set(_murmo_rank_platform 1)
set(_murmo_rank_api 2)
set(_murmo_rank_auth 3)
set(_murmo_rank_settings 3)
set(_murmo_rank_update 3)
set(_murmo_rank_audio 4)
set(_murmo_rank_hotkey 4)
set(_murmo_rank_paste 4)
set(_murmo_rank_recorder 5)
set(_murmo_rank_commands 6)
set(_murmo_rank_app 7)
set(_murmo_rank_platform_linux 2)

# The include roots of every layer's internal headers, for tests and benchmarks.
add_library(murmo_layer_internals INTERFACE)

function(murmo_layer folder)
  cmake_parse_arguments(PARSE_ARGV 1 LAYER "" "" "LINKS;INTERNAL;SOURCES")
  string(REPLACE "/" "_" name ${folder})
  set(target murmo_${name})
  if(NOT DEFINED _murmo_rank_${name})
    message(FATAL_ERROR "${folder} is not a layer of cmake/layers.cmake")
  endif()
  list(GET LAYER_LINKS 0 first)
  if(NOT first MATCHES "^(PUBLIC|PRIVATE)$")
    message(FATAL_ERROR "${target}: LINKS opens with PUBLIC (what its headers include) or PRIVATE (what only its sources include)")
  endif()
  foreach(link IN LISTS LAYER_LINKS)
    if(link MATCHES "^murmo_(.+)$")
      set(other ${CMAKE_MATCH_1})
      if(other STREQUAL "platform_linux" OR NOT DEFINED _murmo_rank_${other}
         OR NOT _murmo_rank_${other} LESS _murmo_rank_${name})
        message(FATAL_ERROR "${target} may not link ${link}: a layer links only the layers below it")
      endif()
    endif()
  endforeach()
  set(dir ${CMAKE_SOURCE_DIR}/src/${folder})
  list(TRANSFORM LAYER_SOURCES PREPEND ${dir}/)
  add_library(${target} STATIC ${LAYER_SOURCES})

  set(root ${CMAKE_BINARY_DIR}/layers/${name})
  set(internal_root ${CMAKE_BINARY_DIR}/layers-internal/${name})
  file(REMOVE_RECURSE ${root} ${internal_root})
  file(MAKE_DIRECTORY ${root}/${folder})
  foreach(file IN LISTS LAYER_INTERNAL)
    if(NOT EXISTS ${dir}/${file})
      message(FATAL_ERROR "${target}: the internal header ${file} is not in src/${folder}")
    endif()
  endforeach()
  # Headers only, not a source list: a new header shows up at the next build.
  file(GLOB headers CONFIGURE_DEPENDS ${dir}/*.h)
  foreach(header IN LISTS headers)
    get_filename_component(file ${header} NAME)
    if(file IN_LIST LAYER_INTERNAL)
      file(MAKE_DIRECTORY ${internal_root}/${folder})
      file(CREATE_LINK ${header} ${internal_root}/${folder}/${file} SYMBOLIC)
    else()
      file(CREATE_LINK ${header} ${root}/${folder}/${file} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${target} PUBLIC ${root})
  if(LAYER_INTERNAL)
    target_include_directories(${target} PRIVATE ${internal_root})
    target_include_directories(murmo_layer_internals INTERFACE ${internal_root})
  endif()
  target_link_libraries(${target} ${LAYER_LINKS})
  set_property(GLOBAL APPEND PROPERTY MURMO_LAYER_SOURCES ${LAYER_SOURCES})
endfunction()

# Every source file under src/ belongs to a layer (or is the program's main):
# a file that no layer lists would silently not be built.
function(murmo_check_layer_sources)
  get_property(listed GLOBAL PROPERTY MURMO_LAYER_SOURCES)
  file(GLOB_RECURSE present CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.cpp)
  list(FILTER present EXCLUDE REGEX "/src/app/main[^/]*\\.cpp$")
  set(missing)
  foreach(file IN LISTS present)
    if(NOT file IN_LIST listed)
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${file})
      list(APPEND missing ${rel})
    endif()
  endforeach()
  if(missing)
    list(JOIN missing "\n  " text)
    message(FATAL_ERROR "Sources that no layer lists (add each to its folder's CMakeLists.txt):\n  ${text}")
  endif()
endfunction()
