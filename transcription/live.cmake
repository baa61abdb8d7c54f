# The live transcript hands adopted transcripts to the study cards' hook.
target_link_libraries(quorilo_transcription PUBLIC quorilo_study)
