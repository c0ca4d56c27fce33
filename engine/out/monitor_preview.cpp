/*
 * Shows a source in a window of its own. StartObject connects the feed to the source's output, and
 * the feed passes pictures and sound to this object's preview; the frame statistics come from the
 * feed's counters.
 */
#include "engine/out/monitor_preview.h"

#include <utility>

#include "engine/out/output_feed.h"

namespace ravelin::engine {

MonitorPreview::MonitorPreview(EngineCore& engine)
    : MediaObject(engine, QStringLiteral("preview")), feed_(std::make_unique<OutputFeed>(2)) {}

MonitorPreview::~MonitorPreview() {
    // The feed's callbacks use this object, so they must end before its members and base are
    // destroyed.
    feed_->stop();
}

void MonitorPreview::StartObject(MediaObject* source) {
    if (!source || !source->output())
        throw EngineError(QStringLiteral("%1: nothing to show").arg(identity()));
    OutputFeed::Consumer consumer;
    consumer.video = [this](const VideoFramePtr& frame, double) {
        // This window's own thread: below the recorders, and silent while one is late.
        thread_local bool lowered = false;
        // std::exchange returns the old flag, so a thread lowers itself on its first picture only.
        if (!std::exchange(lowered, true)) LoadShedding::lowerThisThread();
        if (engine().loadShedding().admitPreviewFrame()) preview()->deliver(frame);
    };
    // Sound skips the load check that can hold back pictures.
    consumer.audio = [this](const AudioBlockPtr& block) { preview()->deliverAudio(block); };
    feed_->start(source->output(), std::move(consumer));
    setState(StateRunning);
}

void MonitorPreview::CloseObject() {
    feed_->stop();
    setState(StateClosed);
}

QString MonitorPreview::GetProperty(const QString& name) const {
    if (name == QLatin1String("stat::frames")) return QString::number(feed_->delivered());
    if (name == QLatin1String("stat::dropped")) return QString::number(feed_->dropped());
    return MediaObject::GetProperty(name);
}

} // namespace ravelin::engine
