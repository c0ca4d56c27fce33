/*
 * Gives a recording two interchangeable back ends behind RecordingSink. One compresses each
 * picture to JPEG and hands it, like the PCM, to MkvWriter, which writes the Matroska file
 * directly. The other copies raw pictures and samples into a GStreamer pipeline that encodes,
 * muxes and writes on its own threads. Both expect open, then writes with times in seconds, then
 * close. Pipeline errors reach the bus some time after the call that caused them, so the GStreamer
 * writes look there before they push.
 */
#include "engine/record/recording_sink.h"

#include <fcntl.h>
#include <gst/app/gstappsrc.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/codec/mjpeg_codec.h"
#include "engine/core/engine_error.h"
#include "engine/core/gst_ptr.h"
#include "engine/record/mkv_writer.h"
#include "engine/record/writer_catalogue.h"

namespace ravelin::engine {

namespace {

// MJPEG + PCM in Matroska through our own muxer, with the live frame index.
class MatroskaSink final : public RecordingSink {
public:
    bool open(const SinkSettings& s) override {
        RecordingParams params;
        params.video.width = s.width;
        params.video.height = s.height;
        params.video.fps_num = s.fps_num;
        params.video.fps_den = s.fps_den;
        params.audio.rate = s.audio_rate;
        params.audio.channels = s.audio_channels;
        params.audio.bits_per_sample = 16;
        bool ok = false;
        // A missing or non-numeric value leaves ok false and gives the default, as does a number
        // outside 1 to 100: "85" is used as 85, "0" and "101" are not.
        const int quality = s.values.value(QStringLiteral("video.quality")).toInt(&ok);
        params.jpeg_quality = ok && quality >= 1 && quality <= 100 ? quality : kDefaultJpegQuality;
        // writeVideo() uses this encoder and not the writer's, so the quality in params alone
        // would not reach the pictures.
        encoder_.setQuality(params.jpeg_quality);
        return writer_.open(s.path.toStdString(), params);
    }
    bool writeVideo(const VideoFrame& frame, double pts_seconds) override {
        // Encoded here so the picture is stamped with the writer's clock without a copy.
        const auto jpeg = encoder_.encode(frame);
        // An empty result means the encoder failed. The writer never saw this frame and has no
        // error for it, so the text is kept here for error().
        if (jpeg.empty()) {
            encode_error_ = QString::fromStdString(encoder_.lastError());
            return false;
        }
        return writer_.writeJpeg(jpeg, pts_seconds);
    }
    bool writeAudio(const AudioBlock& block, double pts_seconds) override {
        // The writer takes the time from the block itself and the caller's block is const, so the
        // new time goes on a copy.
        AudioBlock stamped = block;
        stamped.pts_seconds = pts_seconds;
        return writer_.writeAudio(stamped);
    }
    bool flush() override { return writer_.flush(); }
    bool close() override { return writer_.close(); }
    QString error() const override {
        // A writer error takes precedence; the encoder's text shows only while the writer has
        // none.
        return writer_.lastError().empty() ? encode_error_ : QString::fromStdString(writer_.lastError());
    }
    int64_t framesWritten() const override { return writer_.framesWritten(); }
    bool outOfSpace() const override { return writer_.outOfSpace(); }

private:
    MkvWriter writer_;
    JpegEncoder encoder_;
    QString encode_error_;
};

// Any other format: GStreamer encoders and muxers fed from memory.
class GstSink final : public RecordingSink {
public:
    // Does nothing more after an explicit close(), which has already dropped the pipeline.
    ~GstSink() override { close(); }

