# The Debian packages the program links (scripts/install-deps.sh installs them).
# A library is linked once it is present; the modules that use it add the
# check that fails loudly when it is not.
pkg_check_modules(JANSSON IMPORTED_TARGET jansson)
if(JANSSON_FOUND)
  target_link_libraries(vorn_deps INTERFACE PkgConfig::JANSSON)
endif()

find_library(JSONPARSER_LIB NAMES jsonparser)
if(JSONPARSER_LIB)
  target_link_libraries(vorn_deps INTERFACE ${JSONPARSER_LIB})
endif()

# libcurl is not among them: the curl client loads it with its first transfer
# (net/HTTPClient.cpp), so a start does not map it and its thirty libraries.
foreach(lib mbedtls mbedx509 mbedcrypto tomcrypt tommath mxml qrcodegen uuid bsd)
  string(TOUPPER ${lib} up)
  find_library(${up}_LIB NAMES ${lib})
  if(${up}_LIB)
    target_link_libraries(vorn_deps INTERFACE ${${up}_LIB})
  endif()
endforeach()
