# Third-party packages. Protobuf is our own static PIC build (scripts/setup-deps.sh);
# the rest are Debian's shared libraries.
set(QUORVEL_DEPS "$ENV{HOME}/.cache/quorvel-deps" CACHE PATH "Cache of built dependencies")
if(DEFINED ENV{QUORVEL_DEPS})
  set(QUORVEL_DEPS "$ENV{QUORVEL_DEPS}" CACHE PATH "" FORCE)
endif()
# The ThreadSanitizer tree links a protobuf built with it (layouts differ).
if(QUORVEL_SANITIZE STREQUAL "thread")
  file(GLOB _quorvel_pb_prefixes "${QUORVEL_DEPS}/protobuf-*-tsan")
else()
  file(GLOB _quorvel_pb_prefixes "${QUORVEL_DEPS}/protobuf-*")
  list(FILTER _quorvel_pb_prefixes EXCLUDE REGEX "-tsan$")
endif()
list(PREPEND CMAKE_PREFIX_PATH ${_quorvel_pb_prefixes})

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(protobuf CONFIG REQUIRED NO_SYSTEM_ENVIRONMENT_PATH NO_CMAKE_SYSTEM_PATH)
find_program(QUORVEL_PROTOC protoc REQUIRED)
find_package(ZLIB REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark QUIET)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
pkg_check_modules(KISSFFT REQUIRED IMPORTED_TARGET kissfft-float)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
pkg_check_modules(LIBMD REQUIRED IMPORTED_TARGET libmd)
# The loudness reference of the probe tests and benchmarks only; never linked
# into a library or bundle.
pkg_check_modules(EBUR128 REQUIRED IMPORTED_TARGET libebur128)
