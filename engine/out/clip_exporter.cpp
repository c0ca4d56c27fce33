/*
 * Exports a stretch of a recording to an MP4 file on a worker thread. ExportClip checks the job
 * and starts run, which calls exportTo to build the pipeline and push pictures and sound, then
 * renames or removes the partial file and posts the outcome. Cancelling only sets the atomic
 * cancel_, which the worker polls in its loops. exportTo returns an empty text for success and for
 * cancel alike, so run has to look at cancel_ as well. The old worker is joined before a new one
 * starts, on close and on destruction.
 */
#include "engine/out/clip_exporter.h"

#include <fcntl.h>
#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QFileInfo>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>

#include "engine/core/gst_ptr.h"
#include "engine/play/recording_reader.h"

namespace ravelin::engine {

namespace {

// The sample rate of the finished file, and also the rate of the silence fed in when the recording
// has no usable sound.
constexpr int kExportSampleRate = 48000;
constexpr double kAudioChunkSeconds = 0.1;
// Sound is fed this far ahead of the picture so the muxer always has both at hand.
constexpr double kAudioLeadSeconds = 0.5;
// The feeding loop waits while more than this many frames' bytes are queued. A 1920x1080 I420
// frame is 3110400 bytes, so the wait starts above 9331200.
constexpr int kQueuedVideoFrames = 3;

// The calling thread gives way to everything else on the machine.
void lowerThreadPriority() {
    sched_param param{};
    // SCHED_BATCH accepts no other static priority than 0.
    param.sched_priority = 0;
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &param);
    // Linux keeps the nice value per thread, so the thread id is passed; the process id would name
    // the main thread instead.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 19);
}

// Runs on the thread that posts the message. Every streaming thread of the export
// comes from the export's own thread pool (`pool`), never from GStreamer's shared
// one, so a thread lowered here never goes on to serve a recorder; entering its
// loop it lowers its own priority (threads it starts later, x264's, inherit it).
GstBusSyncReply lowerStreamingThreads(GstBus*, GstMessage* message, gpointer pool) {
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_STREAM_STATUS) {
        GstStreamStatusType type;
        GstElement* owner = nullptr;
        gst_message_parse_stream_status(message, &type, &owner);
        // CREATE is posted before the task has its thread, the last moment at which the pool can
        // still be chosen. ENTER is posted by the new thread itself, which is why lowering the
        // caller there hits the right one.
        if (type == GST_STREAM_STATUS_TYPE_CREATE) {
            const GValue* value = gst_message_get_stream_status_object(message);
            if (value && G_VALUE_HOLDS(value, GST_TYPE_TASK))
                gst_task_set_pool(GST_TASK(g_value_get_object(value)), static_cast<GstTaskPool*>(pool));
        } else if (type == GST_STREAM_STATUS_TYPE_ENTER) {
            lowerThreadPriority();
        }
    }
    // Messages must go on to the bus queue, since pipelineError pops errors and end of stream from
    // there.
    return GST_BUS_PASS;
}

// A GstBuffer over a decoded frame's planes, holding the frame until GStreamer lets it go.
GstBuffer* wrapFrame(const VideoFramePtr& frame, GstClockTime pts, GstClockTime duration) {
    // The heap copy of the pointer keeps the frame alive until the buffer's memory is freed,
    // possibly on a streaming thread. The memory is read-only because slow motion wraps the same
    // frame in several buffers, so an element that wants to write must make its own copy.
    auto* holder = new VideoFramePtr(frame);
    GstBuffer* buffer = gst_buffer_new_wrapped_full(
        GST_MEMORY_FLAG_READONLY, const_cast<uint8_t*>(frame->data.data()), frame->data.size(), 0,
        frame->data.size(), holder, [](gpointer p) { delete static_cast<VideoFramePtr*>(p); });
    const gsize luma = static_cast<gsize>(frame->width) * frame->height;
    const gsize chroma = static_cast<gsize>(frame->chromaWidth()) * frame->chromaHeight();
    // For 1280x720 the offsets are 0, 921600 and 1152000. The planes are packed without padding,
    // while GStreamer's default I420 layout rounds strides up to multiples of four, so a width
    // such as 1366 would come out skewed without this meta.
    gsize offsets[3] = {0, luma, luma + chroma};
    gint strides[3] = {frame->width, frame->chromaWidth(), frame->chromaWidth()};
    gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_I420,
                                   static_cast<guint>(frame->width), static_cast<guint>(frame->height), 3,
                                   offsets, strides);
    GST_BUFFER_PTS(buffer) = pts;
    GST_BUFFER_DURATION(buffer) = duration;
    return buffer;
}

