# The packages, lowest layer first: each may use only the packages it names after DEPS,
# all declared above it. A new package is one declaration here, in its place.
tavik_package(NAME core SOURCES ${CMAKE_BINARY_DIR}/generated/version.cpp
  LIBS OpenSSL::Crypto ICU::uc nlohmann_json::nlohmann_json Threads::Threads simdjson::simdjson)
tavik_package(NAME platform DEPS core LIBS PkgConfig::LIBSECRET)
tavik_package(NAME vault DEPS core SOURCES ${templates_embed})
tavik_package(NAME fileio DEPS core vault LIBS PkgConfig::RE2)
tavik_package(NAME settings DEPS core vault fileio)
tavik_package(NAME space DEPS core)
tavik_package(NAME watcher DEPS core platform vault)
tavik_package(NAME index DEPS core vault fileio SOURCES ${TAVIK_HTML_ENTITIES})
tavik_package(NAME assets DEPS core vault fileio)
tavik_package(NAME zip DEPS core LIBS PkgConfig::LIBARCHIVE)
# The cloud service's own package (the tavik-cloud executable): on core only.
tavik_package(NAME cloudsvc DEPS core
  LIBS PkgConfig::SQLITE3 PkgConfig::SODIUM PkgConfig::HTTPLIB Boost::headers OpenSSL::SSL OpenSSL::Crypto
  Threads::Threads)
target_compile_definitions(tavik_cloudsvc PUBLIC BOOST_BEAST_USE_STD_STRING_VIEW)
tavik_package(NAME pack DEPS core vault fileio assets zip)
tavik_package(NAME skin DEPS core vault fileio zip LIBS PkgConfig::RE2)
tavik_package(NAME ai DEPS core platform vault fileio index LIBS PkgConfig::CURL)
# The meeting relay speaks WebSocket through Boost.Beast (meeting_ws.cpp only).
tavik_package(NAME cloud DEPS core vault fileio LIBS PkgConfig::CURL ZLIB::ZLIB PkgConfig::LIBARCHIVE
  Boost::headers OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/cloud/server_url.cpp PROPERTIES
  COMPILE_DEFINITIONS "TAVIK_CLOUD_URL=\"${TAVIK_CLOUD_URL}\"")
tavik_package(NAME mcp DEPS core vault fileio index)
# The desktop window (host/desktop/) is linked into the executable only.
tavik_package(NAME host DEPS core DIRS http LIBS PkgConfig::HTTPLIB)
tavik_package(NAME app
  DEPS core platform vault fileio settings space watcher index assets pack skin ai cloud mcp host)
tavik_check_layers()
