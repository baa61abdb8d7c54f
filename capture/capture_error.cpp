/*
 * Maps each error kind to a localisation key, which doubles as what(); description() looks the
 * text up when called, so what() stays untranslated.
 */
#include "capture/capture_error.h"

#include "library/localization.h"

namespace quorilo::capture {

CaptureError::CaptureError(Kind kind) : std::runtime_error(key(kind)), kind_(kind) {}

const char* CaptureError::key(Kind kind) {
    switch (kind) {
        case Kind::noMicrophone: return "mac_err_no_mic";
        case Kind::micDenied: return "mic_permission_needed";
        case Kind::nothingRecorded: return "mac_err_nothing";
    }
    // Reached only by a value outside the enum.
    return "unknown_error";
}

std::string CaptureError::description() const { return library::L::raw(key()); }

}  // namespace quorilo::capture
