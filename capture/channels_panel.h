#pragma once
// ChannelsPanel: the console's four recorder channels and the program monitor.
//
// Owns the channel flags (which channel is configured and opened, so records at
// Start) and the behaviour of the frames `Writer1` .. `Writer4`, the channel names
// beside the thumbnails and the program monitor `Preview1`: opening every
// configured channel at the first showing (InitFrames), reopening one after the
// set-up (RefreshFrame, which sets its flag and name again), and closing them. Each TWriter owns its own engine objects.
// Tells the operator once when a channel's source loses its signal or its
// recording fails (with the storage root's free space when the disk is full), and
// warns once when the storage root holds less than about ten minutes of the
// running recordings (StorageWatch).
// Runs on the UI thread; calls the engine through the channels' frames.

#include <QObject>
#include <functional>

#include "base/console_layout.h"

namespace ravelin::engine {
class Engine;
class MixerObject;
} // namespace ravelin::engine

namespace ravelin {

struct ConsoleSettings;
class StorageWatch;
class TWriter;

class ChannelsPanel : public QObject {
    Q_OBJECT
public:
    // `settings` is the console's settings value, read again after every set-up;
    // `replay_state` gives the replay player's polled state.
    ChannelsPanel(const ConsoleControls& controls, engine::Engine& engine, engine::MixerObject& program,
                  const ConsoleSettings& settings, std::function<int()> replay_state,
                  QObject* parent = nullptr);

    // At the first showing: the program monitor, then every configured channel.
    void InitFrames();
    // After the set-up saved or deleted channel "1" .. "4": reopen it from the
    // settings as they are now, with its flag and name (other numbers change nothing).
    void RefreshFrame(const QString& channel);
    // Closes every channel's source (console closing).
    void CloseObjects();
    // The live camera on the program output (1..4), or 0 when none is: its tile is marked.
    void showOnAir(int channel);

    TWriter* writerFrame(int channel) const; // Writer1 .. Writer4, nullptr otherwise
    // Channel `channel` (1..4) is configured and opened: it records at Start.
    bool active(int channel) const;
    int activeCount() const;
    // Channels whose writer is recording now.
    int recordingCount() const;
    StorageWatch& storageWatch() const { return *storage_watch_; }

private:
    void attach(TWriter* writer);
    void setUpChannel(int n, bool reopen);
    QStringList recordingFiles() const;
    void recordingFailed(const QString& channel, const QString& channel_name, const QString& reason,
                         bool out_of_space);

    const ConsoleControls& controls_;
    engine::Engine& engine_;
    engine::MixerObject& program_;
    const ConsoleSettings& settings_;
    std::function<int()> replay_state_;
    bool active_[4] = {false, false, false, false}; // ch1 .. ch4
    StorageWatch* storage_watch_ = nullptr;         // a child
};

} // namespace ravelin
