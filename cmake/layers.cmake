# One static library per layer folder of src/, with its sources listed in the
# folder's own CMakeLists.txt and its links to the layers below it explicit.
#
#   murmo_layer(recorder LINKS murmo_audio murmo_hotkey murmo_paste SOURCES machine.cpp ...)
#
# makes murmo_recorder. A layer's headers are reachable as "recorder/x.h" only
# from the layer itself and from targets that link it: its include root is a
# folder of the build tree holding links to the folder's own headers (not to
# its subfolders), so an include against the layers fails to compile with
# "No such file or directory".
function(murmo_layer folder)
  cmake_parse_arguments(PARSE_ARGV 1 LAYER "" "" "LINKS;SOURCES")
  string(REPLACE "/" "_" name ${folder})
  set(target murmo_${name})
  set(dir ${CMAKE_SOURCE_DIR}/src/${folder})
  list(TRANSFORM LAYER_SOURCES PREPEND ${dir}/)
  add_library(${target} STATIC ${LAYER_SOURCES})

  set(root ${CMAKE_BINARY_DIR}/layers/${name})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root}/${folder})
  # Headers only, not a source list: a new header shows up at the next build.
  file(GLOB headers CONFIGURE_DEPENDS ${dir}/*.h)
  foreach(header IN LISTS headers)
    get_filename_component(file ${header} NAME)
    file(CREATE_LINK ${header} ${root}/${folder}/${file} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PUBLIC ${root})
  target_link_libraries(${target} PUBLIC ${LAYER_LINKS})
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
