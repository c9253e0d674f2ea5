# Shared build settings for our own targets.
add_library(oriel_warnings INTERFACE)
target_compile_options(oriel_warnings INTERFACE -Wall -Wextra -Wpedantic
  $<$<BOOL:${ORIEL_WERROR}>:-Werror>)
# GCC 12 takes Asio's coroutine frame allocation for mismatched new/delete; why, and when this can go:
# src/common/workarounds.hpp.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(oriel_warnings INTERFACE -Wno-mismatched-new-delete)
endif()

if(ORIEL_SANITIZE)
  add_compile_options(-fsanitize=${ORIEL_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${ORIEL_SANITIZE})
  if(ORIEL_SANITIZE MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # Asio's fences are fine under TSan; GCC warns that TSan does not model them.
    add_compile_options(-Wno-tsan)
  endif()
endif()
# Our executables' copies of inline members (libstdc++'s shared_ptr among them) stay out of their dynamic symbol
# tables, so WebKit's JavaScript engine runs its own copies rather than ours, which UBSan's vptr check would
# fail on the engine's objects; why, and when this can go: src/common/workarounds.hpp.
if(ORIEL_BUILD_GUI)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fvisibility-inlines-hidden>)
endif()

# oriel_module(NAME <target> [SOURCES ...] [DEPS ...])
# A static library of the listed sources (paths relative to the calling folder), or a header-only
# library when none are listed. Sources are listed, never globbed, so a missing file fails the build.
function(oriel_module)
  cmake_parse_arguments(M "" "NAME" "SOURCES;DEPS" ${ARGN})
  if(M_SOURCES)
    add_library(${M_NAME} STATIC ${M_SOURCES})
    target_include_directories(${M_NAME} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${M_NAME} PUBLIC ${M_DEPS} PRIVATE oriel_warnings)
  else()
    add_library(${M_NAME} INTERFACE)
    target_include_directories(${M_NAME} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${M_NAME} INTERFACE ${M_DEPS})
  endif()
endfunction()

# oriel_test(NAME <exe> SOURCES ... [DEPS ...]): one test executable of the listed *_test.cpp files.
function(oriel_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_DEPS} GTest::gmock GTest::gtest_main oriel_warnings)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
  target_compile_definitions(${T_NAME} PRIVATE ORIEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()

# Fuzzing builds: clang's libFuzzer over the parsers of outside input. Only the parser sources are
# instrumented (clang 14 cannot compile inline coroutines with the instrumentation; why, and when this can go:
# src/common/workarounds.hpp), so parsers live in coroutine-free files; fuzz/coroutine_free.hpp makes the fuzz
# build fail when one stops being so.
if(ORIEL_BUILD_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "ORIEL_BUILD_FUZZ needs clang (CC=clang CXX=clang++)")
endif()
