#include "app/main_window/note_player.h"

#include "moc_note_player.cpp"
