# The tests' scripted HTTP(S) server is cpp-httplib (Debian ships it as a shared
# library built with OpenSSL). The support library is defined after the parts,
# so the link is deferred to the end of the top-level directory.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
cmake_language(DEFER CALL target_link_libraries murmo_test_support PUBLIC PkgConfig::HTTPLIB)
