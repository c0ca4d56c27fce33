/*
 * Makes the video material for tests and reads it back. texturedFrame draws a picture and burns
 * its number in; writeTestClip sends such pictures through a GStreamer encoder and muxer,
 * writeOurRecording through the engine's MkvWriter, and decodeFrameCodes or frameCodeOf recover
 * the numbers, so a test can tell which picture it got. The writers block until the file is
 * finished and return an error text, empty on success.
 */
#include "support/media_fixtures.h"

#include <QDir>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <cmath>
#include <cstring>
#include <random>

#include "engine/capture/frame_code.h"
#include "engine/capture/live_input.h"
#include "engine/core/formats.h"
#include "engine/core/gst_ptr.h"
#include "engine/engine.h"
#include "engine/record/mkv_writer.h"

namespace ravelin::testing {

using engine::VideoFrame;

// The noise generator is seeded from number and seed, so the same pair gives the same picture
// again. Each step of number moves the texture three pixels left and one row up.
std::shared_ptr<VideoFrame> texturedFrame(int width, int height, uint32_t number, uint32_t seed) {
    auto frame = VideoFrame::allocate(width, height);
    std::minstd_rand noise(seed * 7919u + number);
    const int shift = static_cast<int>(number * 3);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = frame->y() + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            const int texture = ((x + shift) * 5 ^ (y * 3 + shift)) & 0x7f;
            const int wave = static_cast<int>(40 * std::sin((x + shift) * 0.05) * std::cos(y * 0.03));
            // The sum runs from 20 (60 + 0 - 40 + 0) to 250 (60 + 127 + 40 + 23), so the upper
            // bound is the one that cuts, keeping luma in video range.
            row[x] = static_cast<uint8_t>(
                std::clamp(60 + texture + wave + static_cast<int>(noise() % 24), 16, 235));
        }
    }
    const int cw = frame->chromaWidth(), ch = frame->chromaHeight();
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            // Chroma planes have half the width, so half the shift keeps colour moving with the
            // luma. U stays within 96 to 159.
            frame->u()[static_cast<size_t>(y) * cw + x] =
                static_cast<uint8_t>(128 + ((x + shift / 2) % 64) - 32);
            // V depends on row and seed alone, so it stands still from picture to picture, within
            // 104 to 151.
            frame->v()[static_cast<size_t>(y) * cw + x] =
                static_cast<uint8_t>(128 + ((y + seed * 13) % 48) - 24);
        }
    // Burnt in last, or the texture would overwrite the code.
    engine::burnFrameCode(*frame, number);
    return frame;
}

std::shared_ptr<engine::LiveInput> startTestCamera(engine::Engine& engine, int n) {
    auto input = engine.createLiveInput();
    input->SetObjectName(QStringLiteral("input#%1").arg(n));
    input->SelectDevice("video", QStringLiteral("Test Pattern %1").arg(n));
    input->SetVideoFormat(0, engine::findVideoFormat(40)->record); // 640x360 at 30
    input->StartObject(nullptr);
    return input;
}

std::vector<int> decodeFrameCodes(const QString& path, const QString& decoder) {
    const QString description = QStringLiteral("filesrc location=\"%1\" ! %2 ! videoconvert ! "
                                               "video/x-raw,format=I420 ! appsink name=s sync=false")
                                    .arg(path, decoder);
    // gst_parse_launch returns a floating reference, which has to be sunk; gst_bin_get_by_name
    // below returns a full one, which is adopted as it is.
    auto pipeline = engine::ElementPtr::sink(gst_parse_launch(description.toUtf8().constData(), nullptr));
    auto sink = engine::ElementPtr::adopt(gst_bin_get_by_name(GST_BIN(pipeline.get()), "s"));
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    std::vector<int> codes;
    // A null sample ends the loop, either at the end of the stream or after 5 seconds without a
    // picture. A file that stops decoding therefore shows as a short or empty list, not as an
    // error text.
    while (auto sample = engine::SamplePtr::adopt(
               gst_app_sink_try_pull_sample(GST_APP_SINK(sink.get()), 5 * GST_SECOND))) {
        GstVideoInfo info;
        gst_video_info_from_caps(&info, gst_sample_get_caps(sample.get()));
        engine::BufferMap map(gst_sample_get_buffer(sample.get()), GST_MAP_READ);
        // The stride comes from the caps because GStreamer pads I420 rows to a multiple of 4
        // bytes: a 322 pixel wide picture has luma rows of 324.
        auto code =
            engine::readFrameCode(map.data(), GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info),
                                  GST_VIDEO_INFO_PLANE_STRIDE(&info, 0));
        codes.push_back(code ? static_cast<int>(*code) : -1);
    }
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    return codes;
}

