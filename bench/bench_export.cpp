// Clip export of a 10 s mark from a 1080p30 recording while the camera keeps
// recording: our exporter (low priority) to 1280x720 and to 1920x1080 MP4, next to
// a bare GStreamer pipeline (matroskademux, jpegdec, x264enc, avenc_aac, mp4mux at
// normal priority) doing the 720p work on the same 10 s. Also the recorder's
// dropped frames over the whole run.
// Last line: export_720p_s=<a> export_1080p_s=<b> bare_720p_s=<c> recorder_dropped=<n>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>

#include "bench_common.h"
#include "engine/core/gst_ptr.h"
#include "engine/core/tevents.h"
#include "engine/engine.h"
#include "engine/out/clip_exporter.h"
#include "engine/record/writer_object.h"
#include "support/media_fixtures.h"

using namespace ravelin;
using namespace ravelin::engine;

namespace {

// Seconds from ExportClip to "export_done"; -1 on failure.
double timeExport(QCoreApplication& app, Engine& engine, const QString& recording, const QString& output,
                  int width, int height) {
    auto exporter = engine.createClipExporter();
    QString ended;
    TEvents sink([&](const QString&, const QString& name, const QString& param, MediaObject*) {
        if (name == "export_done" || name == "error") ended = name + ": " + param;
    });
    exporter->AttachEventSink(&sink);
    ClipExportJob job;
    job.recording_path = recording;
    job.output_path = output;
    job.in_seconds = 1.0;
    job.out_seconds = 11.0;
    job.width = width;
    job.height = height;
    const double t0 = bench::nowMs();
    exporter->ExportClip(job);
    while (ended.isEmpty()) {
        app.processEvents();
        QThread::msleep(5);
    }
    const double seconds = (bench::nowMs() - t0) / 1000.0;
    std::printf("  %dx%d: %s in %.2f s\n", width, height, qPrintable(ended), seconds);
    return ended.startsWith("export_done") ? seconds : -1.0;
}

// The same 10 s through a bare pipeline; seconds until EOS, -1 on failure.
double timeBarePipeline(const QString& recording, const QString& output) {
    const QString description =
        QStringLiteral("filesrc location=\"%1\" ! matroskademux name=d "
                       "d.video_0 ! queue ! jpegdec ! videoscale ! videoconvert ! "
                       "video/x-raw,format=I420,width=1280,height=720 ! "
                       "x264enc pass=qual quantizer=23 speed-preset=veryfast threads=2 key-int-max=60 ! "
                       "h264parse ! mux. d.audio_0 ! queue ! audioconvert ! audioresample ! "
                       "audio/x-raw,rate=48000,channels=2 ! avenc_aac bitrate=128000 ! aacparse ! mux. "
                       "mp4mux name=mux faststart=true ! filesink location=\"%2\"")
            .arg(recording, output);
    GError* error = nullptr;
    auto pipeline = ElementPtr::sink(gst_parse_launch(description.toUtf8().constData(), &error));
    if (error) {
        std::printf("  bare pipeline: %s\n", error->message);
        g_error_free(error);
        return -1.0;
    }
    gst_element_set_state(pipeline.get(), GST_STATE_PAUSED);
    gst_element_get_state(pipeline.get(), nullptr, nullptr, 10 * GST_SECOND);
    // Start at 1 s and stop at 11 s, as the export does.
    gst_element_seek(pipeline.get(), 1.0, GST_FORMAT_TIME,
                     GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), GST_SEEK_TYPE_SET,
                     1 * GST_SECOND, GST_SEEK_TYPE_SET, 11 * GST_SECOND);
    const double t0 = bench::nowMs();
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    auto bus = BusPtr::adopt(gst_element_get_bus(pipeline.get()));
    auto message = MessagePtr::adopt(gst_bus_timed_pop_filtered(
        bus.get(), 300 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    const double seconds = (bench::nowMs() - t0) / 1000.0;
    const bool ok = message && GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_EOS;
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    std::printf("  bare 1280x720: %s in %.2f s\n", ok ? "done" : "failed", seconds);
    return ok ? seconds : -1.0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    gst_init(nullptr, nullptr);
    // A folder of its own, so two runs never share their recordings.
    QTemporaryDir scratch(QDir::tempPath() + "/ravelin-bench-export-XXXXXX");
    const QString folder = scratch.path();
    const QString path = folder + "/video1.mkv";

    Engine engine;
    auto camera = std::make_shared<bench::MemoryCamera>(engine, 1920, 1080, 11);
    camera->SetObjectName("input#1");
    camera->StartObject(nullptr);
    auto writer = engine.createWriter();
    writer->SetWriterTarget(path, QString());
    writer->StartObject(camera.get());
    std::printf("recording 1080p30 for 12 s, then exporting 1 s .. 11 s while it goes on recording...\n");
    QThread::msleep(12000);

    // Frames the recorder dropped during each phase (the machine's other load counts too).
    auto dropped = [&] { return writer->GetProperty("stat::dropped").toLongLong(); };
    long long before = dropped();
    auto phase = [&](const char* name) {
        const long long now = dropped();
        std::printf("  recorder dropped %lld frames during %s\n", now - before, name);
        before = now;
    };
    phase("the recording alone");
    const double export_720 = timeExport(app, engine, path, folder + "/clip720.mp4", 1280, 720);
    phase("the 720p export");
    const double export_1080 = timeExport(app, engine, path, folder + "/clip1080.mp4", 1920, 1080);
    phase("the 1080p export");
    const double bare_720 = timeBarePipeline(path, folder + "/bare720.mp4");
    phase("the bare pipeline");
    for (const char* name : {"clip720", "clip1080", "bare720"})
        std::printf(
            "  %s.mp4: %zu pictures\n", name,
            testing::decodeFrameCodes(folder + "/" + name + ".mp4", "qtdemux ! h264parse ! avdec_h264")
                .size());

    writer->CloseObject();
    camera->CloseObject();
    std::printf("recorded %s s, %s frames\n", qPrintable(writer->GetProperty("stat::video_time")),
                qPrintable(writer->GetProperty("stat::frames")));
    std::printf("export_720p_s=%.2f export_1080p_s=%.2f bare_720p_s=%.2f recorder_dropped=%lld\n", export_720,
                export_1080, bare_720, dropped());
    return export_720 > 0 && export_1080 > 0 ? 0 : 1;
}
