#pragma once
// A viewer of a room on our signalling server made of a second webrtcbin: answers
// a station's offer, decodes its pictures and reads the frame code of each one.
// ICE is kept to the loopback address. Signalling runs on the calling thread's
// event loop (tests wait with QTest::qWait, benchmarks spin processEvents).

#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace ravelin::testing {

class SignalClient;

class WebRtcViewer {
public:
    struct Picture {
        int code = -1;           // frame code, -1 when unreadable
        double arrival_ms = 0.0; // steady clock, when decoded
    };
    WebRtcViewer(quint16 server_port, const QString& room);
    ~WebRtcViewer();
    bool joined() const;
    std::vector<Picture> pictures() const;
    size_t count() const;
    // Leaves the room (closes the connection to the server) and stops decoding.
    void leave();
    // Goes silent without a word while its seat on the signalling server stays: as a
    // killed browser (its WebRTC side stopped, sockets closed) or, with `keep_sockets`,
    // as a frozen one (nothing sent, though its ICE agent still answers checks).
    void freeze(bool keep_sockets);

    struct Private;

private:
    std::shared_ptr<Private> d_;
};

} // namespace ravelin::testing
