# Imported targets for the dependencies: Debian packages through pkg-config, and the three pinned
# builds that scripts/setup-deps.sh leaves in the cache.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)

if(NOT ORVO_DEPS_DIR)
  if(DEFINED ENV{ORVO_DEPS_CACHE})
    set(_cache $ENV{ORVO_DEPS_CACHE})
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(_cache $ENV{XDG_CACHE_HOME}/orvo-deps)
  else()
    set(_cache $ENV{HOME}/.cache/orvo-deps)
  endif()
  if(EXISTS ${_cache}/current)
    file(STRINGS ${_cache}/current ORVO_DEPS_DIR LIMIT_COUNT 1)
  endif()
endif()
if(NOT ORVO_DEPS_DIR OR NOT EXISTS ${ORVO_DEPS_DIR}/sqlcipher/lib/libsqlcipher.a)
  message(FATAL_ERROR "Pinned dependencies not found: run scripts/setup-deps.sh first")
endif()
set(ORVO_DEPS_DIR ${ORVO_DEPS_DIR} CACHE PATH "Cache folder of the pinned dependency builds" FORCE)
message(STATUS "Pinned dependencies: ${ORVO_DEPS_DIR}")

add_library(orvo::sqlcipher STATIC IMPORTED GLOBAL)
set_target_properties(orvo::sqlcipher PROPERTIES
  IMPORTED_LOCATION ${ORVO_DEPS_DIR}/sqlcipher/lib/libsqlcipher.a
  INTERFACE_INCLUDE_DIRECTORIES ${ORVO_DEPS_DIR}/sqlcipher/include
  INTERFACE_COMPILE_DEFINITIONS "SQLITE_HAS_CODEC"
  INTERFACE_LINK_LIBRARIES "OpenSSL::Crypto;Threads::Threads;${CMAKE_DL_LIBS};m"
  # Keeps our SQLCipher symbols private so WebKitGTK's own libsqlite3 does not bind to them.
  INTERFACE_LINK_OPTIONS "-Wl,--exclude-libs,libsqlcipher.a")

add_library(orvo::onnxruntime SHARED IMPORTED GLOBAL)
set_target_properties(orvo::onnxruntime PROPERTIES
  IMPORTED_LOCATION ${ORVO_DEPS_DIR}/onnxruntime/lib/libonnxruntime.so.1
  IMPORTED_SONAME libonnxruntime.so.1
  INTERFACE_INCLUDE_DIRECTORIES ${ORVO_DEPS_DIR}/onnxruntime/include)

set(_wl ${ORVO_DEPS_DIR}/whisper/lib)
add_library(orvo::whisper INTERFACE IMPORTED GLOBAL)
set_target_properties(orvo::whisper PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${ORVO_DEPS_DIR}/whisper/include
  INTERFACE_LINK_LIBRARIES "${_wl}/libwhisper.a;${_wl}/libggml.a;${_wl}/libggml-cpu.a;${_wl}/libggml-base.a;Threads::Threads;m")

pkg_check_modules(ORVO_PKG REQUIRED IMPORTED_TARGET
  spdlog fmt icu-uc icu-i18n libsecret-1 x11 xext xi xtst xcomposite xrandr xscrnsaver
  libwebp libpng libjpeg tesseract lept gtk+-3.0 webkit2gtk-4.1 ayatana-appindicator3-0.1 libnotify
  libpulse libpulse-simple libarchive oniguruma libavformat libavcodec libswresample libavutil sndfile)
# Narrow sets for the lower layers, so they do not carry every system library.
pkg_check_modules(ORVO_SPDLOG REQUIRED IMPORTED_TARGET spdlog fmt)
pkg_check_modules(ORVO_ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(ORVO_X11 REQUIRED IMPORTED_TARGET x11 xext xi xtst xcomposite xrandr xscrnsaver)
pkg_check_modules(ORVO_SECRET REQUIRED IMPORTED_TARGET libsecret-1)
# The desktop shell: windows and web views, tray, notifications, global shortcuts.
pkg_check_modules(ORVO_SHELL REQUIRED IMPORTED_TARGET
  gtk+-3.0 webkit2gtk-4.1 ayatana-appindicator3-0.1 libnotify xcb)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

add_library(orvo_deps INTERFACE)
add_library(orvo::deps ALIAS orvo_deps)
target_link_libraries(orvo_deps INTERFACE
  orvo::sqlcipher orvo::onnxruntime orvo::whisper PkgConfig::ORVO_PKG PkgConfig::HTTPLIB
  OpenSSL::SSL OpenSSL::Crypto CURL::libcurl Threads::Threads)
