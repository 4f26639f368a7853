# Imported targets for the dependencies: Debian packages through pkg-config, and the three pinned
# builds that scripts/setup-deps.sh leaves in the cache.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)

# The checkout's pin (scripts/setup-deps.sh) names the cache folder. A build folder records the
# folder it was configured with and keeps using it: configuring it again against another pin is an
# error, never a switch to other libraries.
file(STRINGS ${CMAKE_SOURCE_DIR}/scripts/setup-deps.sh _pin_line REGEX "^PIN=" LIMIT_COUNT 1)
string(REGEX REPLACE "^PIN=" "" ORVO_DEPS_WANTED_PIN "${_pin_line}")
if(NOT ORVO_DEPS_WANTED_PIN)
  message(FATAL_ERROR "scripts/setup-deps.sh names no PIN=")
endif()
if(NOT ORVO_DEPS_DIR)
  if(DEFINED ENV{ORVO_DEPS_CACHE})
    set(_cache $ENV{ORVO_DEPS_CACHE})
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(_cache $ENV{XDG_CACHE_HOME}/orvo-deps)
  else()
    set(_cache $ENV{HOME}/.cache/orvo-deps)
  endif()
  set(ORVO_DEPS_DIR ${_cache}/${ORVO_DEPS_WANTED_PIN})
endif()
include(${CMAKE_CURRENT_LIST_DIR}/DepsPin.cmake)
orvo_check_deps_pin("${ORVO_DEPS_DIR}" "${ORVO_DEPS_WANTED_PIN}" "${ORVO_DEPS_PIN}" "${CMAKE_BINARY_DIR}")
set(ORVO_DEPS_DIR ${ORVO_DEPS_DIR} CACHE PATH "Cache folder of the pinned dependency builds" FORCE)
set(ORVO_DEPS_PIN ${ORVO_DEPS_WANTED_PIN} CACHE INTERNAL "Dependency pin this build folder was configured with")
message(STATUS "Pinned dependencies: ${ORVO_DEPS_DIR} (${ORVO_DEPS_PIN})")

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
