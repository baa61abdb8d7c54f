// The seam's meta object and the key for its virtual table.
#include "app/recording_control.h"
