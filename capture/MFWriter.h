#pragma once
// TWriter: one recorder channel of the console (one camera input).
//
// A frame of 308 x 184 at the console's design size: the channel's live monitor
// `panelPreview` on top and the status bar `PanelWriter` below it, holding the
// REC/STOP state `LblStatus`, the channel name `LbLCanal` and the recorded time
// `labelStatus`. A recording that has lost frames says how many over the monitor
// (`LblDropped`), from the writer's "stat::dropped", never silently. The status timer `Timer` (330 ms) is
// created stopped and runs once a source has been opened.
//
// The channel owns its engine objects: the live capture object (source "0", a
// capture device restored from the channel's configuration file), the file object
// (source "1", a network stream by URL) and the writer that records the current
// source. Whichever source is open is named "input#N" in the engine, so the
// program output reaches it as "mp://input#N". Objects are created on first need
// and kept for the channel's life; opening again reuses them.
//
// A source that sends no picture for about a second shows "NO SIGNAL" over its
// monitor and in its status (the recorded time goes on counting) until pictures
// return; a writer that fails shows "ERROR". The channel's engine objects report
// these through its event sink; each loss of signal and each failed recording is
// announced once by the signals below, which the channels panel words for the
// operator.
//
// The channels panel attaches it with setContext(): the engine, the recorder flags
// (SavePVWProcess, SaveRecStorage) and the replay player's polled state. UI thread
// only. Children are placed with absolute geometry so the
// console can scale them with the rest of its controls.

#include <QFrame>
#include <QSize>
#include <functional>
#include <memory>

class QLabel;
class QTimer;

namespace ravelin::engine {
class Engine;
class TEvents;
class FileObject;
class LiveInput;
class MediaObject;
class Preview;
class WriterObject;
} // namespace ravelin::engine

namespace ravelin {

struct ConsoleSettings;
class VideoWidget;

class TWriter : public QFrame {
    Q_OBJECT
public:
    static constexpr int kDesignWidth = 308;
    static constexpr int kDesignHeight = 184;
    static constexpr int kStatusIntervalMs = 330;

    explicit TWriter(QWidget* parent = nullptr);
    ~TWriter() override;

    // What the channel takes from the console; the panel that sets it outlives the frame.
    struct Context {
        engine::Engine* engine = nullptr;
        const ConsoleSettings* settings = nullptr; // save_pvw_process, save_rec_storage
        std::function<int()> replayState;          // the replay player's polled state
    };
    void setContext(Context context) { context_ = std::move(context); }

    // The channel's live monitor (clicking it puts the camera on the program output).
    VideoWidget* preview() const { return panelPreview_; }
    // The bottom bar that holds the three labels below.
    QFrame* writerBar() const { return panelWriter_; }
    // "STOP", "REC", "NO SIGNAL" (recording a source without pictures) or "ERROR"
    // (the recording failed).
    QLabel* statusLabel() const { return lblStatus_; }
    // "NO SIGNAL" over the monitor, shown while the source sends no picture.
    QLabel* noSignalLabel() const { return lblNoSignal_; }
    // The channel name.
    QLabel* channelLabel() const { return lblCanal_; }
    // The recorded time as time code.
    QLabel* timeLabel() const { return labelStatus_; }
    // Over the monitor, shown only when the recording has lost frames: how many
    // frames the writer could not record ("N quadros perdidos").
    QLabel* droppedLabel() const { return lblDropped_; }
    // Status polling, every 330 ms once switched on.
    QTimer* statusTimer() const { return timer_; }
    // Marks the tile while its camera is on the program output: "NO AR" over the
    // monitor and a red frame around it.
    void setOnAir(bool on_air);
    bool onAir() const { return on_air_; }
    QLabel* onAirLabel() const { return lblOnAir_; }

    // Opens the channel's source: source "0" restores a capture device from
    // `config_file` and starts it, source "1" plays the URL stored as
    // "input_url" + channel with "loop=true"; any other source opens nothing.
    // Closes the source opened before, never the writer. A failure is reported to
    // the operator; the channel keeps the objects it has.
    void SetControlledObject(const QString& config_file, const QString& input_name, const QString& source,
                             const QString& channel_name, const QString& channel);
    // The full path the next recording writes.
    void Nomeia_Arquivo(const QString& path) { rec_file = path; }
    // Records the current source into the named file with the engine's recording
    // configuration text; restarts a recording in progress. Nothing happens on a
    // channel that was never opened. A configuration or target the writer refuses
    // is shown to the operator; this channel then does not record.
    void RecStart(const QString& configuration);
    // Ends the recording; the source keeps running. Raises engine::EngineError.
    void RecStop();
    // Closes the source (console closing); the writer is left as it is.
    void CloseObjects();
    // Seconds recorded, as the writer last reported them (decimal text).
    QString GetPosition() const { return tempoIngest; }

    // Channel state, as the rest of the console reads it.
    const QString& channelNumber() const { return Ent; }
    const QString& sourceKind() const { return source; }
    const QString& recordingFile() const { return rec_file; }
    engine::MediaObject* sourceObject() const { return m_pObject; }
    engine::WriterObject* writer() const { return myWriter.get(); }

signals:
    // The operator clicked the monitor of an opened channel: put camera `channel` on
    // the program output.
    void previewClicked(int channel);
    // The channel's source stopped sending pictures (once per loss).
    void signalLost(const QString& channel, const QString& channel_name);
    // The channel's recording stopped on an error; `out_of_space` when the storage
    // took no more.
    void recordingFailed(const QString& channel, const QString& channel_name, const QString& reason,
                         bool out_of_space);

private:
    void buildLayout();
    void openSource(const QString& config_file);
    void TimerTimer();
    void showDropped(qint64 frames);
    void panelPreviewClick();
    void onEngineEvent(const QString& event_name, const QString& event_param, engine::MediaObject* sender);
    bool showSignal();

    Context context_;

    VideoWidget* panelPreview_ = nullptr;
    QFrame* panelWriter_ = nullptr;
    QLabel* lblStatus_ = nullptr;
    QLabel* lblCanal_ = nullptr;
    QLabel* labelStatus_ = nullptr;
    QLabel* lblNoSignal_ = nullptr;
    QLabel* lblDropped_ = nullptr;
    QLabel* lblOnAir_ = nullptr;
    QFrame* onAirFrame_ = nullptr;
    bool on_air_ = false;
    QTimer* timer_ = nullptr;
    std::unique_ptr<engine::TEvents> events_; // the sink of this channel's engine objects

    QString Ent;    // channel number "1" .. "4"
    QString source; // "0" capture device, "1" network stream
    std::shared_ptr<engine::LiveInput> m_objLive;
    std::shared_ptr<engine::FileObject> m_pFile;
    engine::MediaObject* m_pObject = nullptr; // the current source: m_objLive or m_pFile
    engine::Preview* m_pPreview = nullptr;    // the current source's preview
    std::shared_ptr<engine::WriterObject> myWriter;
    QString rec_file;
    QString tempoIngest;
};

} // namespace ravelin
