# Every external library the program calls, found once here.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(fmt REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
find_package(nlohmann_json 3 REQUIRED)  # benchmark comparison only

find_package(llama CONFIG REQUIRED)   # brings ggml
# The llama package exports no mtmd target.
find_library(AVNO_MTMD_LIBRARY mtmd REQUIRED PATHS "${AVNO_DEPS_PREFIX}/lib" NO_DEFAULT_PATH)
add_library(avno_mtmd INTERFACE)
target_link_libraries(avno_mtmd INTERFACE "${AVNO_MTMD_LIBRARY}" llama)

set(AVNO_ORT_INCLUDE_DIR "${AVNO_DEPS_PREFIX}/include/onnxruntime")
if(NOT EXISTS "${AVNO_ORT_INCLUDE_DIR}/onnxruntime_c_api.h")
  message(FATAL_ERROR "ONNX Runtime headers missing in ${AVNO_ORT_INCLUDE_DIR}: run scripts/setup")
endif()
add_library(avno_onnxruntime_headers INTERFACE)
target_include_directories(avno_onnxruntime_headers SYSTEM INTERFACE "${AVNO_ORT_INCLUDE_DIR}")

# The resource folder beside the program holds what it loads at run time: the CPU variants of
# ggml, linked from the dependency cache, and the ONNX Runtime library, copied (the program
# loads the speech runtime only from a regular file of its own installation, never a link).
set(AVNO_RESOURCE_DIR "${PROJECT_BINARY_DIR}/resources")
file(MAKE_DIRECTORY "${AVNO_RESOURCE_DIR}/ggml")
# Links to variants an earlier set-up built are dropped first: the program loads every one here.
file(GLOB _avno_old_variant_links "${AVNO_RESOURCE_DIR}/ggml/libggml-cpu-*.so")
if(_avno_old_variant_links)
  file(REMOVE ${_avno_old_variant_links})
endif()
file(GLOB _avno_ggml_variants "${AVNO_DEPS_PREFIX}/bin/libggml-cpu-*.so")
foreach(_variant IN LISTS _avno_ggml_variants)
  get_filename_component(_name "${_variant}" NAME)
  file(CREATE_LINK "${_variant}" "${AVNO_RESOURCE_DIR}/ggml/${_name}" SYMBOLIC)
endforeach()
file(REAL_PATH "${AVNO_DEPS_PREFIX}/lib/libonnxruntime.so.1" _avno_ort_library)
set(AVNO_SPEECH_RUNTIME "${AVNO_RESOURCE_DIR}/onnxruntime/x64/libonnxruntime.so.1")
# Removed first so that an older link there is replaced rather than written through.
add_custom_command(OUTPUT "${AVNO_SPEECH_RUNTIME}"
  COMMAND ${CMAKE_COMMAND} -E rm -f "${AVNO_SPEECH_RUNTIME}"
  COMMAND ${CMAKE_COMMAND} -E copy "${_avno_ort_library}" "${AVNO_SPEECH_RUNTIME}"
  DEPENDS "${_avno_ort_library}" VERBATIM)
add_custom_target(avno_speech_runtime ALL DEPENDS "${AVNO_SPEECH_RUNTIME}")

# The chat database.
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
# Downloads: HTTP(S) transfers and SHA-256.
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(LIBCRYPTO REQUIRED IMPORTED_TARGET libcrypto)
pkg_check_modules(LIBSSL REQUIRED IMPORTED_TARGET libssl)
# Unpacking the speech model's .tar.gz archive.
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
# Knowledge-pack metadata blocks.
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
# Decoding picked pictures and encoding attachment JPEGs.
pkg_check_modules(LIBPNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(LIBJPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(LIBWEBP REQUIRED IMPORTED_TARGET libwebp)
pkg_check_modules(LIBWEBPDEMUX REQUIRED IMPORTED_TARGET libwebpdemux)
pkg_check_modules(LIBWEBPMUX REQUIRED IMPORTED_TARGET libwebpmux)
pkg_check_modules(LIBGIF REQUIRED IMPORTED_TARGET libgif)
pkg_check_modules(LIBJXL REQUIRED IMPORTED_TARGET libjxl)
pkg_check_modules(LIBJXL_THREADS REQUIRED IMPORTED_TARGET libjxl_threads)
pkg_check_modules(OPENEXR REQUIRED IMPORTED_TARGET OpenEXR)
pkg_check_modules(LIBTIFF REQUIRED IMPORTED_TARGET libtiff-4)
pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET lcms2)
pkg_check_modules(LIBEXIF REQUIRED IMPORTED_TARGET libexif)
# AV1 pictures of AVIF files.
pkg_check_modules(DAV1D REQUIRED IMPORTED_TARGET dav1d)
find_package(ZLIB REQUIRED)
# Unicode properties, case folding and regular expressions (event names, lookup, dictated text).
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
# The compiled-in front end (Brotli) and the window: GTK 3 with WebKitGTK 4.1.
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
# Folders' access lists, read to tell who else can write the way to the private folders.
pkg_check_modules(ACL REQUIRED IMPORTED_TARGET libacl)
# Resampling captured audio to 16 kHz.
pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET soxr)
# Dates and times in the user's local zone, over the system's zone database (USE_OS_TZDB).
find_package(date CONFIG REQUIRED)
