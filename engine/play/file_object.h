#pragma once
// The file object: a player of one media file or network stream.
//
// Owns the reader of the opened media (our own recordings through their frame
// index, anything else through GStreamer's decoders), a decode worker thread and
// a small cache of decoded frames around the play position. On every house-clock
// tick a playing player advances its position by rate / program frame rate and
// publishes the frame for the new position. The position is counted in whole
// millionths of a frame, so a step of 0.5 or 0.25 frame adds up exactly; a
// position shows the nearest frame (the later one at exactly half-way), and
// playback starts at a position that shows every frame alike: at 50 % and 25 %
// each frame exactly 2 or 4 ticks. Decoding runs ahead on the worker (further in reverse, where a
// long-GOP decoder works backwards in blocks) so the tick does not wait on a disk; a
// cued player has the frames of its first ticks of playback decoded before it starts;
// a frame not decoded in time is replaced by the nearest earlier one at hand, never
// a later one, and counted ("stat::late_frames"). Playing forward into a recording
// still being written, the player waits at its newest frame: a tick on which the
// writer has not yet added the next one shows the same frame again, counted
// ("stat::edge_repeats"), and playback then runs a frame behind the newest, so the
// writer's own unevenness is absorbed and a frame is never skipped.
// A network stream (rtsp, srt, udp, http) is played live instead: its frames are
// published as they arrive and a dropped stream is retried.
//
// Operations are called on the UI thread. Events: "eof" when a clip ends with
// "eof_stop", "error" when the media fails, "reconnecting" for a dropped stream;
// a network stream also reports "signal_lost" when no picture came for about a
// second and "signal_back" with the next one (property "stat::signal").

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "engine/core/engine_core.h"
#include "engine/core/pi_mutex.h"
#include "engine/play/media_reader.h"
#include "engine/play/play_units.h"

namespace ravelin::engine {

class StreamReceiver;

class FileObject : public MediaObject, public Tickable {
    Q_OBJECT
public:
    explicit FileObject(EngineCore& engine);
    ~FileObject() override;

    void StartObject(MediaObject* source) override;
    void CloseObject() override;

    // Opens a file or URL; options "in=12.5  out=19.5 loop=false", "loop=true" or empty;
    // "at=14.2" starts at that position instead of the in point.
    // An empty path clears the player (state 0); the position it had stays readable.
    // Never waits on a network or a decoder: one of our recordings whose frame index
    // is at hand opens at once (state 1); other media and network streams stay in
    // state 0 while they open on the object's own threads, then go to 1 (3 for a
    // stream with its first picture, or when PlayFile was asked meanwhile), or to
    // -1 with an "error" event naming the reason. SeekFile and PlayFile made while
    // opening take effect when the media is open. A missing file raises at once.
    // An in point before the start of the media is taken as 0.
    void OpenFile(const QString& path, const QString& options = QString());
    void SetInOut(double in_seconds, double out_seconds);
    void GetInOut(double* in_seconds, double* out_seconds, double* length_seconds) const;
    void SeekFile(double position_seconds, double = 0.0);
    double GetFilePosition() const;
    void GetFilePosition(double* position_seconds) const { *position_seconds = GetFilePosition(); }
    void PlayFile();
    void PauseFile(double = 0.0);
    void StopFile(double = 0.0);
    // Jog: pauses a playing player and moves it `frames` recorded frames on (negative:
    // back) from the frame of its position, within the clip (up to the newest frame
    // of a recording still being written); the frame shows on the next tick.
    void StepFrames(int frames);
    void SetRate(double rate, double = 1.0);
    double GetRate() const;
    void GetRate(double* rate) const { *rate = GetRate(); }

    // Blocks the caller until an open under way has finished, at most `timeout_ms`:
    // true when media is open (tests and benchmarks; the console never waits).
    bool waitUntilOpen(int timeout_ms) const;
    // The fastest rate either way the player takes; SetRate clamps to it.
    static constexpr double kMaxRate = 4.0;