    bool open(const SinkSettings& s) override {
        QString video_encoder, audio_encoder, muxer, target;
        try {
            video_encoder = gstVideoEncoder(s.video, s.values);
            audio_encoder = gstAudioEncoder(s.audio, s.values);
            muxer = gstMuxer(s.format);
            target = gstTarget(s.format);
        } catch (const EngineError& e) {
            error_ = e.text();
            return false;
        }
        // A recording is never replaced: the file is made here, new, before the
        // muxer's sink opens it (which would truncate whatever was there).
        if (target.startsWith(QLatin1String("filesink"))) {
            const QByteArray local = s.path.toLocal8Bit();
            // O_EXCL makes this fail if the path already exists. The descriptor is closed at once
            // because only the new, empty file is needed.
            const int fd = ::open(local.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0) {
                error_ = QStringLiteral("cannot create recording %1: %2")
                             .arg(s.path, QString::fromLocal8Bit(std::strerror(errno)));
                return false;
            }
            ::close(fd);
        }
        // %1 is the video encoder, %2 the muxer, %3 the target and %4 the audio encoder with its
        // link. With no audio encoder %4 is empty and the branch reads "audioconvert ! mux.", so
        // PCM goes straight to the muxer. The names v, a and target are looked up below and must
        // match.
        const QString description =
            QStringLiteral(
                "appsrc name=v format=time is-live=true do-timestamp=false ! queue ! videoconvert ! %1 ! "
                "%2 name=mux ! %3 appsrc name=a format=time is-live=true do-timestamp=false ! queue ! "
                "audioconvert ! %4 mux.")
                .arg(video_encoder, muxer, target,
                     audio_encoder.isEmpty() ? QString() : audio_encoder + " ! ");
        GError* error = nullptr;
        pipeline_ = ElementPtr::sink(gst_parse_launch(description.toUtf8().constData(), &error));
        // gst_parse_launch can return a partly built pipeline together with an error, so the error
        // decides and the pipeline is dropped.
        if (error) {
            error_ = QStringLiteral("Cannot build the %1 recorder: %2")
                         .arg(s.format, QString::fromUtf8(error->message));
            g_error_free(error);
            pipeline_.reset();
            return false;
        }
        {
            auto sink = ElementPtr::adopt(gst_bin_get_by_name(GST_BIN(pipeline_.get()), "target"));
            const QByteArray where = s.path.toUtf8();
            // File sinks take the path as "location"; a sink without that property gets it as
            // "uri".
            const char* property =
                g_object_class_find_property(G_OBJECT_GET_CLASS(sink.get()), "location") ? "location" : "uri";
            g_object_set(sink.get(), property, where.constData(), nullptr);
        }
        video_ = ElementPtr::adopt(gst_bin_get_by_name(GST_BIN(pipeline_.get()), "v"));
        audio_ = ElementPtr::adopt(gst_bin_get_by_name(GST_BIN(pipeline_.get()), "a"));
        // Buffers are pushed as bare bytes, so these caps are the only description of their
        // layout: frame.data must be I420 of exactly this size.
        auto vcaps = CapsPtr::adopt(gst_caps_new_simple(
            "video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT, s.width, "height",
            G_TYPE_INT, s.height, "framerate", GST_TYPE_FRACTION, s.fps_num, s.fps_den, nullptr));
        gst_app_src_set_caps(GST_APP_SRC(video_.get()), vcaps.get());
        auto acaps = CapsPtr::adopt(gst_caps_new_simple(
            "audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout", G_TYPE_STRING, "interleaved", "rate",
            G_TYPE_INT, s.audio_rate, "channels", G_TYPE_INT, s.audio_channels, nullptr));
        gst_app_src_set_caps(GST_APP_SRC(audio_.get()), acaps.get());
        bus_ = BusPtr::adopt(gst_element_get_bus(pipeline_.get()));
        if (gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            // The bus usually holds a more exact reason than the failed state change, so the
            // general text is only a fallback.
            error_ = busError();
            if (error_.isEmpty()) error_ = QStringLiteral("Cannot start the recorder for %1").arg(s.path);
            // GStreamer requires an element to be in the NULL state before its last reference
            // goes.
            gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
            pipeline_.reset();
            return false;
        }
        return true;
    }

