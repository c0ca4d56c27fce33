/*
 * Refuses every attempt to create a WebRTC output: the constructor always throws an EngineError
 * that begins with the caller's name. No object comes into being, so the remaining methods are
 * empty bodies and zero counts.
 */
#include "engine/webrtc_output.h"

#include "engine/engine_error.h"

namespace ravelin::engine {

struct WebRtcOutput::Private {};

WebRtcOutput::WebRtcOutput(const QString& who, const WebRtcSettings&, const OutputPipelineSettings&,
                           std::function<void(const QString&)>) {
    throw EngineError(QStringLiteral("%1: the WebRTC output is not built yet").arg(who));
}
WebRtcOutput::~WebRtcOutput() = default;
void WebRtcOutput::pushVideo(const VideoFramePtr&, double) {}
void WebRtcOutput::pushAudio(const AudioBlockPtr&) {}
void WebRtcOutput::stop() {}
int WebRtcOutput::viewerCount() const {
    return 0;
}
uint64_t WebRtcOutput::pushed() const {
    return 0;
}
uint64_t WebRtcOutput::dropped() const {
    return 0;
}

} // namespace ravelin::engine
