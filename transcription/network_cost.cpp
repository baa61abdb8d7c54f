/*
 * Reads the metered flag from Qt's process-wide network information, which the constructor loads
 * unless an instance already exists.
 */
#include "transcription/network_cost.h"

#include <QNetworkInformation>

namespace quorilo::transcription {

SystemNetworkCost::SystemNetworkCost() {
    if (!QNetworkInformation::instance())
        QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Metered);
}

bool SystemNetworkCost::isExpensive() const {
    auto* info = QNetworkInformation::instance();
    // An instance loaded elsewhere may lack the metered feature, hence the supports() check.
    return info && info->supports(QNetworkInformation::Feature::Metered) && info->isMetered();
}

}  // namespace quorilo::transcription