    QString currentPath() const;
    bool isLiveStream() const;
    // Frames per second of the opened media (0 when nothing is open).
    double frameRate() const;
    // The frame index the player shows now (-1 when none); for tests and the scrub display.
    int64_t currentFrameIndex() const;
    // Frame `index` is decoded and waiting for its tick (measurements of seek and scrub).
    bool frameReady(int64_t index) const;

    int tickOrder() const override { return 0; }
    void onTick(const TickInfo& tick) override;
    void onMixersDue(const TickInfo& tick) override;

    // "stat::late_frames": playing ticks whose frame was not decoded in time;
    // "stat::edge_repeats": ticks that showed the newest frame of a growing
    // recording again while waiting for the next; "stat::decoded_frames": pictures
    // decoded since the object was made (what was read ahead included).
    QString GetProperty(const QString& name) const override;

    // Positions are counted in millionths of a frame of the opened media.
    static constexpr int64_t kUnitsPerFrame = play_units::kPerFrame;
    // A cued player (paused or stopped) decodes the frames of this many ticks of
    // playback after its own, so the first ticks after PlayFile find them at hand.
    static constexpr int kCuedTicks = 3;

private:
    struct Options {
        std::optional<double> in, out, at;
        std::optional<bool> loop;
    };
    static Options parseOptions(const QString& text);
    void startWorker();
    void stopWorker();
    void workerLoop();
    void requestDecode(int64_t target, int direction);
    void openPending(std::unique_lock<PiMutex>& lock);
    static constexpr int kStreamConnectTimeoutMs = 8000;
    // Longest a tick waits for a frame being decoded (within the players' lead on the mixers).
    static constexpr int kTickWaitMs = 4;
    VideoFramePtr cachedFrame(int64_t index, int wait_ms);
    double lengthLocked() const;
    double clipEndLocked() const;
    int64_t unitsOf(double seconds) const;
    double secondsOf(int64_t units) const;
    int64_t frameOf(int64_t units) const;
    static int64_t playStartUnits(int64_t frame, int64_t step);
    void setFpsLocked(double fps);
    int aheadFramesLocked() const;
    int cuedFramesLocked(int64_t stride) const;

    mutable PiMutex mutex_; // guards everything below (the house clock takes it)
    std::shared_ptr<MediaReader> reader_;
    std::vector<std::shared_ptr<MediaReader>> retired_; // released by the worker
    std::unique_ptr<StreamReceiver> receiver_;
    QString path_;
    QString pending_open_;      // media the worker has still to open
    bool play_pending_ = false; // PlayFile arrived while opening
    double in_ = 0.0;
    double out_ = 0.0; // 0 or beyond the media: the media's end
    std::optional<bool> loop_;
    double fps_ = 30.0;          // frame rate the position is counted in
    int64_t position_units_ = 0; // millionths of a frame
    double rate_ = 1.0;
    int64_t late_frames_ = 0;
    int64_t edge_repeats_ = 0;
    int64_t decoded_frames_ = 0; // pictures the worker decoded (read ahead included)
    int64_t shown_index_ = -1;
    bool hold_first_tick_ = false;
    // The frame this tick's position wanted and did not have at the player's tick
    // (-1: none); whether that tick counted it late.
    int64_t missed_target_ = -1;
    bool missed_counted_late_ = false;
    bool started_ = false;

    // Decode worker.
    std::thread worker_;
    int worker_tid_ = 0; // once it runs
    // Raised by a caller for the frame it asked for, while still busy with another.
    bool worker_hurried_ = false;
    PiCondition worker_cv_;
    PiCondition cache_cv_;
    bool worker_stop_ = false;
    int64_t request_target_ = -1;
    int request_direction_ = 1;
    uint64_t generation_ = 0;
    std::map<int64_t, VideoFramePtr> cache_;
    int64_t decoding_ = -1;
    double audio_from_ = -1.0; // sound the worker is asked to read, seconds
    double audio_to_ = -1.0;
    int64_t audio_request_from_ = -1; // the same start in position units
    AudioBlockPtr audio_ready_;       // read ahead for the tick at audio_ready_from_
    int64_t audio_ready_from_ = -1;
};

} // namespace ravelin::engine
