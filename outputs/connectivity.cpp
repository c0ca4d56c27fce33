/*
 * Loads a reachability backend when there is none yet, then reads the system's current network
 * state from it.
 */
#include "outputs/connectivity.h"

#include <QNetworkInformation>

namespace ravelin {

bool HasInternetConnection() {
    if (!QNetworkInformation::instance())
        QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
    const QNetworkInformation* info = QNetworkInformation::instance();
    if (!info) return true; // no backend: the state is unknown
    // Local, site and unknown reachability pass too.
    return info->reachability() != QNetworkInformation::Reachability::Disconnected;
}

} // namespace ravelin
