#include "app/main_window/recording_controls.h"

#include "moc_recording_controls.cpp"
