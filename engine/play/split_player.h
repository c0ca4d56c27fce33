#pragma once
// The split player: two or four angles of one recorded moment in one picture.
//
// Owns one RecordingReader per tile (a tile without a recording shows the
// background), a decode worker thread with its own JPEG decoder, and a small cache
// of composed pictures around the play position. One position drives every tile:
// it counts the recorded instant in millionths of a frame of the first angle (the
// timeline), and at every house-clock tick each tile shows its camera's recorded
// frame nearest that same instant. The recordings of a station share its clock, so
// the angles never drift apart, at any rate, paused, scrubbed or cued; a camera
// recorded at another frame rate shows its own nearest frame.
//
// The transport has the file player's words and timing: the first tick of
// playback shows the cued frame, a slow rate shows every frame alike (at 50 % and
// 25 % exactly 2 or 4 ticks), a picture not composed in time is replaced by the
// nearest earlier one at hand and counted ("stat::late_frames").
//
// Layouts: "two-up" puts the first two angles side by side, each half the width,
// centred in height; "quad" puts four angles in a 2 x 2 split, angle 1 top left,
// 2 top right, 3 bottom left, 4 bottom right. Each tile's JPEG is decoded at the
// smallest of 1/8, 1/4, 1/2 or full size that still covers the tile, in the
// decoder itself, so a quad of 1080p recordings costs about one full-size decode.
//
// Operations are called on the UI thread. Events: "eof" when a clip ends with
// "eof_stop" true (or "loop=false"); the picture holds on its last frame.

#include <QRect>
#include <QStringList>
#include <array>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "engine/core/engine_core.h"
#include "engine/play/play_units.h"

namespace ravelin::engine {

class JpegDecoder;
class RecordingReader;

enum class SplitLayout { TwoUp, Quad };

class SplitPlayer : public MediaObject, public Tickable {
    Q_OBJECT
public:
    static constexpr int kMaxTiles = 4;
    // Positions are counted in millionths of a frame of the timeline.
    static constexpr int64_t kUnitsPerFrame = play_units::kPerFrame;
    static constexpr double kMaxRate = 4.0;

    explicit SplitPlayer(EngineCore& engine);
    ~SplitPlayer() override;

    void StartObject(MediaObject* source) override;
    void CloseObject() override;

    // Size of the composed picture (the program's); takes effect with the next picture.
    void setPictureSize(int width, int height);
    // Background name (see backgrounds.h) under the tiles and in an empty tile.
    void setBackground(const QString& name);

    // Opens the angles of one mark: `paths` in tile order (an empty path or a file
    // that is not there: an empty tile), options as the file player's
    // ("in=12.5  out=19.5 loop=false"). Raises when not one angle opens. The first
    // angle that opens sets the timeline's frame rate. Reads the disk: a recording
    // without its index file is scanned once.
    void OpenAngles(const QStringList& paths, SplitLayout layout, const QString& options = QString());
    SplitLayout layout() const;
    // The tile's recording path ("" for an empty tile).
    QString anglePath(int tile) const;
    int tileCount() const;
    // Where tile `tile` lies in the composed picture (empty for an empty tile).
    QRect tileRect(int tile) const;

    // The file player's transport, for every angle at once.
    void SeekFile(double position_seconds, double = 0.0);
    double GetFilePosition() const;
    void GetInOut(double* in_seconds, double* out_seconds, double* length_seconds) const;
    void PlayFile();
    void PauseFile(double = 0.0);
    void StopFile(double = 0.0);
    void StepFrames(int frames);
    void SetRate(double rate, double = 1.0);
    double GetRate() const;
    double frameRate() const;
    // The timeline frame shown now (-1 when none), and the recorded frame each tile
    // shows with it (-1 for an empty tile).
    int64_t currentFrameIndex() const;
    std::array<int64_t, kMaxTiles> currentTileFrames() const;
    // Milliseconds each composed picture's decoding took (all its tiles), since the
    // last call: for the benchmark.
    std::vector<double> takeDecodeMs();

