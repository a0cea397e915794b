# The pages: `npm ci && npm run build` in ui/ fills ui/dist, and tools/embed-assets
# turns it into a generated source of murmo_app. Without ui/package.json a
# small placeholder page is embedded so that the program still builds and runs.

# A build tool: quick even in sanitizer builds (maximum Brotli quality is slow).
murmo_build_tool(embed-assets
  SOURCES ${CMAKE_SOURCE_DIR}/tools/embed-assets/main.cpp ${CMAKE_SOURCE_DIR}/src/app/asset_table.cpp
  INCLUDES ${CMAKE_SOURCE_DIR}/src
  LIBS PkgConfig::BROTLI OpenSSL::Crypto
  OPTIONS -O2)

set(MURMO_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(_murmo_assets_cpp ${MURMO_GENERATED_DIR}/app/page_assets_data.cpp)

if(EXISTS ${MURMO_UI_DIR}/package.json)
  find_program(MURMO_NPM npm REQUIRED)
  set(_murmo_npm_stamp ${CMAKE_BINARY_DIR}/ui-npm-ci.stamp)
  set(_murmo_ui_stamp ${CMAKE_BINARY_DIR}/ui-build.stamp)
  set(_murmo_npm_inputs ${MURMO_UI_DIR}/package.json)
  if(EXISTS ${MURMO_UI_DIR}/package-lock.json)
    list(APPEND _murmo_npm_inputs ${MURMO_UI_DIR}/package-lock.json)
  endif()
  # npm ci only when the package list changes; it empties node_modules first.
  add_custom_command(OUTPUT ${_murmo_npm_stamp}
    COMMAND ${MURMO_NPM} ci --no-audit --no-fund
    COMMAND ${CMAKE_COMMAND} -E touch ${_murmo_npm_stamp}
    WORKING_DIRECTORY ${MURMO_UI_DIR}
    DEPENDS ${_murmo_npm_inputs}
    COMMENT "Installing the page build's packages (npm ci)"
    USES_TERMINAL VERBATIM)
  file(GLOB_RECURSE _murmo_ui_sources CONFIGURE_DEPENDS
    ${MURMO_UI_DIR}/src/* ${MURMO_UI_DIR}/public/*)
  file(GLOB _murmo_ui_top CONFIGURE_DEPENDS
    ${MURMO_UI_DIR}/*.html ${MURMO_UI_DIR}/vite.config.* ${MURMO_UI_DIR}/tsconfig*.json)
  # The pages take the service origins from the environment; a change of the
  # build settings rewrites this file and so rebuilds them.
  set(_murmo_ui_settings ${CMAKE_BINARY_DIR}/ui-build-settings.txt)
  file(CONFIGURE OUTPUT ${_murmo_ui_settings}
    CONTENT "${MURMO_SERVICE_ORIGIN}\n${MURMO_WEB_APP_ORIGIN}\n")
  # The build replaces ui/dist; the stamp makes it run only after a change.
  add_custom_command(OUTPUT ${_murmo_ui_stamp}
    COMMAND ${CMAKE_COMMAND} -E env MURMO_SERVICE_ORIGIN=${MURMO_SERVICE_ORIGIN}
            MURMO_WEB_APP_ORIGIN=${MURMO_WEB_APP_ORIGIN} ${MURMO_NPM} run build
    COMMAND ${CMAKE_COMMAND} -E touch ${_murmo_ui_stamp}
    WORKING_DIRECTORY ${MURMO_UI_DIR}
    DEPENDS ${_murmo_npm_stamp} ${_murmo_ui_sources} ${_murmo_ui_top} ${_murmo_ui_settings}
    COMMENT "Building the pages (npm run build)"
    USES_TERMINAL VERBATIM)
  set(MURMO_PAGE_ASSETS_DIR ${MURMO_UI_DIR}/dist)
  set(_murmo_assets_inputs ${_murmo_ui_stamp})
else()
  set(MURMO_PAGE_ASSETS_DIR ${CMAKE_SOURCE_DIR}/tools/embed-assets/placeholder)
  file(GLOB_RECURSE _murmo_assets_inputs CONFIGURE_DEPENDS ${MURMO_PAGE_ASSETS_DIR}/*)
endif()

murmo_layer_generated_source(murmo_page_assets app ${_murmo_assets_cpp}
  COMMAND embed-assets ${MURMO_PAGE_ASSETS_DIR} ${_murmo_assets_cpp}
  DEPENDS embed-assets ${_murmo_assets_inputs}
  COMMENT "Embedding the pages")

# Tests compare the served files with the folder they came from.
murmo_test_source_dir(app/page_assets_source.h MURMO_PAGE_ASSETS_DIR ${MURMO_PAGE_ASSETS_DIR})
