#pragma once
// Whether the station can reach a network for its WebRTC output.
//
// Asks the operating system's connected state as Qt reports it
// (QNetworkInformation's reachability): a LAN without Internet counts as
// connected, and so does an unknown state (no backend on this machine). Only a
// known "disconnected" answers false. UI thread.

#include <functional>

namespace ravelin {

// The check the outputs use; tests hand their own to OutputsPanel.
using ConnectivityCheck = std::function<bool()>;

bool HasInternetConnection();

} // namespace ravelin
