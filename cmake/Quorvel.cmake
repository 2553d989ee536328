# Build helpers shared by every folder.

set(QUORVEL_WARNINGS -Wall -Wextra -Wno-unused-parameter)

if(QUORVEL_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(QUORVEL_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT QUORVEL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QUORVEL_SANITIZE must be empty, address or thread")
endif()

include(GoogleTest)

# quorvel_add_library(<target> [SOURCES …] [LIBS …])
# A static library of one folder: every .cpp below the folder that is not a
# test (*_test.cpp) unless SOURCES is given.
function(quorvel_add_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB_RECURSE ARG_SOURCES CONFIGURE_DEPENDS
      ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
    list(FILTER ARG_SOURCES EXCLUDE REGEX "_test\\.cpp$|/testdata/|/fixtures/")
  endif()
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${QUORVEL_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_LIBS})
endfunction()

# quorvel_add_test(<target> SOURCES … [LIBS …] [LABELS …])
# One GoogleTest executable; every test case becomes a ctest test that runs
# with its own temporary HOME and XDG_* folders. Label "threads" marks tests
# that the ThreadSanitizer tree runs.
function(quorvel_add_test target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB_RECURSE ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_compile_options(${target} PRIVATE ${QUORVEL_WARNINGS})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR
    ${PROJECT_SOURCE_DIR}/scripts/with-temp-home.sh)
  gtest_discover_tests(${target}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
  # Labels are set by a script that runs after the discovered tests are
  # included: a list value does not survive gtest_discover_tests' PROPERTIES
  # (its semicolons split "unit;threads" into two arguments).
  set(labels unit ${ARG_LABELS})
  set(label_script ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
  file(WRITE ${label_script}
    "if(${target}_TESTS)\n"
    "  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${labels}\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_script})
endfunction()

# quorvel_add_bench(<target> SOURCES … [LIBS …]): built, never run by ctest.
function(quorvel_add_bench target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT benchmark_FOUND)
    return()
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