// Builds a pipeline description around an appsrc, feeds it the pictures one by one and waits for
// the muxer to finish. Each encoder string names its muxer "mux", which is where the audio branch
// links in.
QString writeTestClip(const QString& path, int width, int height, int frames, int fps, ClipCodec codec,
                      bool with_audio) {
    gst_init(nullptr, nullptr);
    QString encoder;
    switch (codec) {
    case ClipCodec::MjpegAvi:
        encoder = QStringLiteral("jpegenc quality=90 ! avimux name=mux");
        break;
    case ClipCodec::MjpegMkv:
        encoder = QStringLiteral("jpegenc quality=90 ! matroskamux name=mux");
        break;
    case ClipCodec::H264Mp4:
        encoder = QStringLiteral("x264enc speed-preset=ultrafast key-int-max=30 bframes=0 ! h264parse ! "
                                 "mp4mux name=mux");
        break;
    }
    QString description =
        QStringLiteral("appsrc name=video format=time ! videoconvert ! %1 ! filesink location=\"%2\"")
            .arg(encoder, path);
    if (with_audio) {
        // MP4 gets its sound as AAC; the AVI and Matroska clips carry the raw 16-bit samples.
        const QString audio_encoder =
            codec == ClipCodec::H264Mp4 ? QStringLiteral("avenc_aac ! ") : QString();
        // One audio buffer per picture keeps both streams equally long: at 30 frames/s a buffer
        // holds 48000 / 30 = 1600 samples, so 750 pictures get 25 s of sound. The division drops
        // any remainder.
        description +=
            QStringLiteral(" audiotestsrc num-buffers=%1 samplesperbuffer=%2 freq=440 ! "
                           "audio/x-raw,rate=48000,channels=2,format=S16LE ! audioconvert ! %3mux.")
                .arg(frames)
                .arg(48000 / fps)
                .arg(audio_encoder);
    }
    GError* error = nullptr;
    auto pipeline = engine::ElementPtr::sink(gst_parse_launch(description.toUtf8().constData(), &error));
    if (error) {
        const QString text = QString::fromUtf8(error->message);
        g_error_free(error);
        return text;
    }
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline.get()), "video");
    auto caps = engine::CapsPtr::adopt(
        gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT, width,
                            "height", G_TYPE_INT, height, "framerate", GST_TYPE_FRACTION, fps, 1, nullptr));
    // The caps must be set before data flows, since raw buffers do not describe their own size or
    // format.
    gst_app_src_set_caps(GST_APP_SRC(src), caps.get());
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    for (int i = 0; i < frames; ++i) {
        auto frame = texturedFrame(width, height, static_cast<uint32_t>(i));
        // The picture is copied with its rows packed, while these caps imply rows padded to 4
        // bytes. Both layouts agree when the width is a multiple of 8: 320 gives rows of 320 and
        // 160.
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, frame->data.size(), nullptr);
        gst_buffer_fill(buffer, 0, frame->data.data(), frame->data.size());
        // Scaled from the index each time, so rounding does not add up: at 30 frames/s picture 1
        // is at 33333333 ns and picture 30 at exactly 1 s.
        GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(i, GST_SECOND, fps);
        GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(1, GST_SECOND, fps);
        // The push takes ownership of the buffer, so it is not unreferenced here.
        gst_app_src_push_buffer(GST_APP_SRC(src), buffer);
    }
    // Without the end of stream the muxer would not finalise the file and the wait below would run
    // into its timeout.
    gst_app_src_end_of_stream(GST_APP_SRC(src));
    gst_object_unref(src);
    auto bus = engine::BusPtr::adopt(gst_element_get_bus(pipeline.get()));
    auto msg = engine::MessagePtr::adopt(gst_bus_timed_pop_filtered(
        bus.get(), 120 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    QString result;
    if (!msg)
        result = QStringLiteral("timed out writing %1").arg(path);
    else if (GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_ERROR) {
        GError* err = nullptr;
        gst_message_parse_error(msg.get(), &err, nullptr);
        result = QString::fromUtf8(err ? err->message : "error");
        if (err) g_error_free(err);
    }
    // An element must be back in the NULL state before its last reference goes; this also closes
    // the output file.
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    return result;
}

int frameCodeOf(const engine::VideoFramePtr& frame) {
    if (!frame) return -1;
    const auto code = engine::readFrameCode(*frame);
    return code ? static_cast<int>(*code) : -1;
}

// The rectangle must lie inside the frame and have an area above zero, as neither is checked.
double meanLuma(const VideoFrame& frame, int x, int y, int w, int h) {
    double sum = 0;
    for (int r = y; r < y + h; ++r)
        for (int c = x; c < x + w; ++c)
            sum += frame.y()[static_cast<size_t>(r) * frame.width + c];
    return sum / (static_cast<double>(w) * h);
}

double rms(const engine::AudioBlock& block) {
    if (block.samples.empty()) return 0.0;
    double sum = 0;
    // Squares are summed as doubles because two full-scale samples (2 x 32768 x 32768) already
    // exceed a 32-bit int.
    for (int16_t s : block.samples)
        sum += static_cast<double>(s) * s;
    return std::sqrt(sum / block.samples.size());
}

QString writeOurRecording(const QString& path, int width, int height, int frames, int fps, int code_base,
                          int flat_luma) {
    engine::RecordingParams params;
    params.video = {width, height, fps, 1};
    params.audio.channels = 0;
    engine::MkvWriter writer;
    if (!writer.open(path.toStdString(), params)) return QString::fromStdString(writer.lastError());
    for (int n = 0; n < frames; ++n) {
        std::shared_ptr<engine::VideoFrame> frame;
        if (flat_luma >= 0) {
            frame = engine::VideoFrame::allocate(width, height);
            // The grey goes in before the code, which would otherwise be wiped out.
            engine::fillFrame(*frame, static_cast<uint8_t>(flat_luma), 128, 128);
            engine::burnFrameCode(*frame, static_cast<uint32_t>(code_base + n));
        } else {
            // Seed 7 gives these pictures other noise and V values than writeTestClip's, which use
            // the default seed 1, even where the numbers are equal.
            frame = texturedFrame(width, height, static_cast<uint32_t>(code_base + n), 7);
        }
        frame->pts_seconds = static_cast<double>(n) / fps;
        if (!writer.writeVideo(*frame)) return QString::fromStdString(writer.lastError());
    }
    // Closing can fail too, so a recording counts as written only after this.
    if (!writer.close()) return QString::fromStdString(writer.lastError());
    return QString();
}

QString writeReplayProject(const QString& folder) {
    QDir(folder).mkpath(QStringLiteral("store/JOGO"));
    // The first clip that fails ends the run, leaving the earlier ones on disk.
    for (int cam : {1, 2, 4}) {
        const QString error = writeTestClip(QStringLiteral("%1/store/JOGO/video%2.mkv").arg(folder).arg(cam),
                                            320, 180, 750, 30, ClipCodec::MjpegMkv);
        if (!error.isEmpty()) return error;
    }
    return QString();
}

// The cue points select frames 300 to 600 of the 750 in each clip. The paths must match those
// writeReplayProject writes; FILE_CH3 is filled in as well, though no such clip is made.
QVariantMap replayProjectMark(const QString& folder) {
    QVariantMap mark{{QStringLiteral("EVENT_NAME"), QStringLiteral("JOGO")},
                     {QStringLiteral("MEMO"), QStringLiteral("Gol aos 00:00:12 da etapa 1")},
                     {QStringLiteral("CUE_IN"), 10.0},
                     {QStringLiteral("CUE_OUT"), 20.0},
                     {QStringLiteral("TAG"), QStringLiteral("Gol")},
                     {QStringLiteral("ETAPA"), QStringLiteral("1")},
                     {QStringLiteral("DECORRIDO"), QStringLiteral("00:00:12")}};
    for (int cam = 1; cam <= 4; ++cam)
        mark.insert(QStringLiteral("FILE_CH%1").arg(cam),
                    QStringLiteral("%1/store/JOGO/video%2.mkv").arg(folder).arg(cam));
    return mark;
}

} // namespace ravelin::testing