    // One tile's recording and where it lies; a split's picture of one instant and
    // the recorded frame each tile shows in it (-1: none).
    struct Angle {
        QString path;
        std::shared_ptr<RecordingReader> reader;
        QRect rect;
    };
    struct Composed {
        VideoFramePtr picture;
        std::array<int64_t, kMaxTiles> tiles{};
    };
    // Places the tiles of `layout` in a picture of width x height.
    static void layoutTiles(std::vector<Angle>& angles, SplitLayout layout, int width, int height);
    // The picture of timeline frame `frame` (at `fps`): each tile's recorded frame
    // nearest that instant, decoded at the tile's scale, on the background.
    static Composed compose(JpegDecoder& decoder, const std::vector<Angle>& angles, int64_t frame, double fps,
                            int width, int height, const QString& background);
    // Opens the recordings of `paths` for `layout` (an empty path or a file that is
    // not there: an empty tile). The first index of an angle that opened, -1 for none
    // (then `error` says why).
    static int openAngles(const QStringList& paths, SplitLayout layout, std::vector<Angle>& angles,
                          QString& error);

    // A split as one clip of a list: a small text file naming the layout, the
    // picture's size and background, and each tile's recording. Writes the split as
    // it is open now to `path`; false when nothing is open or the file cannot be written.
    bool writeSplitFile(const QString& path) const;
    static constexpr const char* kSplitFileSuffix = ".rsplit";

    int tickOrder() const override { return 0; }
    void onTick(const TickInfo& tick) override;

    QString GetProperty(const QString& name) const override;

    // The picture size a tile of `source_width` x `source_height` fits in `box`,
    // centred, on even coordinates.
    static QRect fitRect(const QRect& box, int source_width, int source_height);
    // The decoder's scale (1, 2, 4 or 8) for a picture of source size shown at target size.
    static int scaleDenominator(int source_width, int source_height, int target_width, int target_height);

private:
    void layoutTilesLocked();
    void startWorker();
    void stopWorker();
    void workerLoop();
    double lengthLocked() const;
    double clipEndLocked() const;
    int64_t unitsOf(double seconds) const;
    double secondsOf(int64_t units) const;
    static int64_t frameOf(int64_t units);
    int64_t lastFrameLocked() const;
    static int64_t playStartUnits(int64_t frame, int64_t step);

    mutable std::mutex mutex_; // guards everything below
    std::vector<Angle> angles_;
    SplitLayout layout_ = SplitLayout::Quad;
    int master_ = -1; // the angle whose frames are the timeline
    int width_ = 1920;
    int height_ = 1080;
    QString background_;
    double in_ = 0.0;
    double out_ = 0.0;
    std::optional<bool> loop_;
    double fps_ = 30.0;
    int64_t position_units_ = 0;
    double rate_ = 1.0;
    bool hold_first_tick_ = false;
    int64_t shown_index_ = -1;
    std::array<int64_t, kMaxTiles> shown_tiles_{-1, -1, -1, -1};
    int64_t late_frames_ = 0;
    std::vector<double> decode_ms_;

    std::thread worker_;
    std::condition_variable worker_cv_;
    std::condition_variable cache_cv_;
    bool worker_stop_ = false;
    int64_t request_target_ = -1;
    int request_direction_ = 1;
    int64_t decoding_ = -1;
    uint64_t generation_ = 0;
    std::map<int64_t, Composed> cache_;
};

class MediaReader;
// Opens a split file (see SplitPlayer::writeSplitFile) as media the file player and
// the playlist play like any clip: its frames are the split's pictures on the first
// angle's timeline, without sound. Throws EngineError when the file is not a split or
// no angle of it opens.
std::unique_ptr<MediaReader> openSplitReader(const QString& path);

} // namespace ravelin::engine
