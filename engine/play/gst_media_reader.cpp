// Generic media reader: any file GStreamer can decode, read frame by frame.
//
// The decoding pipeline (uridecodebin -> I420 appsink, and a sound branch to a
// second appsink) is pulled on demand by the player's worker thread: frames are
// read in order; a jump backwards or far ahead becomes an accurate seek that
// starts a little before the wanted frame, and the frames decoded on the way are
// kept, so reverse play over a long-GOP file does not decode a GOP per frame.

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <QFileInfo>
#include <QUrl>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <unistd.h>

#include "engine/core/engine_error.h"
#include "engine/core/gst_frames.h"
#include "engine/core/gst_ptr.h"
#include "engine/core/load_shedding.h"
#include "engine/play/media_reader.h"

namespace ravelin::engine {

namespace {

QString toUri(const QString& path_or_uri) {
    if (path_or_uri.contains(QLatin1String("://"))) return path_or_uri;
    return QUrl::fromLocalFile(QFileInfo(path_or_uri).absoluteFilePath()).toString(QUrl::FullyEncoded);
}

QString busErrorText(GstBus* bus) {
    auto msg = MessagePtr::adopt(gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR));
    if (!msg) return QString();
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(msg.get(), &error, &debug);
    QString text = QString::fromUtf8(error ? error->message : "unknown error");
    if (error) g_error_free(error);
    g_free(debug);
    return text;
}

class GstMediaReader final : public MediaReader {
public:
    explicit GstMediaReader(const QString& path_or_uri) : uri_(toUri(path_or_uri)) {
        GError* error = nullptr;
        const QString description = QStringLiteral(
            "uridecodebin name=dec ! videoconvert ! video/x-raw,format=I420 ! "
            "appsink name=video sync=false max-buffers=4 enable-last-sample=false "
            "dec. ! queue max-size-time=2000000000 ! audioconvert ! audioresample ! "
            "audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=2 ! "
            "appsink name=audio sync=false async=false max-buffers=64 drop=true enable-last-sample=false");
        pipeline_ = ElementPtr::sink(gst_parse_launch(description.toUtf8().constData(), &error));
        if (error) {
            QString text = QString::fromUtf8(error->message);
            g_error_free(error);
            throw EngineError(QStringLiteral("Cannot build a player for %1: %2").arg(path_or_uri, text));
        }
        GstElement* dec = gst_bin_get_by_name(GST_BIN(pipeline_.get()), "dec");
        g_object_set(dec, "uri", uri_.toUtf8().constData(), nullptr);
        gst_object_unref(dec);
        video_sink_ = ElementPtr::adopt(gst_bin_get_by_name(GST_BIN(pipeline_.get()), "video"));
        audio_sink_ = ElementPtr::adopt(gst_bin_get_by_name(GST_BIN(pipeline_.get()), "audio"));
        bus_ = BusPtr::adopt(gst_element_get_bus(pipeline_.get()));
        // The decoding threads feed a replay as the player's worker does: they get the
        // same share of the processor (the decoder's own threads inherit it).
        gst_bus_set_sync_handler(bus_.get(), &GstMediaReader::raiseStreamingThread, nullptr, nullptr);

        gst_element_set_state(pipeline_.get(), GST_STATE_PAUSED);
        GstState state = GST_STATE_NULL;
        const auto result = gst_element_get_state(pipeline_.get(), &state, nullptr, 10 * GST_SECOND);
        if (result == GST_STATE_CHANGE_FAILURE || result == GST_STATE_CHANGE_ASYNC) {
            QString text = busErrorText(bus_.get());
            gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
            if (text.isEmpty()) text = QStringLiteral("the media did not open in time");
            throw EngineError(QStringLiteral("Cannot open %1: %2").arg(path_or_uri, text));
        }
        auto sample = SamplePtr::adopt(gst_app_sink_try_pull_preroll(GST_APP_SINK(video_sink_.get()), 0));
        if (!sample) {
            gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
            throw EngineError(QStringLiteral("Cannot open %1: it has no video").arg(path_or_uri));
        }
        GstVideoInfo info;
        gst_video_info_from_caps(&info, gst_sample_get_caps(sample.get()));
        width_ = GST_VIDEO_INFO_WIDTH(&info);
        height_ = GST_VIDEO_INFO_HEIGHT(&info);
        fps_ = info.fps_n > 0 && info.fps_d > 0 ? static_cast<double>(info.fps_n) / info.fps_d : 30.0;
        gint64 duration = 0;
        if (gst_element_query_duration(pipeline_.get(), GST_FORMAT_TIME, &duration) && duration > 0)
            duration_ = static_cast<double>(duration) / GST_SECOND;
        gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING);
    }

