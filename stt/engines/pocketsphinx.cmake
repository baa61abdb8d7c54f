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
target_include_directories(quorilo_stt SYSTEM PRIVATE ${_quorilo_ps_includes})
target_link_libraries(quorilo_stt PUBLIC ${POCKETSPHINX_LINK_LIBRARIES})
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/pocketsphinx_platform.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS QUORILO_POCKETSPHINX_MODELDIR="${QUORILO_POCKETSPHINX_MODELDIR}")