QString gstErrorText(GstMessage* message) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    // Both the error and the debug text are handed over to the caller, so both are freed below.
    gst_message_parse_error(message, &error, &debug);
    QString text = error ? QString::fromUtf8(error->message) : QStringLiteral("unknown error");
    if (error) g_error_free(error);
    g_free(debug);
    return text;
}

QString systemError() {
    // Reads errno, so it must be called before anything else that may change it.
    return QString::fromLocal8Bit(std::strerror(errno));
}

int evenDown(int value) {
    // 4:2:0 chroma halves both dimensions, so they must be even: 1081 becomes 1080, and 1 becomes
    // 2.
    return std::max(2, value - value % 2);
}

} // namespace

ClipExporter::ClipExporter(EngineCore& engine) : MediaObject(engine, QStringLiteral("export")) {}

ClipExporter::~ClipExporter() {
    // Set before the join, which would otherwise last until the whole export is finished.
    // Destroying a thread that is still joinable would end the program.
    cancel_ = true;
    joinWorker();
}

QStringList ClipExporter::missingElements() {
    QStringList missing;
    // These names mirror the pipeline description in exportTo; an element added there belongs here
    // too, so that its absence is reported by name.
    for (const char* name : {"appsrc", "videoscale", "videoconvert", "x264enc", "h264parse", "audioconvert",
                             "audioresample", "avenc_aac", "aacparse", "mp4mux", "filesink"}) {
        GstElementFactory* factory = gst_element_factory_find(name);
        if (factory)
            gst_object_unref(factory);
        else
            missing << QString::fromLatin1(name);
    }
    return missing;
}

QString ClipExporter::partialPath(const QString& final_path) {
    return final_path + QStringLiteral(".part");
}

void ClipExporter::joinWorker() {
    if (worker_.joinable()) worker_.join();
}

void ClipExporter::ExportClip(const ClipExportJob& job) {
    if (running_) throw EngineError(QStringLiteral("An export is already running"));
    if (job.recording_path.isEmpty() || job.output_path.isEmpty())
        throw EngineError(QStringLiteral("An export needs a recording and a file name"));
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(job.rate >= 0.1 && job.rate <= 2.0))
        throw EngineError(QStringLiteral("Export speed %1 is outside 0.1 .. 2.0").arg(job.rate));
    joinWorker(); // the previous export has already reported its end
    // Reset only after the join: the old worker still reads cancel_ after it has cleared running_,
    // and would report a cancelled export as finished.
    cancel_ = false;
    progress_ = 0.0;
    // Set before the thread starts, so that a very short export cannot have its own false
    // overwritten.
    running_ = true;
    setState(StateRunning);
    // The job is captured by value because the caller's object may be gone before the worker reads
    // it.
    worker_ = std::thread([this, job] { run(job); });
}

void ClipExporter::CancelExport() {
    // The worker notices at its next check, within about 200 ms while it waits for a live
    // recording and 100 ms while the file is being finished.
    cancel_ = true;
}

void ClipExporter::CloseObject() {
    cancel_ = true;
    // The worker sets the state and posts events on this object, so it has to end before the base
    // class closes.
    joinWorker();
    MediaObject::CloseObject();
}

