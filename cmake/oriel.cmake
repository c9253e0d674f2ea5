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

# oriel_module(NAME <target> DIR <dir> [DEPS ...])
# A library made of every .cpp in DIR (recursively); header-only while it has none.
function(oriel_module)
  cmake_parse_arguments(M "" "NAME;DIR" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${M_DIR}/*.cpp)
  if(srcs)
    add_library(${M_NAME} STATIC ${srcs})
    target_include_directories(${M_NAME} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${M_NAME} PUBLIC ${M_DEPS} PRIVATE oriel_warnings)
  else()
    add_library(${M_NAME} INTERFACE)
    target_include_directories(${M_NAME} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${M_NAME} INTERFACE ${M_DEPS})
  endif()
endfunction()

# oriel_test(NAME <exe> DIR <dir> [DEPS ...]): one test executable from every *_test.cpp in DIR.
function(oriel_test)
  cmake_parse_arguments(T "" "NAME;DIR" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${T_DIR}/*_test.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${T_NAME} ${srcs})
  target_link_libraries(${T_NAME} PRIVATE ${T_DEPS} GTest::gmock GTest::gtest_main oriel_warnings)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
  target_compile_definitions(${T_NAME} PRIVATE ORIEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()

# Fuzzing builds: clang's libFuzzer over the parsers of outside input. Only the parser sources are
# instrumented (clang 14 cannot instrument coroutine code), so parsers live in coroutine-free files.
if(ORIEL_BUILD_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "ORIEL_BUILD_FUZZ needs clang (CC=clang CXX=clang++)")
endif()