    ~GstMediaReader() override { gst_element_set_state(pipeline_.get(), GST_STATE_NULL); }

    double fps() const override { return fps_; }
    double durationSeconds() const override { return duration_; }
    int64_t frameCount() const override { return static_cast<int64_t>(std::llround(duration_ * fps_)); }
    int preferredCacheFrames() const override { return 40; }

    VideoFramePtr decodeFrame(int64_t index) override {
        std::lock_guard lock(mutex_);
        const int64_t previous = std::exchange(last_asked_, index);
        if (auto it = cache_.find(index); it != cache_.end()) return it->second;
        const int64_t total = frameCount();
        if (index < 0 || (total > 0 && index >= total)) return nullptr;
        if (index < next_index_ || index > next_index_ + static_cast<int64_t>(fps_ * 2)) {
            // Stepping back, start a little before the wanted frame so the next steps find
            // their neighbours cached. Moving on from an earlier frame (one kept from an
            // earlier pass while the pipeline stood elsewhere), start at the frame itself:
            // only its own key frame's run is decoded again.
            const bool backwards = index < next_index_ && !(previous >= 0 && previous < index);
            const int64_t start = std::max<int64_t>(0, index - (backwards ? kBackwardBlock : 0));
            const gint64 position = static_cast<gint64>(std::llround(start / fps_ * GST_SECOND));
            // A flushing seek made while the last one is still settling (the pipeline
            // prerolling again) can leave the pipeline without data: let it settle first.
            gst_element_get_state(pipeline_.get(), nullptr, nullptr, GST_SECOND);
            // Seek through the picture branch: a file without sound leaves the sound branch
            // unlinked, and a seek sent to the whole pipeline would fail there.
            if (!gst_element_seek_simple(
                    video_sink_.get(), GST_FORMAT_TIME,
                    static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), position))
                return nullptr;
            next_index_ = start;
        }
        VideoFramePtr wanted;
        const gint64 deadline = g_get_monotonic_time() + 4 * G_USEC_PER_SEC;
        while (!wanted && g_get_monotonic_time() < deadline) {
            // Right after a flushing seek the sink may answer nothing for a moment: wait
            // for the first picture of the new segment unless the stream has ended.
            auto sample = SamplePtr::adopt(
                gst_app_sink_try_pull_sample(GST_APP_SINK(video_sink_.get()), GST_SECOND / 10));
            drainAudio();
            if (!sample) {
                if (gst_app_sink_is_eos(GST_APP_SINK(video_sink_.get()))) return nullptr;
                continue;
            }
            GstBuffer* buffer = gst_sample_get_buffer(sample.get());
            const double pts = GST_BUFFER_PTS_IS_VALID(buffer)
                                   ? static_cast<double>(GST_BUFFER_PTS(buffer)) / GST_SECOND
                                   : next_index_ / fps_;
            const int64_t got = static_cast<int64_t>(std::llround(pts * fps_));
            next_index_ = got + 1;
            if (got < index - 30) continue;
            auto frame = toFrame(sample.get(), pts, got);
            if (!frame) return nullptr;
            remember(got, frame);
            if (got == index) {
                wanted = frame;
            } else if (got > index && got <= index + 2) {
                // A gap in the media: the frame before the gap stays on, never a later one.
                auto before = cache_.upper_bound(index);
                wanted = before != cache_.begin() && std::prev(before)->first < index
                             ? std::prev(before)->second
                             : frame;
            }
        }
        return wanted;
    }

    AudioBlockPtr readAudio(double from_seconds, double to_seconds) override {
        std::lock_guard lock(mutex_);
        drainAudio();
        if (audio_.empty() || to_seconds <= from_seconds) return nullptr;
        auto block = std::make_shared<AudioBlock>();
        block->pts_seconds = from_seconds;
        const int64_t from_frame = static_cast<int64_t>(from_seconds * 48000);
        const int64_t to_frame = static_cast<int64_t>(to_seconds * 48000);
        block->samples.assign(static_cast<size_t>(to_frame - from_frame) * 2, 0);
        for (const auto& [start, samples] : audio_) {
            const int64_t count = static_cast<int64_t>(samples.size()) / 2;
            for (int64_t f = std::max(from_frame, start); f < std::min(to_frame, start + count); ++f) {
                block->samples[static_cast<size_t>((f - from_frame) * 2)] =
                    samples[static_cast<size_t>((f - start) * 2)];
                block->samples[static_cast<size_t>((f - from_frame) * 2 + 1)] =
                    samples[static_cast<size_t>((f - start) * 2 + 1)];
            }
        }
        return block;
    }

