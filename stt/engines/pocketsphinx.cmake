# The on-device recogniser runs on PocketSphinx (Debian: libpocketsphinx-dev,
# pocketsphinx-en-us); its model folder is taken from the package.
pkg_check_modules(POCKETSPHINX REQUIRED pocketsphinx sphinxbase)
pkg_get_variable(QUORILO_POCKETSPHINX_MODELDIR pocketsphinx modeldir)
if(NOT QUORILO_POCKETSPHINX_MODELDIR)
  set(QUORILO_POCKETSPHINX_MODELDIR /usr/share/pocketsphinx/model)
endif()
# Debian's sphinxbase.pc names an include folder that the package does not ship;
# keep only the folders that exist.
set(_quorilo_ps_includes)
foreach(dir IN LISTS POCKETSPHINX_INCLUDE_DIRS)
  if(EXISTS ${dir})
    list(APPEND _quorilo_ps_includes ${dir})
  endif()
endforeach()
# One interface target carries it all, so test builds that compile the engine
# sources themselves (the ThreadSanitizer ones) get the same settings.
add_library(quorilo_pocketsphinx INTERFACE)
target_include_directories(quorilo_pocketsphinx SYSTEM INTERFACE ${_quorilo_ps_includes})
target_link_libraries(quorilo_pocketsphinx INTERFACE ${POCKETSPHINX_LINK_LIBRARIES})
target_compile_definitions(quorilo_pocketsphinx INTERFACE
  QUORILO_POCKETSPHINX_MODELDIR="${QUORILO_POCKETSPHINX_MODELDIR}")
target_link_libraries(quorilo_stt PUBLIC quorilo_pocketsphinx)