void ClipExporter::run(ClipExportJob job) {
    lowerThreadPriority();
    const QString partial = partialPath(job.output_path);
    bool partial_created = false;
    QString error = exportTo(job, partial, partial_created);
    const QByteArray partial_name = QFile::encodeName(partial);
    if (error.isEmpty() && !cancel_) {
        // Renamed only when complete, and never over a file that appeared meanwhile.
        const QByteArray final_name = QFile::encodeName(job.output_path);
        // RENAME_NOREPLACE makes the check and the rename one step, so a file created since
        // exportTo looked gives EEXIST and stays as it is.
        if (renameat2(AT_FDCWD, partial_name.constData(), AT_FDCWD, final_name.constData(),
                      RENAME_NOREPLACE) != 0)
            error = errno == EEXIST
                        ? QStringLiteral("a file named %1 already exists").arg(job.output_path)
                        : QStringLiteral("cannot name the file %1: %2").arg(job.output_path, systemError());
    }
    // Only our own partial file is removed, never one another export is writing.
    if (partial_created && (!error.isEmpty() || cancel_)) ::unlink(partial_name.constData());
    // Cleared before the events go out, so that a handler which asks exporting() or starts the
    // next export finds this one over.
    running_ = false;
    if (cancel_) {
        setState(StateStopped);
        postEvent(QStringLiteral("export_cancelled"), QString());
    } else if (!error.isEmpty()) {
        fail(error);
    } else {
        // The feeding loop stops at 99 percent; 100 is posted only here, once the file has its
        // final name.
        progress_ = 1.0;
        postEvent(QStringLiteral("export_progress"), QStringLiteral("100"));
        setState(StateStopped);
        postEvent(QStringLiteral("export_done"), job.output_path);
    }
}

