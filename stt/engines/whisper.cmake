# whisper.cpp, built from the source tree that scripts/setup.d/whisper.sh unpacks
# into third_party/whisper.cpp. It is third-party code: no sanitizers, none of our
# warning flags, and always optimised, since the tests run real inference on it.
set(QUORILO_WHISPER_DIR "${PROJECT_SOURCE_DIR}/third_party/whisper.cpp" CACHE PATH
    "whisper.cpp source tree (fetched by scripts/setup.sh)")
if(NOT EXISTS "${QUORILO_WHISPER_DIR}/include/whisper.h" OR NOT EXISTS "${QUORILO_WHISPER_DIR}/CMakeLists.txt")
  message(FATAL_ERROR "The whisper.cpp sources are missing at ${QUORILO_WHISPER_DIR}. "
                      "Run scripts/setup.sh (it fetches and unpacks them) and configure again.")
endif()

# The subproject's option() calls must honour the values set here.
set(CMAKE_POLICY_DEFAULT_CMP0077 NEW)
set(BUILD_SHARED_LIBS OFF)
set(WHISPER_BUILD_TESTS OFF)
set(WHISPER_BUILD_EXAMPLES OFF)
set(WHISPER_BUILD_SERVER OFF)
set(WHISPER_ALL_WARNINGS OFF)
set(GGML_ALL_WARNINGS OFF)
set(WHISPER_CURL OFF)
set(WHISPER_SDL2 OFF)
set(GGML_BUILD_TESTS OFF)
set(GGML_BUILD_EXAMPLES OFF)
set(GGML_CCACHE OFF)
add_subdirectory("${QUORILO_WHISPER_DIR}" "${PROJECT_BINARY_DIR}/third_party/whisper.cpp" EXCLUDE_FROM_ALL SYSTEM)

set(_quorilo_whisper_targets whisper ggml ggml-base ggml-cpu)

# The command-line tool, only for the benchmark, which compares the engine against
# it on the same model and audio; bench/whisper.sh builds it on demand.
if(QUORILO_BENCH)
  set(_wex "${QUORILO_WHISPER_DIR}/examples")
  add_library(quorilo_whisper_common STATIC
    ${_wex}/common.cpp ${_wex}/common-ggml.cpp ${_wex}/common-whisper.cpp ${_wex}/grammar-parser.cpp)
  target_include_directories(quorilo_whisper_common PUBLIC ${_wex})
  target_link_libraries(quorilo_whisper_common PUBLIC whisper ${CMAKE_DL_LIBS})
  add_executable(whisper-cli ${_wex}/cli/cli.cpp)
  target_link_libraries(whisper-cli PRIVATE quorilo_whisper_common whisper Threads::Threads)
  set_target_properties(whisper-cli PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/bin")
  set_target_properties(quorilo_whisper_common whisper-cli PROPERTIES EXCLUDE_FROM_ALL TRUE)
  list(APPEND _quorilo_whisper_targets quorilo_whisper_common whisper-cli)
endif()

foreach(_t IN LISTS _quorilo_whisper_targets)
  if(TARGET ${_t})
    target_compile_options(${_t} PRIVATE -O3 -g0 -w)
  endif()
endforeach()

target_link_libraries(quorilo_stt PUBLIC whisper)

# Model downloads over https and their SHA-256 checks.
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
target_link_libraries(quorilo_stt PUBLIC CURL::libcurl OpenSSL::Crypto)