private:
    // Frames decoded per step back: with the player's read-ahead in reverse, the next
    // block is decoded while the current one is shown.
    static constexpr int64_t kBackwardBlock = 30;

    // Errors stay on the bus for an opening that fails to read; nothing else is ever
    // read, so the rest is dropped here instead of piling up while the media plays.
    static GstBusSyncReply raiseStreamingThread(GstBus*, GstMessage* message, gpointer) {
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) return GST_BUS_PASS;
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_STREAM_STATUS) {
            GstStreamStatusType type;
            GstElement* owner = nullptr;
            gst_message_parse_stream_status(message, &type, &owner);
            // Runs on the new streaming thread itself; ignored where the station does not allow it.
            if (type == GST_STREAM_STATUS_TYPE_ENTER)
                LoadShedding::setThisThreadNice(LoadShedding::kReplayNice);
        }
        gst_message_unref(message); // dropped messages are the handler's to free
        return GST_BUS_DROP;
    }

    VideoFramePtr toFrame(GstSample* sample, double pts, int64_t index) {
        auto frame = frameFromSample(sample);
        if (!frame) return nullptr;
        frame->pts_seconds = pts;
        frame->sequence = index;
        return frame;
    }

    void remember(int64_t index, VideoFramePtr frame) {
        cache_[index] = std::move(frame);
        while (static_cast<int>(cache_.size()) > preferredCacheFrames() + 8) {
            // Evict the frame farthest from the newest one read.
            auto first = cache_.begin();
            auto last = std::prev(cache_.end());
            if (index - first->first > last->first - index)
                cache_.erase(first);
            else
                cache_.erase(last);
        }
    }

    void drainAudio() {
        while (auto sample =
                   SamplePtr::adopt(gst_app_sink_try_pull_sample(GST_APP_SINK(audio_sink_.get()), 0))) {
            GstBuffer* buffer = gst_sample_get_buffer(sample.get());
            BufferMap map(buffer, GST_MAP_READ);
            if (!map.ok() || !GST_BUFFER_PTS_IS_VALID(buffer)) continue;
            const int64_t start = static_cast<int64_t>(GST_BUFFER_PTS(buffer) * 48000 / GST_SECOND);
            std::vector<int16_t> samples(map.size() / 2);
            std::memcpy(samples.data(), map.data(), samples.size() * 2);
            audio_[start] = std::move(samples);
            while (audio_.size() > 200)
                audio_.erase(audio_.begin());
        }
    }

    QString uri_;
    ElementPtr pipeline_;
    ElementPtr video_sink_;
    ElementPtr audio_sink_;
    BusPtr bus_;
    int width_ = 0, height_ = 0;
    double fps_ = 30.0;
    double duration_ = 0.0;
    std::mutex mutex_;
    int64_t next_index_ = 0;  // the frame the pipeline delivers next
    int64_t last_asked_ = -1; // the frame asked for last
    std::map<int64_t, VideoFramePtr> cache_;
    std::map<int64_t, std::vector<int16_t>> audio_;
};

} // namespace

std::unique_ptr<MediaReader> openGenericReader(const QString& path_or_uri) {
    return std::make_unique<GstMediaReader>(path_or_uri);
}

} // namespace ravelin::engine
