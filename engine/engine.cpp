/*
 * Builds the engine's objects and checks at start-up that GStreamer can run them. Each factory
 * method constructs its object with a reference to this engine and passes the raw pointer to
 * adopt(), whose shared pointer goes back to the caller. The framework check is static, so it can
 * run before an Engine exists.
 */
#include "engine/engine.h"

#include <gst/gst.h>

#include "engine/capture/live_input.h"
#include "engine/capture/test_pattern.h"
#include "engine/mix/mixer_object.h"
#include "engine/out/clip_exporter.h"
#include "engine/out/monitor_preview.h"
#include "engine/out/renderer_object.h"
#include "engine/play/file_object.h"
#include "engine/play/playlist_object.h"
#include "engine/play/split_player.h"
#include "engine/record/writer_object.h"

namespace ravelin::engine {

Engine::Engine(QObject* parent) : EngineCore(std::make_shared<GeneratedDevices>(), parent) {}

// checkFramework() looks up these names and reports missing ones in this order. An element newly
// used in a pipeline belongs here too, or its absence shows only when that pipeline is built.
QStringList Engine::requiredElements() {
    return {QStringLiteral("appsrc"),       QStringLiteral("appsink"),      QStringLiteral("videoconvert"),
            QStringLiteral("videoscale"),   QStringLiteral("videorate"),    QStringLiteral("videotestsrc"),
            QStringLiteral("audiotestsrc"), QStringLiteral("audioconvert"), QStringLiteral("audioresample"),
            QStringLiteral("volume"),       QStringLiteral("uridecodebin"), QStringLiteral("matroskademux"),
            QStringLiteral("jpegdec"),      QStringLiteral("jpegenc"),      QStringLiteral("queue")};
}

bool Engine::checkFramework(QString* reason) {
    GError* error = nullptr;
    // Must come before the factory lookups below, which need GStreamer's registry loaded.
    if (!gst_init_check(nullptr, nullptr, &error)) {
        // The message is copied into the QString before the error is freed; a failure without an
        // error object gets the fixed text.
        if (reason) *reason = QString::fromUtf8(error ? error->message : "GStreamer did not initialise");
        if (error) g_error_free(error);
        return false;
    }
    QStringList missing;
    // The loop goes on after a miss, so one run names them all: without volume and jpegenc the
    // reason ends in "volume, jpegenc".
    for (const auto& name : requiredElements()) {
        GstElementFactory* factory = gst_element_factory_find(name.toUtf8().constData());
        if (!factory)
            missing << name;
        else
            gst_object_unref(factory);
    }
    if (!missing.isEmpty()) {
        if (reason) *reason = QStringLiteral("missing media elements: ") + missing.join(QStringLiteral(", "));
        return false;
    }
    return true;
}

std::shared_ptr<FileObject> Engine::createFileObject() {
    return adopt(new FileObject(*this));
}
std::shared_ptr<MixerObject> Engine::createMixer() {
    return adopt(new MixerObject(*this));
}
std::shared_ptr<PlaylistObject> Engine::createPlaylist() {
    return adopt(new PlaylistObject(*this));
}
std::shared_ptr<LiveInput> Engine::createLiveInput() {
    return adopt(new LiveInput(*this));
}
std::shared_ptr<RendererObject> Engine::createRenderer() {
    return adopt(new RendererObject(*this));
}
std::shared_ptr<MonitorPreview> Engine::createMonitorPreview() {
    return adopt(new MonitorPreview(*this));
}
std::shared_ptr<WriterObject> Engine::createWriter() {
    return adopt(new WriterObject(*this));
}
std::shared_ptr<ClipExporter> Engine::createClipExporter() {
    return adopt(new ClipExporter(*this));
}
std::shared_ptr<SplitPlayer> Engine::createSplitPlayer() {
    return adopt(new SplitPlayer(*this));
}

} // namespace ravelin::engine
