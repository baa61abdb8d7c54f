# Shared build rules for the project's own targets. Third-party code never goes
# through these functions, so it stays unsanitised and free of our warning flags.

# Records are made from their leading fields with optional ones left out, so
# missing initialisers are the norm, not a mistake.
set(QUORILO_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(QUORILO_WERROR)
  list(APPEND QUORILO_WARNINGS -Werror)
endif()
set(QUORILO_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
# The sanitised test build optimises lightly and keeps line tables only: that is
# all the sanitizers' reports need, and it halves the compile time of a build that
# a two-core machine has to make from nothing.
set(QUORILO_SANITIZED_CODEGEN -O1 -g1)

# Warnings, and in the sanitised build its code generation, for any of our targets.
function(quorilo_common_flags target)
  target_compile_options(${target} PRIVATE ${QUORILO_WARNINGS})
  if(QUORILO_SANITIZE)
    target_compile_options(${target} PRIVATE ${QUORILO_SANITIZED_CODEGEN})
    target_link_options(${target} PUBLIC ${QUORILO_SANITIZER_FLAGS})
  endif()
endfunction()

# Warnings for a test or benchmark program's own sources. In the sanitised build
# they link the sanitizers' runtime, so every allocation is still checked and the
# project's libraries stay fully instrumented, but the test code itself is not:
# instrumenting GoogleTest's macro expansions doubled the tests' compile time,
# and the faults the sanitizers are here to find live in the libraries.
function(quorilo_driver_flags target)
  quorilo_common_flags(${target})
  # gcc 12 at -O2 and up takes plain string assignments and concatenations
  # (`s = "n"`, `"r" + std::to_string(i)`) for overlapping copies (its bug
  # 105329). The program's own sources are written around it; test and
  # benchmark code, full of such lines, does without that one warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
endfunction()

# Warnings and (in the test build) sanitizers for one of our targets.
function(quorilo_target_flags target)
  quorilo_common_flags(${target})
  if(QUORILO_SANITIZE)
    target_compile_options(${target} PRIVATE ${QUORILO_SANITIZER_FLAGS})
  endif()
endfunction()

# A subsystem library: every .cpp below the calling folder (except tests), one
# static target, headers included as "subsystem/file.h" from the source root.
# Extra build pieces of the subsystem live in *.cmake files next to the sources
# and are included after the target exists, so each component owns its own file.
function(quorilo_subsystem target)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  quorilo_target_flags(${target})
endfunction()

macro(quorilo_include_parts)
  file(GLOB _quorilo_parts CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake ${CMAKE_CURRENT_SOURCE_DIR}/*/*.cmake)
  list(SORT _quorilo_parts)
  foreach(_part IN LISTS _quorilo_parts)
    include(${_part})
  endforeach()
endmacro()

# quorilo_run_serial(<file stem> <test names...>): the named tests, discovered
# from a GoogleTest executable when ctest reads the tests, run alone (no other
# test beside them). The properties go into <file stem>.cmake in the build
# folder, which ctest includes after the discovered tests.
function(quorilo_run_serial stem)
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${stem}.cmake)
  set(text "")
  foreach(test IN LISTS ARGN)
    string(APPEND text "set_tests_properties(${test} PROPERTIES RUN_SERIAL TRUE)\n")
  endforeach()
  file(WRITE ${file} "${text}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# quorilo_tsan_variant(<target>): defines <target>_tsan, the same static library
# built from the same sources with ThreadSanitizer instead of the test build's
# sanitizers, linking the ThreadSanitizer variants of the project libraries it
# links. For the "tsan" tests, which cannot mix with AddressSanitizer objects.
function(quorilo_tsan_variant target)
  set(variant ${target}_tsan)
  if(TARGET ${variant})
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  add_library(${variant} STATIC ${sources})
  foreach(property INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES
                   COMPILE_DEFINITIONS INTERFACE_COMPILE_DEFINITIONS AUTOMOC)
    get_target_property(value ${target} ${property})
    if(value)
      set_property(TARGET ${variant} PROPERTY ${property} "${value}")
    endif()
  endforeach()
  foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(links ${target} ${property})
    if(NOT links)
      continue()
    endif()
    set(mapped)
    foreach(link IN LISTS links)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" name "${link}")
      if(TARGET ${name} AND name MATCHES "^quorilo_")
        get_target_property(type ${name} TYPE)
        if(type STREQUAL "STATIC_LIBRARY")
          quorilo_tsan_variant(${name})
          string(REPLACE "${name}" "${name}_tsan" link "${link}")
        endif()
      endif()
      list(APPEND mapped "${link}")
    endforeach()
    set_property(TARGET ${variant} PROPERTY ${property} "${mapped}")
  endforeach()
  target_compile_options(${variant} PRIVATE ${QUORILO_WARNINGS} -fsanitize=thread ${QUORILO_SANITIZED_CODEGEN})
  target_link_options(${variant} INTERFACE -fsanitize=thread)
endfunction()
