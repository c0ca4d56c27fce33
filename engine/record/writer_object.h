#pragma once
// The writer: records one source (a live input or a player) to a file.
//
// SetWriterTarget names the file and the recording configuration; StartObject
// subscribes to the source's pictures and sound and starts writing; CloseObject
// finishes the file. The default configuration is MJPEG with PCM sound in
// Matroska laid out by our own muxer, with a live frame index that the replay
// player reads in this process while the file grows. The other formats of the
// catalogue (writer_catalogue.h: those GStreamer on this machine can write) go
// through GStreamer's encoders and muxers. SetWriterTarget refuses a
// configuration text it cannot record (an unknown format or codec, an attribute
// the codec does not have, a value that does not fit its kind) with EngineError.
//
// Owns its encoder thread and the file. Operations are called on the UI thread;
// frames arrive on the source's thread and are queued to the encoder thread, so
// a slow disk or a late encode never holds up a camera. A failure (disk full,
// folder removed) stops this writer only: its state becomes Error and it reports
// the error; sources and other writers go on; outOfSpace() tells a full storage
// from other failures. Properties: "stat::video_time" (seconds of recording time,
// dropped frames included, decimal text), "stat::wall_time" (seconds since the
// recording began by the wall clock, which go on counting while the source sends
// no picture), "stat::frames" (pictures written), "stat::dropped" (pictures the
// writer could not record), "play_while_rec".
//
// Recording time. Every picture is given its place on the recording's frame grid
// when it arrives, from the source's own time stamps (counted from the first
// picture; a source whose stamps do not advance gets the next place), and is
// written at that time. A picture that is dropped leaves its place empty: the
// next picture keeps its own time, and the index shows the gap as a step of more
// than one frame period, which the replay reader fills with the picture before it.
// Sound is timed by its samples; after a source that started again left a gap,
// the gap is filled with silence, so the sound stays with its pictures.
//
// Memory budget for bursts. A picture waits in this writer's queue while the
// encoder is late: at most kQueuePictures per writer (one second at 30 frames/s)
// and, over all writers of the process, at most kQueueBudgetBytes of waiting
// pictures (512 MiB: about 170 pictures of 1080p I420, 21 per channel with eight
// cameras). Sound blocks wait without limit (they are small and come with the
// pictures). A picture that finds either limit reached is dropped and counted.
// While the queue backs up the writer raises its level in the engine's
// LoadShedding, and previews and monitors stop drawing before a recorded frame
// is given up.

#include <QMap>
#include <QStringList>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/core/engine_core.h"
#include "engine/record/recording_sink.h"
#include "engine/record/writer_catalogue.h"

namespace ravelin::engine {

class RecordingSink;

class WriterObject : public MediaObject {
    Q_OBJECT
public:
    explicit WriterObject(EngineCore& engine);
    ~WriterObject() override;

    void SetWriterTarget(const QString& path, const QString& configuration);
    void StartObject(MediaObject* source) override;
    void CloseObject() override;
    void WriterStorageSave(double);
    QString GetProperty(const QString& name) const override;

    // Recording configuration (categories "format", "format::video", "format::audio").
    int GetConfigCount(const QString& category) const;
    QString GetConfigOptionName(const QString& category, int index) const;
    WriterAttributes* SetConfigOption(const QString& category, const QString& name);
    void GetConfigOption(const QString& category, QString* name, WriterAttributes** attributes);
    // The whole choice as one text; SetWriterTarget accepts it back.
    QString GetConfigString(int selector) const;

    QString targetPath() const;
    int64_t framesWritten() const;
    // The recording failed because the storage took no more (disk full, file size limit).
    bool outOfSpace() const;
    int64_t framesDropped() const;

    static constexpr size_t kQueuePictures = 30;
    static constexpr size_t kQueueBudgetBytes = size_t(512) << 20;
    // A picture whose source time strays further than this from the station's clock
    // (since the first picture) is placed by the clock: its source started again.
    static constexpr double kResyncSeconds = 2.0;

    // Test seam: while held, the encoder takes nothing from the queue, as an
    // encoder would that is late by as long as the hold lasts. Any thread.
    void holdEncoderForTest(bool hold);
    // Test seam: the clock (seconds, any origin) that says when a picture arrived,
    // for a source stepped by hand whose pictures come when the test gets to them.
    // Set before StartObject.
    void useArrivalClockForTest(std::function<double()> clock);

private:
    struct Config {
        QString format;
        QString video;
        QString audio;
        QMap<QString, QString> values; // "format.name", "video.name", "audio.name" -> value
    };
    static Config parseConfig(const QString& text);
    void buildCatalogue();
    void checkValues(const Config& config) const;
    std::vector<WriterOption>& options(const QString& category);
    const std::vector<WriterOption>& options(const QString& category) const;
    void encoderLoop();
    void stopRecording(bool keep_error);
    // With the mutex held: the frame grid place of a picture arriving now.
    int64_t placeOnGrid(const VideoFrame& frame, double arrival_seconds);
    // With the mutex held: tells the engine how far behind the encoder is.
    void updateShedding();
    void releaseQueue();

    mutable std::mutex mutex_;
    std::vector<WriterOption> formats_;
    QMap<QString, std::vector<WriterOption>> video_codecs_; // per format
    QMap<QString, std::vector<WriterOption>> audio_codecs_;
    QString current_format_, current_video_, current_audio_;

    QString path_;
    Config target_;
    SourceSubscription subscription_; // the source being recorded
    std::unique_ptr<RecordingSink> sink_;
    std::thread encoder_;
    std::condition_variable cv_;
    struct Item {
        VideoFramePtr video;
        AudioBlockPtr audio;
        double pts_seconds = 0.0;
        size_t bytes = 0;           // the picture's share of the process budget
        bool after_restart = false; // the first sound after the source started again
    };
    std::deque<Item> queue_;
    size_t queued_pictures_ = 0; // pictures among the queued items
    size_t queued_bytes_ = 0;    // their bytes, counted in the process budget
    bool stop_ = false;
    bool hold_for_test_ = false;
    int64_t frames_ = 0;
    int64_t dropped_ = 0;
    double first_arrival_ = -1.0;
    std::function<double()> arrival_clock_; // a test's, instead of the station's
    double last_arrival_ = -1.0;            // while recording: -1; after: when it ended
    bool out_of_space_ = false;
    // Frame grid: the first picture's arrival (writer clock) and source time.
    double video_origin_seconds_ = 0.0;
    double grid_anchor_source_seconds_ = 0.0;
    int64_t last_place_ = -1;
    double last_source_seconds_ = 0.0;
    bool sound_after_restart_ = false; // the next sound block follows a gap left by a restart
    double frame_period_seconds_ = 1.0 / 30;
    int shedding_level_ = 0;
    int64_t audio_samples_ = 0;
    double recorded_seconds_ = 0.0;
    bool flush_requested_ = false;
    SinkSettings pending_settings_;
};

} // namespace ravelin::engine
