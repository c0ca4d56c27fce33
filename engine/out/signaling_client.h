#pragma once
// Our signalling client: one station's seat in a room of the signalling server.
//
// Speaks the JSON messages `ravelin-signal` relays ("join", "offer", "answer",
// "candidate"; "viewer", "viewer-left" back) over a WebSocket. It lives on a
// thread of its own with its own event loop, so neither the UI thread nor a media
// thread ever waits on the network. send*() may be called from any thread; the
// handlers run on the client's thread (`tick` once a second). A lost connection is reported through
// `on_error` and retried every few seconds until stop().

#include <QJsonObject>
#include <QString>
#include <functional>
#include <memory>

class QThread;

namespace ravelin::engine {

class SignalingClient {
public:
    struct Handlers {
        std::function<void(const QString& viewer_id)> viewer_joined;
        std::function<void(const QString& viewer_id)> viewer_left;
        std::function<void(const QString& viewer_id, const QString& sdp)> answer;
        std::function<void(const QString& viewer_id, int mline, const QString& candidate)> candidate;
        std::function<void(const QString& text)> error;
        std::function<void()> tick; // once a second, for checks of the owner's own
    };

    // Connects to ws://HOST:PORT/ws and joins `room` as the station `name`.
    SignalingClient(const QString& host, int port, const QString& room, const QString& name,
                    const QString& publish_key, Handlers handlers);
    ~SignalingClient();

    void sendOffer(const QString& viewer_id, const QString& sdp);
    void sendCandidate(const QString& viewer_id, int mline, const QString& candidate);
    // Tells the server a viewer is not served, with the reason its page shows.
    void sendRefusal(const QString& viewer_id, const QString& reason);
    void stop();
    // Runs `task` on the client's thread, where the handlers run (dropped after stop()).
    void post(std::function<void()> task);

    class Worker;

private:
    void post(const QJsonObject& message);
    QThread* thread_ = nullptr;
    Worker* worker_ = nullptr; // lives on thread_
};

} // namespace ravelin::engine