// The checks up to the exclusive open leave the target folder untouched. From partial_created on,
// a failure or cancel leaves a file behind that run removes.
QString ClipExporter::exportTo(const ClipExportJob& job, const QString& partial, bool& partial_created) {
    if (const QStringList missing = missingElements(); !missing.isEmpty())
        return QStringLiteral("the media elements %1 are not installed")
            .arg(missing.join(QStringLiteral(", ")));

    std::string open_error;
    auto reader = RecordingReader::open(job.recording_path.toStdString(), open_error);
    if (!reader)
        return QStringLiteral("the recording %1 cannot be read: %2")
            .arg(job.recording_path, QString::fromStdString(open_error));
    const VideoParams video = reader->videoParams();
    const double fps = reader->fps();
    if (reader->frameCount() == 0 || fps <= 0.0)
        return QStringLiteral("the recording %1 has no pictures").arg(job.recording_path);

    // The stretch of the recording; a live recording is waited for up to cue out.
    const double in_seconds = std::max(0.0, job.in_seconds);
    double out_seconds = job.out_seconds;
    if (out_seconds > in_seconds && reader->isLive()) {
        // One frame more than cue out needs: 10 s at 25 fps asks for 251.
        const auto needed = static_cast<int64_t>(std::ceil(out_seconds * fps)) + 1;
        // The time the missing frames should take plus 2 s of grace. With 200 of 251 frames there
        // at 25 fps that is 51 / 25 + 2 = 4.04 s, used up in slices of 0.2 s so that a cancel is
        // noticed. When it runs out, the export goes on with what has been recorded.
        double wait_seconds = (needed - reader->frameCount()) / fps + 2.0;
        while (!cancel_ && reader->frameCount() < needed && reader->isLive())
            if (reader->waitForFrames(needed, std::chrono::milliseconds(200)) || (wait_seconds -= 0.2) < 0)
                break;
    }
    if (cancel_) return QString();
    const double recorded_seconds = reader->frameCount() / fps;
    // A cue out at or before cue in, such as the default -1, means the recording's end, as does
    // one beyond it. If the stretch is still empty after that, cue in lies past the last picture.
    if (!(out_seconds > in_seconds) || out_seconds > recorded_seconds) out_seconds = recorded_seconds;
    if (!(out_seconds > in_seconds))
        return QStringLiteral("nothing was recorded between %1 s and %2 s")
            .arg(in_seconds)
            .arg(job.out_seconds);
    // The file keeps the recording's frame rate and the speed changes the number of frames: 10 s
    // at 25 fps gives 500 at rate 0.5 and 125 at rate 2.
    const auto output_frames =
        std::max<int64_t>(1, std::llround((out_seconds - in_seconds) * fps / job.rate));

    // The partial file is made here, so an unwritable folder is reported in plain words.
    const QByteArray partial_name = QFile::encodeName(partial);
    if (QFileInfo::exists(job.output_path))
        return QStringLiteral("a file named %1 already exists").arg(job.output_path);
    // O_EXCL fails when the partial file already exists, so two exports to one name cannot write
    // into each other. The descriptor is closed at once because filesink opens the file again by
    // name.
    const int fd = ::open(partial_name.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0)
        return QStringLiteral("cannot write in %1: %2")
            .arg(QFileInfo(job.output_path).absolutePath(), systemError());
    ::close(fd);
    partial_created = true;

    const int width = evenDown(job.width > 0 ? job.width : video.width);
    const int height = evenDown(job.height > 0 ? job.height : video.height);
    const AudioParams recorded_audio = reader->audioParams();
    // Samples are handled as int16_t and declared as S16LE, so other depths count as no sound.
    // Silence is fed then, and the file still gets its audio track.
    const bool has_audio = recorded_audio.present() && recorded_audio.bits_per_sample == 16;
    const int source_rate = has_audio ? recorded_audio.rate : kExportSampleRate;
    const int channels = has_audio ? recorded_audio.channels : 2;
    // Slowed sound: the samples are declared at rate times their own rate.
    const int declared_rate = std::max(1, static_cast<int>(std::lround(source_rate * job.rate)));

    // pass=qual makes quantizer a constant quality rather than a bit rate. key-int-max is two
    // seconds of frames, 50 at 25 fps, which bounds how far a player must decode after a seek.
    // faststart moves the index to the front of the file, which can only happen after the last
    // picture.
    QString description =
        QStringLiteral("appsrc name=video format=time ! videoscale ! videoconvert ! "
                       "video/x-raw,format=I420,width=%1,height=%2,pixel-aspect-ratio=1/1 ! "
                       "x264enc pass=qual quantizer=%3 speed-preset=veryfast threads=%4 key-int-max=%5 ! "
                       "video/x-h264,profile=high ! h264parse ! mux. "
                       "appsrc name=audio format=time ! audioconvert ! audioresample ! "
                       "audio/x-raw,rate=%6,channels=2 ! avenc_aac bitrate=%7 ! aacparse ! mux. "
                       "mp4mux name=mux faststart=true ! filesink name=file")
            .arg(width)
            .arg(height)
            .arg(std::clamp(job.quality, 0, 50))
            .arg(std::max(1, job.encoder_threads))
            .arg(std::max(1, static_cast<int>(std::lround(fps * 2))))
            .arg(kExportSampleRate)
            .arg(job.audio_bitrate);
    GError* parse_error = nullptr;
    // gst_parse_launch can return a pipeline and set an error as well, so the error is what gets
    // tested.
    auto pipeline = ElementPtr::sink(gst_parse_launch(description.toUtf8().constData(), &parse_error));
    if (parse_error) {
        const QString text = QString::fromUtf8(parse_error->message);
        g_error_free(parse_error);
        return QStringLiteral("the encoder cannot be set up: %1").arg(text);
    }
    auto video_src = ElementPtr::adopt(gst_bin_get_by_name(GST_BIN(pipeline.get()), "video"));
    auto audio_src = ElementPtr::adopt(gst_bin_get_by_name(GST_BIN(pipeline.get()), "audio"));
    auto file_sink = ElementPtr::adopt(gst_bin_get_by_name(GST_BIN(pipeline.get()), "file"));
    // Set as a property and not written into the description, where spaces or quotes in a path
    // would need escaping.
    g_object_set(file_sink.get(), "location", partial_name.constData(), nullptr);
    auto video_caps = CapsPtr::adopt(
        gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT, video.width,
                            "height", G_TYPE_INT, video.height, "framerate", GST_TYPE_FRACTION, video.fps_num,
                            video.fps_den, "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr));
    gst_app_src_set_caps(GST_APP_SRC(video_src.get()), video_caps.get());
    // The samples are passed unchanged but declared slower or faster. At rate 0.5, 48000 Hz sound
    // is declared as 24000 Hz, so one recorded second lasts two, and audioresample then brings it
    // to 48000 Hz.
    auto audio_caps = CapsPtr::adopt(gst_caps_new_simple(
        "audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout", G_TYPE_STRING, "interleaved", "rate",
        G_TYPE_INT, declared_rate, "channels", G_TYPE_INT, channels, nullptr));
    gst_app_src_set_caps(GST_APP_SRC(audio_src.get()), audio_caps.get());

    GstTaskPool* new_pool = gst_task_pool_new();
    // A floating reference is turned into an owned one first, because adopt takes over exactly one
    // reference.
    if (g_object_is_floating(new_pool)) gst_object_ref_sink(new_pool);
    auto pool = GstPtr<GstTaskPool>::adopt(new_pool);
    GError* pool_error = nullptr;
    gst_task_pool_prepare(pool.get(), &pool_error);
    if (pool_error) {
        const QString text = QString::fromUtf8(pool_error->message);
        g_error_free(pool_error);
        return QStringLiteral("the encoder cannot start its threads: %1").arg(text);
    }
    auto bus = BusPtr::adopt(gst_element_get_bus(pipeline.get()));
    // Installed before the pipeline leaves the NULL state, as the first CREATE messages arrive
    // during the change to PLAYING. The handler gets the pool as a bare pointer, so it is removed
    // before the pool goes.
    gst_bus_set_sync_handler(bus.get(), lowerStreamingThreads, pool.get(), nullptr);
    // Runs on each return from here on. It is declared after the smart pointers it borrows from,
    // so it is destroyed before them. Setting NULL also makes filesink close the file, so run
    // renames or removes a file that nobody is writing.
    struct Teardown {
        GstElement* pipeline;
        GstBus* bus;
        GstTaskPool* pool;
        ~Teardown() {
            gst_element_set_state(pipeline, GST_STATE_NULL); // every streaming thread has stopped
            gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
            gst_task_pool_cleanup(pool); // and the pool's threads end
        }
    } teardown{pipeline.get(), bus.get(), pool.get()};

    // Three results: no value when nothing happened within the wait, an empty text at end of
    // stream, and otherwise the error. A wait of 0 only polls.
    auto pipelineError = [&](GstClockTime wait) -> std::optional<QString> {
        auto message = MessagePtr::adopt(
            gst_bus_timed_pop_filtered(bus.get(), wait, GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_EOS)));
        if (!message) return std::nullopt;
        if (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_EOS) return QString();
        return QStringLiteral("the encoder stopped: %1").arg(gstErrorText(message.get()));
    };
    if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        const auto error = pipelineError(0);
        return error && !error->isEmpty()
                   ? *error
                   : QStringLiteral("the encoder cannot start (gst_element_set_state)");
    }

    // Sound: source samples from the clip's start, pushed in chunks ahead of the picture.
    const double first_pts = reader->framePtsSeconds(0);
    // Counted in source samples per channel, whatever the rate: 10 s at 48000 Hz is 480000.
    const auto audio_samples_total =
        static_cast<int64_t>(std::llround((out_seconds - in_seconds) * source_rate));
    int64_t audio_samples_done = 0;
    auto pushAudioUntil = [&](double output_seconds) {
        const auto chunk = static_cast<int64_t>(source_rate * kAudioChunkSeconds);
        while (audio_samples_done < audio_samples_total &&
               static_cast<double>(audio_samples_done) / declared_rate < output_seconds) {
            const int64_t count = std::min(chunk, audio_samples_total - audio_samples_done);
            std::vector<int16_t> samples;
            if (has_audio) {
                // Reading goes by source_rate and the time stamps by declared_rate. At rate 0.5
                // and 48000 Hz the second chunk of 4800 samples is read 0.1 s into the clip and
                // stamped 0.2 s. first_pts is added because cue in counts from the first frame,
                // not from the recording's own clock.
                const double from =
                    first_pts + in_seconds + static_cast<double>(audio_samples_done) / source_rate;
                AudioBlock block = reader->readAudio(from, from + static_cast<double>(count) / source_rate);
                samples = std::move(block.samples);
            }
            // Pads a short read with silence and cuts a long one, so the block always matches its
            // time stamps. Without recorded sound it makes the whole chunk silent.
            samples.resize(static_cast<size_t>(count) * channels, 0);
            const gsize bytes = samples.size() * sizeof(int16_t);
            GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
            gst_buffer_fill(buffer, 0, samples.data(), bytes);
            // Worked out from the running total and not by adding durations, so rounding errors do
            // not pile up.
            GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(audio_samples_done, GST_SECOND, declared_rate);
            GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(count, GST_SECOND, declared_rate);
            // The push takes over the buffer, so it is not released here.
            gst_app_src_push_buffer(GST_APP_SRC(audio_src.get()), buffer);
            audio_samples_done += count;
        }
    };

    // The mark's frames: from the one shown at cue in up to the last before cue out.
    const int64_t first_frame = reader->frameIndexForTime(in_seconds);
    // Cue out is exclusive: 10 s at 25 fps ends at frame 249. The outer max leaves at least the
    // first frame when the stretch is shorter than one.
    const int64_t last_frame =
        std::max(first_frame, std::min<int64_t>(reader->frameCount(), std::llround(out_seconds * fps)) - 1);
    const guint64 frame_bytes = VideoFrame::byteSize(video.width, video.height);
    VideoFramePtr frame;
    int64_t frame_index = -1;
    int percent = -1;
    for (int64_t n = 0; n < output_frames; ++n) {
        if (cancel_) return QString();
        // End of stream is only asked for after this loop, so meeting it here counts as an error.
        if (auto error = pipelineError(0); error)
            return error->isEmpty() ? QStringLiteral("early end") : *error;
        // Output times run at the recording's frame rate, whatever the speed: at 25 fps picture 3
        // starts at 120 ms. The duration is the distance to the next start, so rounding leaves no
        // gaps.
        const GstClockTime pts = gst_util_uint64_scale(n, GST_SECOND * video.fps_den, video.fps_num);
        const GstClockTime next = gst_util_uint64_scale(n + 1, GST_SECOND * video.fps_den, video.fps_num);
        pushAudioUntil(static_cast<double>(next) / GST_SECOND + kAudioLeadSeconds);
        // The recorded frame for this moment; repeated frames (slow motion) are decoded once.
        const int64_t wanted =
            std::min(last_frame, first_frame + static_cast<int64_t>(std::floor(n * job.rate + 1e-9)));
        // At rate 0.5 the offsets run 0, 0, 1, 1 and at rate 2 they run 0, 2, 4. The 1e-9 catches
        // products that fall just short of a whole number: 100 * 0.29 is 28.999999999999996 in
        // floating point and must give 29.
        if (wanted != frame_index || !frame) {
            std::string decode_error;
            frame = reader->decodeFrame(wanted, &decode_error);
            if (!frame)
                return QStringLiteral("frame %1 of the recording cannot be read: %2")
                    .arg(wanted)
                    .arg(QString::fromStdString(decode_error));
            frame_index = wanted;
        }
        // Never more than a few pictures wait in the pipeline.
        while (gst_app_src_get_current_level_bytes(GST_APP_SRC(video_src.get())) >
               kQueuedVideoFrames * frame_bytes) {
            if (cancel_) return QString();
            // The 5 ms wait on the bus serves as the pause between two looks at the queue, and an
            // encoder error ends it early.
            if (auto error = pipelineError(5 * GST_MSECOND); error)
                return error->isEmpty() ? QStringLiteral("early end") : *error;
        }
        gst_app_src_push_buffer(GST_APP_SRC(video_src.get()), wrapFrame(frame, pts, next - pts));
        progress_ = static_cast<double>(n + 1) / output_frames;
        // An event goes out only when the whole percent changes, not for each picture.
        if (const int now = static_cast<int>(99.0 * (n + 1) / output_frames); now != percent) {
            percent = now;
            postEvent(QStringLiteral("export_progress"), QString::number(percent));
        }
    }
    // A limit far beyond the clip, so the loop inside ends only when audio_samples_total is
    // reached.
    pushAudioUntil(1e12);
    // Both inputs have to end, because mp4mux finishes the file only when neither can bring more.
    gst_app_src_end_of_stream(GST_APP_SRC(video_src.get()));
    gst_app_src_end_of_stream(GST_APP_SRC(audio_src.get()));
    // End of stream reaches the bus once filesink has received everything. Its empty text is
    // returned as success, an error as its text.
    while (!cancel_)
        if (auto error = pipelineError(100 * GST_MSECOND); error) return *error;
    return QString();
}

} // namespace ravelin::engine