    bool writeVideo(const VideoFrame& frame, double pts_seconds) override {
        if (!pipeline_ || failed()) return false;
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, frame.data.size(), nullptr);
        gst_buffer_fill(buffer, 0, frame.data.data(), frame.data.size());
        // Buffer times are unsigned nanoseconds, so 1.5 s becomes 1500000000 and pts_seconds must
        // not be negative.
        GST_BUFFER_PTS(buffer) = static_cast<GstClockTime>(pts_seconds * GST_SECOND);
        // The push takes ownership of the buffer even when it fails, so it is not released here.
        if (gst_app_src_push_buffer(GST_APP_SRC(video_.get()), buffer) != GST_FLOW_OK) return failed(true);
        // Counts frames the pipeline accepted, which may still be waiting to be encoded.
        ++frames_;
        return true;
    }

    bool writeAudio(const AudioBlock& block, double pts_seconds) override {
        if (!pipeline_ || failed()) return false;
        // samples.size() counts single values over all channels: 480 stereo pairs are 960 values,
        // or 1920 bytes.
        const gsize bytes = block.samples.size() * sizeof(int16_t);
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
        gst_buffer_fill(buffer, 0, block.samples.data(), bytes);
        GST_BUFFER_PTS(buffer) = static_cast<GstClockTime>(pts_seconds * GST_SECOND);
        return gst_app_src_push_buffer(GST_APP_SRC(audio_.get()), buffer) == GST_FLOW_OK || failed(true);
    }

    // Forces nothing to storage; it only tells whether the pipeline has reported an error.
    bool flush() override { return !failed(); }

    bool close() override {
        if (!pipeline_) return error_.isEmpty();
        // Both sources must end, because the muxer completes the file only after all its inputs
        // have. Stopping the pipeline before that has passed through would cut the recording
        // short, hence the wait of up to 10 seconds, which blocks the caller.
        gst_app_src_end_of_stream(GST_APP_SRC(video_.get()));
        gst_app_src_end_of_stream(GST_APP_SRC(audio_.get()));
        auto msg = MessagePtr::adopt(gst_bus_timed_pop_filtered(
            bus_.get(), 10 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
        if (msg && GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_ERROR) error_ = errorText(msg.get());
        gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
        pipeline_.reset();
        return error_.isEmpty();
    }

    QString error() const override { return error_; }
    int64_t framesWritten() const override { return frames_; }

private:
    static QString errorText(GstMessage* msg) {
        GError* err = nullptr;
        gst_message_parse_error(msg, &err, nullptr);
        // The fallback must not be empty, since an empty text means no error to the callers.
        QString text = QString::fromUtf8(err ? err->message : "recording error");
        if (err) g_error_free(err);
        return text;
    }
    QString busError() {
        // Does not wait, and discards messages of other types queued ahead of an error.
        auto msg = MessagePtr::adopt(gst_bus_pop_filtered(bus_.get(), GST_MESSAGE_ERROR));
        return msg ? errorText(msg.get()) : QString();
    }
    // For a refused push: picks up the bus error if one is there and returns false whatever it
    // finds, so a write can return it directly.
    bool failed(bool) {
        failed();
        return false;
    }
    bool failed() {
        // The failed state lasts: once error_ is set, writes are refused without reading the bus
        // again.
        if (!error_.isEmpty()) return true;
        const QString text = busError();
        if (text.isEmpty()) return false;
        error_ = text;
        return true;
    }

    ElementPtr pipeline_;
    ElementPtr video_;
    ElementPtr audio_;
    BusPtr bus_;
    QString error_;
    int64_t frames_ = 0;
};

} // namespace

std::unique_ptr<RecordingSink> makeMatroskaSink() {
    return std::make_unique<MatroskaSink>();
}
std::unique_ptr<RecordingSink> makeGstSink() {
    return std::make_unique<GstSink>();
}

} // namespace ravelin::engine
