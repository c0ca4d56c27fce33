#pragma once
// The media engine: the object factory on top of the engine's rooms.
//
// The console owns one Engine. It creates every engine object (players, the
// playlist, mixers, live inputs, writers, renderers) and hands each to the core's
// registry and house clock (EngineCore, engine/core/engine_core.h), which find
// objects by name for "mp://NAME" references and tick them at the program frame
// rate. Factory calls are made on the UI thread. The rooms below, in the order a
// frame passes through them:
//   core/     objects, properties and events, ports, frames, formats, the house clock
//   capture/  live inputs, network streams, test patterns, backgrounds, frame sync
//   codec/    JPEG coding
//   record/   writers, the Matroska writer, the frame index and its follower
//   play/     the file and split players, the playlist, recording and media readers
//   mix/      the program mixer
//   out/      renderers, output pipelines and feeds, WebRTC, the monitor window, export
// Each room includes only itself and the rooms listed before it; none includes this factory.

#include <QStringList>
#include <memory>

#include "engine/core/engine_core.h"

namespace ravelin::engine {

class FileObject;
class MixerObject;
class PlaylistObject;
class LiveInput;
class MonitorPreview;
class RendererObject;
class WriterObject;
class ClipExporter;
class SplitPlayer;

class Engine : public EngineCore {
    Q_OBJECT
public:
    explicit Engine(QObject* parent = nullptr);

    // Start-up check: GStreamer initialises and every element the engine needs exists.
    // Returns false with the reason (missing element names) otherwise.
    static bool checkFramework(QString* reason);
    static QStringList requiredElements();

    std::shared_ptr<FileObject> createFileObject();
    std::shared_ptr<MixerObject> createMixer();
    std::shared_ptr<PlaylistObject> createPlaylist();
    std::shared_ptr<LiveInput> createLiveInput();
    std::shared_ptr<RendererObject> createRenderer();
    std::shared_ptr<MonitorPreview> createMonitorPreview();
    std::shared_ptr<WriterObject> createWriter();
    std::shared_ptr<ClipExporter> createClipExporter();
    std::shared_ptr<SplitPlayer> createSplitPlayer();
};

} // namespace ravelin::engine
