# murmo-dev-service: the local stand-in of the transcription service that
# `make run` and the end-to-end tests talk to. A development tool, not part of
# the program: it links pocketsphinx and libmpg123, the program links neither.
# Debian's pocketsphinx.pc names an include folder that does not exist, so
# its flags are taken without an imported target and filtered.
pkg_check_modules(POCKETSPHINX REQUIRED pocketsphinx)
set(DEV_SERVICE_PS_INCLUDES)
foreach(dir IN LISTS POCKETSPHINX_INCLUDE_DIRS)
  if(IS_DIRECTORY ${dir})
    list(APPEND DEV_SERVICE_PS_INCLUDES ${dir})
  endif()
endforeach()
pkg_check_modules(MPG123 REQUIRED IMPORTED_TARGET libmpg123)
pkg_get_variable(POCKETSPHINX_MODELDIR pocketsphinx modeldir)
pkg_check_modules(DEV_SERVICE_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

# The request-body reader that the service and the tests' HTTP server share.
add_library(murmo_http_form STATIC ${CMAKE_SOURCE_DIR}/tools/http-form/request_body.cpp)
target_include_directories(murmo_http_form PUBLIC ${CMAKE_SOURCE_DIR}/tools)
target_link_libraries(murmo_http_form PUBLIC PkgConfig::DEV_SERVICE_HTTPLIB)
cmake_language(DEFER CALL target_link_libraries murmo_test_support PUBLIC murmo_http_form)

file(GLOB DEV_SERVICE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/dev-service/*.cpp)
list(REMOVE_ITEM DEV_SERVICE_SOURCES ${CMAKE_SOURCE_DIR}/tools/dev-service/main.cpp)
add_library(murmo_dev_service STATIC ${DEV_SERVICE_SOURCES})
target_include_directories(murmo_dev_service PUBLIC ${CMAKE_SOURCE_DIR}/tools/dev-service)
target_include_directories(murmo_dev_service SYSTEM PRIVATE ${DEV_SERVICE_PS_INCLUDES})
target_link_directories(murmo_dev_service PUBLIC ${POCKETSPHINX_LIBRARY_DIRS})
target_link_libraries(murmo_dev_service PUBLIC murmo_base murmo_http_form ${POCKETSPHINX_LIBRARIES} PkgConfig::MPG123 PkgConfig::DEV_SERVICE_HTTPLIB)

add_executable(murmo-dev-service ${CMAKE_SOURCE_DIR}/tools/dev-service/main.cpp)
target_link_libraries(murmo-dev-service PRIVATE murmo_dev_service)
target_compile_definitions(murmo-dev-service PRIVATE
  DEVSVC_MODEL_DIR="${POCKETSPHINX_MODELDIR}/en-us"
  DEVSVC_DEFAULT_ACCOUNTS="${CMAKE_SOURCE_DIR}/tools/dev-service/accounts.json")

# The tests start the built service; they find it through this path.
cmake_language(DEFER CALL target_compile_definitions murmo_test_support PUBLIC
  MURMO_DEV_SERVICE="$<TARGET_FILE:murmo-dev-service>")
cmake_language(DEFER CALL target_link_libraries murmo_tests PRIVATE murmo_dev_service)
cmake_language(DEFER CALL add_dependencies murmo_tests murmo-dev-service)
cmake_language(DEFER CALL add_dependencies murmo_desktop_tests murmo-dev-service)
