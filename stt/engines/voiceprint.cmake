# The diarizer's learned voice projection: installed with the program, found
# beside the executable in a build tree through the source tree's copy.
target_compile_definitions(quorilo_stt PRIVATE
  QUORILO_SOURCE_VOICEPRINT="${PROJECT_SOURCE_DIR}/resources/voiceprint")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/voiceprint DESTINATION share/quorilo)
