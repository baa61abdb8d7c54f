# The model manager's download tests once more under ThreadSanitizer (label
# "tsan"): downloads run on worker threads that report progress and end while
# callers read, cancel and restart them.
if(QUORILO_SANITIZE)
  set(_models_tsan_sources
    builtin_engines.cpp device_profile.cpp model_catalog.cpp model_descriptor.cpp model_recommender.cpp
    model_store.cpp offline_speech.cpp offline_speech_engine_choice.cpp speech_platform.cpp
    # what the engine interface and its JSON helpers bring along
    audio_loader.cpp engine_info.cpp ffmpeg_error.cpp json_util.cpp private_temp.cpp stt_error.cpp stt_language.cpp
    stt_options.cpp text_util.cpp transcript.cpp transcription_engine.cpp speaker_assigner.cpp
    # the built-in engines that the engine choice constructs
    engines/apple_speech_engine.cpp engines/apple_analyzer_engine.cpp engines/blank_text.cpp
    engines/pocketsphinx_platform.cpp engines/pocketsphinx_recognizer.cpp engines/segment_builder.cpp
    engines/speech_analyzer_platform.cpp)
  list(TRANSFORM _models_tsan_sources PREPEND ${PROJECT_SOURCE_DIR}/stt/)
  add_executable(tests_models_tsan ${_models_tsan_sources}
    ${PROJECT_SOURCE_DIR}/tests/support/test_env.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_offline_speech.cpp)
  target_include_directories(tests_models_tsan PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(tests_models_tsan PRIVATE ${QUORILO_WARNINGS} -fsanitize=thread -O1 -g)
  target_link_options(tests_models_tsan PRIVATE -fsanitize=thread)
  target_link_libraries(tests_models_tsan PRIVATE nlohmann_json::nlohmann_json ICU::uc ICU::i18n PkgConfig::FFMPEG
    quorilo_pocketsphinx GTest::gtest_main Threads::Threads)
  gtest_discover_tests(tests_models_tsan TEST_PREFIX "tsan." DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS tsan ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1")
endif()
