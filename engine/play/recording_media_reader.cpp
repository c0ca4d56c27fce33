#include "engine/play/recording_media_reader.h"

#include "engine/play/split_player.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>

#include "engine/play/recording_reader.h"

namespace ravelin::engine {

namespace {

// The replay path: frames looked up in the recording's index, read with pread and
// decoded with libjpeg-turbo. While the recording is still being written in this
// process the index is the writer's own, so the newest frame is always reachable.
// The player counts places of the recording's frame grid: over a place the writer
// left empty it is shown the frame before, so every later frame keeps its time.
class RecordingMediaReader final : public MediaReader {
public:
    explicit RecordingMediaReader(std::unique_ptr<RecordingReader> reader) : reader_(std::move(reader)) {}
    double fps() const override { return reader_->fps(); }
    int64_t frameCount() const override { return reader_->placeCount(); }
    double durationSeconds() const override { return reader_->durationSeconds(); }
    bool isGrowing() const override { return reader_->isLive(); }
    VideoFramePtr decodeFrame(int64_t place) override {
        if (place < 0 || place >= reader_->placeCount()) return nullptr;
        return reader_->decodeFrame(reader_->frameIndexForPlace(place));
    }
    int64_t stepRecorded(int64_t place, int frames) const override {
        const int64_t count = reader_->frameCount();
        if (count <= 0) return 0;
        const int64_t frame = std::clamp<int64_t>(reader_->frameIndexForPlace(place) + frames, 0, count - 1);
        return reader_->placeOf(frame);
    }
    AudioBlockPtr readAudio(double from_seconds, double to_seconds) override {
        if (!reader_->audioParams().present()) return nullptr;
        return std::make_shared<AudioBlock>(reader_->readAudio(from_seconds, to_seconds));
    }
    int preferredCacheFrames() const override { return 16; }

private:
    std::unique_ptr<RecordingReader> reader_;
};

} // namespace

std::unique_ptr<MediaReader> openRecordingReader(const QString& path, bool rebuild_index) {
    // A split of several recordings, as one clip.
    if (path.endsWith(QLatin1String(SplitPlayer::kSplitFileSuffix), Qt::CaseInsensitive)) {
        try {
            return openSplitReader(path);
        } catch (const EngineError&) {
            return nullptr; // the generic player then reports the file
        }
    }
    // Our recordings are Matroska files with an index beside them, or a live index
    // in this process; anything else goes to the generic player.
    if (!path.endsWith(QLatin1String(".mkv"), Qt::CaseInsensitive)) return nullptr;
    std::string error;
    auto reader = RecordingReader::open(path.toStdString(), error, rebuild_index);
    if (!reader || (reader->frameCount() <= 0 && !reader->isLive())) return nullptr;
    return std::make_unique<RecordingMediaReader>(std::move(reader));
}

std::unique_ptr<MediaReader> openMediaReader(const QString& path) {
    if (auto reader = openRecordingReader(path)) return reader;
    return openGenericReader(path);
}

} // namespace ravelin::engine
