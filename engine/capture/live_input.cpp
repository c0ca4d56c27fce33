/*
 * Keeps a selected camera or generated test device running and passes its pictures and sound on to
 * the object's output. The selection and formats are plain fields under mutex_; openDevice reads
 * them and starts either a TestPatternSource or a GStreamer pipeline built from text, and both
 * count their pictures in captured_ and publish from their own threads. A failure on one of those
 * threads is just noted in failure_, and the supervising thread does the closing and reopening.
 * The supervisor must therefore be stopped before the device, or it could open the device again
 * behind the caller. mutex_ is not recursive and the device threads take it too, so it is released
 * before listing devices, stopping a device or joining a thread.
 */
#include "engine/capture/live_input.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <chrono>
#include <cstring>

#include "engine/capture/frame_code.h"
#include "engine/capture/test_pattern.h"
#include "engine/core/gst_frames.h"

namespace ravelin::engine {

namespace {
constexpr int kTestPatterns = 4;
const char* const kNone = "<None>";

// Asks GStreamer once for the devices of a class and turns each into text that gst_parse_launch
// can build again later. The monitor is not started, so the list is a snapshot and does not follow
// devices coming and going.
std::vector<DeviceEntry> probeDevices(const char* klass) {
    std::vector<DeviceEntry> found;
    GstDeviceMonitor* monitor = gst_device_monitor_new();
    // Null caps put no limit on the formats a device may offer.
    gst_device_monitor_add_filter(monitor, klass, nullptr);
    GList* list = gst_device_monitor_get_devices(monitor);
    for (GList* l = list; l; l = l->next) {
        auto* device = GST_DEVICE(l->data);
        DeviceEntry e;
        gchar* name = gst_device_get_display_name(device);
        e.name = QString::fromUtf8(name);
        g_free(name);
        gchar* klass_text = gst_device_get_device_class(device);
        e.description = QString::fromUtf8(klass_text);
        g_free(klass_text);
        // The element is made just to read its factory and property, then released. A device that
        // yields no element stays in the list with an empty gst_description.
        if (GstElement* el = gst_device_create_element(device, nullptr)) {
            // Remember how to rebuild the element: factory name plus its device property.
            GstElementFactory* factory = gst_element_get_factory(el);
            QString desc = QString::fromUtf8(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)));
            // The first of these properties the element has is the one used, even if its value is
            // empty. A v4l2src whose device is /dev/video0 becomes: v4l2src device="/dev/video0".
            for (const char* prop : {"device", "device-number", "device-name"}) {
                if (GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(el), prop)) {
                    GValue value = G_VALUE_INIT;
                    g_value_init(&value, spec->value_type);
                    g_object_get_property(G_OBJECT(el), prop, &value);
                    gchar* text = gst_value_serialize(&value);
                    if (text && *text)
                        desc += QStringLiteral(" %1=\"%2\"")
                                    .arg(QString::fromUtf8(prop), QString::fromUtf8(text));
                    g_free(text);
                    g_value_unset(&value);
                    break;
                }
            }
            e.gst_description = desc;
            gst_object_unref(el);
        }
        found.push_back(e);
    }
    // The caller owns both the list and a reference to each device in it.
    g_list_free_full(list, gst_object_unref);
    gst_object_unref(monitor);
    return found;
}
} // namespace

// Both formats start as the first program format, so openDevice has a usable one even if none was
// set; the two program lists must not be empty.
LiveInput::LiveInput(EngineCore& engine)
    : MediaObject(engine, QStringLiteral("live")), generated_devices_(engine.generatedDevicesShared()) {
    output_ = std::make_shared<SourcePort>();
    video_format_ = programVideoFormats().front();
    audio_format_ = programAudioFormats().front();
}

// The supervisor goes first because it calls openDevice, and a std::thread destroyed while still
// joinable ends the process. The device callbacks hold a bare pointer to this object, so they must
// have ended before the members go.
LiveInput::~LiveInput() {
    stopSupervisor();
    stopDevice();
}

// Lists what can be chosen for a kind; an unknown kind gives an empty list. The two line-in kinds
// lock mutex_, so a caller must not hold it.
std::vector<DeviceEntry> LiveInput::devices(const QString& kind) const {
    std::vector<DeviceEntry> list;
    if (kind == QLatin1String("video")) {
        // The "generated:N" text is not a GStreamer description: openDevice recognises these
        // devices by name and returns before any pipeline text is built.
        for (int n = 1; n <= kTestPatterns; ++n)
            list.push_back({QStringLiteral("Test Pattern %1").arg(n), QStringLiteral("Generated test device"),
                            QStringLiteral("generated:%1").arg(n)});
        // Probed at the first request and then shared by every LiveInput in the process. A
        // camera's description thus stays available while it is unplugged, which is what lets the
        // supervisor try it again; a camera first connected later does not appear.
        static const std::vector<DeviceEntry> cameras = probeDevices("Video/Source");
        list.insert(list.end(), cameras.begin(), cameras.end());
    } else if (kind == QLatin1String("audio")) {
        list.push_back({QStringLiteral("Test Tone"), QStringLiteral("Generated tone"),
                        QStringLiteral("audiotestsrc is-live=true wave=sine volume=0.2")});
        static const std::vector<DeviceEntry> inputs = probeDevices("Audio/Source");
        list.insert(list.end(), inputs.begin(), inputs.end());
    } else if (kind == QLatin1String("video::line-in")) {
        std::lock_guard lock(mutex_);
        if (video_device_.startsWith(QLatin1String("Test Pattern")))
            list.push_back({QStringLiteral("Pattern"), QStringLiteral("Generated picture"), {}});
        else if (!video_device_.isEmpty())
            list.push_back({QStringLiteral("Video In"), QStringLiteral("Device input"), {}});
    } else if (kind == QLatin1String("audio::line-in")) {
        // With a test pattern as the video device the sound line is the tone, whichever audio
        // device is selected.
        std::lock_guard lock(mutex_);
        if (video_device_.startsWith(QLatin1String("Test Pattern")) ||
            audio_device_ == QLatin1String("Test Tone"))
            list.push_back({QStringLiteral("Tone"), QStringLiteral("Generated tone"), {}});
        else if (!audio_device_.isEmpty())
            list.push_back({QStringLiteral("Audio In"), QStringLiteral("Device input"), {}});
    }
    return list;
}

int LiveInput::GetDeviceCount(int, const QString& kind) const {
    return static_cast<int>(devices(kind).size());
}

void LiveInput::GetDeviceByIndex(int, const QString& kind, int index, QString* name,
                                 QString* description) const {
    // The list is taken once, so the range check and the reads below agree. Either output pointer
    // may be null.
    const auto list = devices(kind);
    if (index < 0 || index >= static_cast<int>(list.size()))
        throw EngineError(QStringLiteral("No %1 device at position %2").arg(kind).arg(index));
    if (name) *name = list[static_cast<size_t>(index)].name;
    if (description) *description = list[static_cast<size_t>(index)].description;
}

// Checks the name against the current list, then stores it. A running device is not touched;
// openDevice reads the selection the next time it runs.
void LiveInput::SelectDevice(const QString& kind, const QString& name, const QString& parameters) {
    const bool none = name.isEmpty() || name == QLatin1String(kNone);
    if (!none) {
        bool known = false;
        for (const auto& d : devices(kind))
            known = known || d.name == name;
        // A WebRTC input is reached through its parameters, not through the list.
        if (!known && !(kind == QLatin1String("video") && name == QLatin1String("WebRTC")))
            throw EngineError(QStringLiteral("There is no %1 device named \"%2\"").arg(kind, name));
    }
    // Locked after the check above, because devices() takes the same mutex for the line-in kinds.
    std::lock_guard lock(mutex_);
    // An empty name and "<None>" are both stored as an empty string, the mark for nothing selected
    // in the rest of the class.
    const QString value = none ? QString() : name;
    if (kind == QLatin1String("video")) {
        video_device_ = value;
        video_params_ = parameters;
        // The line belonged to the previous device, so it is forgotten, and GetSelectedDevice
        // reports the first line of the new one.
        video_line_.clear();
        // A test pattern brings its tone with it, replacing the audio device chosen before.
        if (value.startsWith(QLatin1String("Test Pattern"))) audio_device_ = QStringLiteral("Test Tone");
    } else if (kind == QLatin1String("audio")) {
        audio_device_ = value;
    } else if (kind == QLatin1String("video::line-in")) {
        video_line_ = value;
    } else if (kind == QLatin1String("audio::line-in")) {
        audio_line_ = value;
    } else {
        // An unknown kind gets this far just with an empty name or "<None>"; any other name was
        // refused above, since devices() lists nothing for such a kind.
        throw EngineError(QStringLiteral("Unknown device kind %1").arg(kind));
    }
}

void LiveInput::GetSelectedDevice(const QString& kind, QString* name, QString* parameters, int* index) const {
    QString selected, params;
    {
        // This block ends before devices() is called, which may need the same lock.
        std::lock_guard lock(mutex_);
        if (kind == QLatin1String("video")) {
            selected = video_device_;
            params = video_params_;
        } else if (kind == QLatin1String("audio")) {
            selected = audio_device_;
        } else if (kind == QLatin1String("video::line-in")) {
            selected = video_line_;
        } else if (kind == QLatin1String("audio::line-in")) {
            selected = audio_line_;
        }
    }
    // Stays -1 when the selection is not in the list, as with no device or "WebRTC". If two
    // devices share a name the later one is reported, the same one pipelineDescription picks.
    int position = -1;
    const auto list = devices(kind);
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].name == selected) position = static_cast<int>(i);
    // With no line chosen, the first one offered is reported as selected at position 0;
    // video_line_ and audio_line_ themselves stay empty.
    if (kind.endsWith(QLatin1String("line-in")) && selected.isEmpty() && !list.empty()) {
        selected = list.front().name;
        position = 0;
    }
    if (name) *name = selected;
    if (parameters) *parameters = params;
    if (index) *index = position;
}

std::vector<NamedVideoFormat> LiveInput::videoFormatsLocked() const {
    // Generated devices and cameras are offered the program formats; a camera that
    // cannot give one is scaled to it.
    return programVideoFormats();
}

int LiveInput::GetVideoFormatCount(int) const {
    return static_cast<int>(programVideoFormats().size());
}

NamedVideoFormat LiveInput::GetVideoFormatByIndex(int, int index) const {
    const auto& list = programVideoFormats();
    if (index < 0 || index >= static_cast<int>(list.size()))
        throw EngineError(QStringLiteral("No video format at position %1").arg(index));
    return list[static_cast<size_t>(index)];
}

// Changes the stored choice alone. A running capture keeps its picture size and rate until
// openDevice runs again, from StartObject or from the supervisor.
void LiveInput::SetVideoFormat(int, const VideoFormatRecord& record) {
    const NamedVideoFormat* known = findVideoFormat(record.code);
    if (!known) throw EngineError(QStringLiteral("Unknown video format code %1").arg(record.code));
    std::lock_guard lock(mutex_);
    video_format_ = *known;
}

NamedVideoFormat LiveInput::GetVideoFormat(int) const {
    std::lock_guard lock(mutex_);
    return video_format_;
}

int LiveInput::GetAudioFormatCount(int) const {
    return static_cast<int>(programAudioFormats().size());
}

NamedAudioFormat LiveInput::GetAudioFormatByIndex(int, int index) const {
    const auto& list = programAudioFormats();
    if (index < 0 || index >= static_cast<int>(list.size()))
        throw EngineError(QStringLiteral("No audio format at position %1").arg(index));
    return list[static_cast<size_t>(index)];
}

void LiveInput::SetAudioFormat(int, const AudioFormatRecord& record) {
    std::lock_guard lock(mutex_);
    // Rate and channel count decide the match, and the whole program format is stored. Without a
    // match the format in use stays as it was and the call throws.
    for (const auto& f : programAudioFormats())
        if (f.record.rate == record.rate && f.record.channels == record.channels) {
            audio_format_ = f;
            return;
        }
    throw EngineError(
        QStringLiteral("Unsupported audio format %1 Hz %2 ch").arg(record.rate).arg(record.channels));
}

NamedAudioFormat LiveInput::GetAudioFormat(int) const {
    std::lock_guard lock(mutex_);
    return audio_format_;
}

// Writes the capture as gst_parse_launch text: the video branch, then an audio branch if the audio
// device has a description. The result is empty when the selected video device has none, and
// openDevice turns that into an error.
QString LiveInput::pipelineDescription() const {
    QString video_source, audio_source;
    // Both lists are fetched before locking, so a first probe of the hardware does not hold up the
    // device threads or other callers.
    const auto video_list = devices(QStringLiteral("video"));
    const auto audio_list = devices(QStringLiteral("audio"));
    std::lock_guard lock(mutex_);
    for (const auto& d : video_list)
        if (d.name == video_device_) video_source = d.gst_description;
    for (const auto& d : audio_list)
        if (d.name == audio_device_) audio_source = d.gst_description;
    if (video_source.isEmpty()) return QString();
    const auto& f = video_format_.record;
    const auto& a = audio_format_.record;
    // The caps after the converters fix the size, rate and I420 layout whatever the camera
    // delivers. sync=false hands pictures over as they arrive, and drop=true discards the oldest
    // beyond four, so a slow reader does not stall the camera.
    QString description =
        QStringLiteral("%1 ! videoconvert ! videoscale ! videorate ! "
                       "video/x-raw,format=I420,width=%2,height=%3,framerate=%4/%5,pixel-aspect-ratio=1/1 ! "
                       "appsink name=video sync=false max-buffers=4 drop=true emit-signals=true")
            .arg(video_source)
            .arg(f.width)
            .arg(f.height)
            .arg(f.fps_num)
            .arg(f.fps_den);
    if (!audio_source.isEmpty()) {
        // One audio block per video frame keeps the sound in step with the pictures.
        const int samples_per_frame = a.rate * f.fps_den / f.fps_num;
        // samplesperbuffer is a property of audiotestsrc; other sources choose their own block
        // size. At 48000 Hz and 25/1 a block is 48000 * 1 / 25 = 1920 samples; at 30000/1001 the
        // division gives 1601, the fraction being cut.
        if (audio_source.startsWith(QLatin1String("audiotestsrc")))
            audio_source += QStringLiteral(" samplesperbuffer=%1").arg(samples_per_frame);
        description += QStringLiteral(" %1 ! audioconvert ! audioresample ! "
                                      "audio/x-raw,format=S16LE,layout=interleaved,rate=%2,channels=%3 ! "
                                      "appsink name=audio sync=false async=false max-buffers=16 drop=true "
                                      "emit-signals=true")
                           .arg(audio_source)
                           .arg(a.rate)
                           .arg(a.channels);
    }
    return description;
}

// Runs on GStreamer's streaming thread. A sample that cannot be used is skipped with GST_FLOW_OK,
// since an error return would stop the stream.
GstFlowReturn LiveInput::onVideoSample(GstElement* sink, gpointer data) {
    auto* self = static_cast<LiveInput*>(data);
    auto sample = SamplePtr::adopt(gst_app_sink_pull_sample(GST_APP_SINK(sink)));
    if (!sample) return GST_FLOW_OK;
    auto frame = frameFromSample(sample.get());
    if (!frame) return GST_FLOW_OK;
    // fetch_add returns the count before adding, so the first picture is number 0. Numbers run on
    // through a reopening, and the supervisor sees the change in captured_ as proof that the
    // device is sending.
    const uint64_t number = self->captured_.fetch_add(1);
    frame->sequence = static_cast<int64_t>(number); // a real camera's picture is left as it is
    self->publish(frame);
    return GST_FLOW_OK;
}

GstFlowReturn LiveInput::onAudioSample(GstElement* sink, gpointer data) {
    auto* self = static_cast<LiveInput*>(data);
    auto sample = SamplePtr::adopt(gst_app_sink_pull_sample(GST_APP_SINK(sink)));
    if (!sample) return GST_FLOW_OK;
    GstBuffer* buffer = gst_sample_get_buffer(sample.get());
    BufferMap map(buffer, GST_MAP_READ);
    if (!map.ok()) return GST_FLOW_OK;
    auto block = std::make_shared<AudioBlock>();
    {
        // Held just to copy the two numbers; publishing is done without the lock.
        std::lock_guard lock(self->mutex_);
        block->rate = self->audio_format_.record.rate;
        block->channels = self->audio_format_.record.channels;
    }
    // S16LE takes two bytes a sample and the size covers all channels: 1920 stereo samples are
    // 7680 bytes and give 3840 entries.
    block->samples.resize(map.size() / 2);
    std::memcpy(block->samples.data(), map.data(), block->samples.size() * 2);
    // GStreamer times are in nanoseconds, so 40000000 becomes 0.04 s. A buffer without a time gets
    // 0.
    block->pts_seconds =
        GST_BUFFER_PTS_IS_VALID(buffer) ? static_cast<double>(GST_BUFFER_PTS(buffer)) / GST_SECOND : 0.0;
    self->publishAudio(block);
    return GST_FLOW_OK;
}

// A sync handler runs on the thread that posted the message, often a streaming thread, which
// cannot shut down its own pipeline; deviceFailed therefore leaves that to the supervisor. Every
// message is dropped, so none pile up on a bus that nobody reads.
GstBusSyncReply LiveInput::onBusMessage(GstBus*, GstMessage* message, gpointer data) {
    auto* self = static_cast<LiveInput*>(data);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        self->deviceFailed(QString::fromUtf8(error ? error->message : "device error"));
        if (error) g_error_free(error);
    } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
        self->deviceFailed(QStringLiteral("the device stopped sending"));
    }
    gst_message_unref(message); // dropped messages are the handler's to free
    return GST_BUS_DROP;
}

// Also restarts a running object: supervisor and device are ended first, in that order. If
// openDevice throws, no supervisor is started and the state is not changed here.
void LiveInput::StartObject(MediaObject*) {
    stopSupervisor();
    watchSignal(false);
    stopDevice();
    // Must be taken before the device opens, as pictures may arrive before openDevice returns;
    // deviceFailed and the supervisor compare against it to tell whether any came.
    captured_at_start_ = captured_.load();
    openDevice();
    setState(StateRunning);
    watchSignal(true); // a device that goes away shows as a loss of signal
    startSupervisor();
}

// Copies the selection under the lock and does the slow opening without it. It replaces nothing,
// so stopDevice must have run before. The new generator or pipeline becomes a member once it has
// started; on a throw nothing is stored.
void LiveInput::openDevice() {
    int pattern = 0;
    QString device;
    NamedVideoFormat video;
    NamedAudioFormat audio;
    bool tone = false;
    {
        std::lock_guard lock(mutex_);
        device = video_device_;
        // "Test Pattern " is 13 characters long, so "Test Pattern 3" leaves "3". Text that is not
        // a number gives 0 and falls through to the pipeline path.
        if (device.startsWith(QLatin1String("Test Pattern "))) pattern = device.mid(13).toInt();
        video = video_format_;
        audio = audio_format_;
        tone = audio_device_ == QLatin1String("Test Tone");
    }
    if (pattern >= 1) {
        // A generated device: no capture pipeline, frames straight from the generator.
        if (!generated_devices_->isPlugged(device))
            throw EngineError(QStringLiteral("%1: cannot open %2: no such device").arg(identity(), device));
        // The callbacks do for a generated device what onVideoSample and onAudioSample do for a
        // real one. Without the test tone the audio callback is empty.
        auto generator = std::make_unique<TestPatternSource>(
            pattern, video.record, audio.record,
            [this](const VideoFramePtr& frame) {
                captured_.fetch_add(1);
                publish(frame);
            },
            tone ? TestPatternSource::AudioCallback(
                       [this](const AudioBlockPtr& block) { publishAudio(block); })
                 : TestPatternSource::AudioCallback());
        // "test_pattern" = "sync": flash and click once a second, for sound-to-picture checks.
        generator->setSyncMode(GetProperty(QStringLiteral("test_pattern")) == QLatin1String("sync"));
        generator->setDevice(generated_devices_, device,
                             [this](const QString& reason) { deviceFailed(reason); });
        generator->start();
        std::lock_guard lock(mutex_);
        generator_ = std::move(generator);
        return;
    }
    const QString description = pipelineDescription();
    if (description.isEmpty())
        throw EngineError(QStringLiteral("%1: no video device selected").arg(identity()));
    GError* error = nullptr;
    auto pipeline = ElementPtr::sink(gst_parse_launch(description.toUtf8().constData(), &error));
    if (error) {
        const QString text = QString::fromUtf8(error->message);
        g_error_free(error);
        throw EngineError(QStringLiteral("%1: cannot build the capture: %2").arg(identity(), text));
    }
    // The lookup returns a reference of its own, released once connected. Connecting before
    // PLAYING ensures that the first sample is not missed.
    if (GstElement* video_sink = gst_bin_get_by_name(GST_BIN(pipeline.get()), "video")) {
        g_signal_connect(video_sink, "new-sample", G_CALLBACK(onVideoSample), this);
        gst_object_unref(video_sink);
    }
    // There is no such sink when no audio device was found, and the capture then runs with
    // pictures alone.
    if (GstElement* audio_sink = gst_bin_get_by_name(GST_BIN(pipeline.get()), "audio")) {
        g_signal_connect(audio_sink, "new-sample", G_CALLBACK(onAudioSample), this);
        gst_object_unref(audio_sink);
    }
    auto bus = BusPtr::adopt(gst_element_get_bus(pipeline.get()));
    // Set before starting, so that an error posted during the start is heard too.
    gst_bus_set_sync_handler(bus.get(), onBusMessage, this, nullptr);
    // Just an outright failure is caught here. A device that starts asynchronously and fails later
    // reports through the bus handler.
    if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
        throw EngineError(QStringLiteral("%1: the device could not be started").arg(identity()));
    }
    std::lock_guard lock(mutex_);
    pipeline_ = std::move(pipeline);
}

// Takes the device out of the members under the lock and shuts it down outside it. Both shutdowns
// wait for threads that may themselves be waiting for mutex_, in deviceFailed or onAudioSample, so
// holding it here would deadlock. With nothing open it does nothing.
void LiveInput::stopDevice() {
    ElementPtr pipeline;
    std::unique_ptr<TestPatternSource> generator;
    {
        std::lock_guard lock(mutex_);
        pipeline = std::move(pipeline_);
        generator = std::move(generator_);
    }
    generator.reset(); // joins the generator's thread
    if (!pipeline) return;
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    auto bus = BusPtr::adopt(gst_element_get_bus(pipeline.get()));
    gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
}

// captured_at_start_ is set by StartObject and not by a reopening, so once a device has sent a
// picture, later failed attempts go to the supervisor and not to the error state.
void LiveInput::deviceFailed(const QString& reason) {
    if (captured_.load() == captured_at_start_.load()) {
        // It never sent a picture: a device that does not work, told as today.
        fail(QStringLiteral("%1: %2").arg(identity(), reason));
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // The first reason is kept; errors that follow from it do not replace it.
        if (!failure_.isEmpty()) return;
        failure_ = reason;
    }
    supervisor_cv_.notify_all();
}

// The previous thread must have been joined, since assigning to a joinable std::thread ends the
// process. A reason left from an earlier run would make the new thread reopen a healthy device at
// once.
void LiveInput::startSupervisor() {
    {
        std::lock_guard lock(mutex_);
        closing_ = false;
        failure_.clear();
    }
    supervisor_ = std::thread([this] { superviseDevice(); });
}

// May be called when no thread runs. It must not be called on the supervising thread, which would
// be joining itself, nor with mutex_ held, which that thread needs in order to finish.
void LiveInput::stopSupervisor() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    supervisor_cv_.notify_all();
    if (supervisor_.joinable()) supervisor_.join();
}

// The supervising thread: notices a device that failed or went silent after it
// sent pictures, then reopens it once a second, quietly, until it sends again.
void LiveInput::superviseDevice() {
    using namespace std::chrono_literals;
    // The lock is held except while waiting and around the calls that open, stop or report,
    // because those take it themselves or wait for threads that do.
    std::unique_lock lock(mutex_);
    while (!closing_) {
        // Wakes at once on a reported failure or on closing, and otherwise every 250 ms to check
        // for silence, so a stalled device is noticed between about 3 and 3.25 seconds after its
        // last picture.
        supervisor_cv_.wait_for(lock, 250ms, [&] { return closing_ || !failure_.isEmpty(); });
        if (closing_) break;
        if (failure_.isEmpty()) {
            const bool sent = captured_.load() != captured_at_start_.load();
            // A device that has not sent anything since StartObject is not treated as lost,
            // however long it stays silent.
            if (!sent || steadyClockMs() - output_->lastVideoMs() < kSilenceMs) continue;
            failure_ = QStringLiteral("no picture for %1 seconds").arg(kSilenceMs / 1000);
        }
        // Copied because failure_ may change as soon as the lock is released.
        const QString reason = failure_;
        lock.unlock();
        setState(StateBreak);
        postEvent(QStringLiteral("reconnecting"), QStringLiteral("%1: %2").arg(identity(), reason));
        stopDevice();
        lock.lock();
        while (!closing_) {
            // The pause comes before each attempt, the first included, and closing cuts it short.
            if (supervisor_cv_.wait_for(lock, 1s, [&] { return closing_; })) break;
            // Stopping the old device may itself have reported an error; left in place it would
            // make the new attempt look failed.
            failure_.clear();
            // Read before opening, so that a picture sent while openDevice is still running
            // counts.
            const uint64_t before = captured_.load();
            lock.unlock();
            bool opened = true;
            try {
                openDevice();
            } catch (const EngineError&) {
                opened = false; // still away: the next attempt in a second
            }
            lock.lock();
            // A device that opens is back once it sends a picture.
            for (int waited_ms = 0; opened && waited_ms < kSilenceMs && !closing_ && failure_.isEmpty() &&
                                    captured_.load() == before;
                 waited_ms += 50)
                supervisor_cv_.wait_for(lock, 50ms);
            // A picture followed at once by a failure does not count as back. On success the outer
            // loop takes up its watch again with failure_ empty.
            if (captured_.load() != before && failure_.isEmpty()) {
                setState(StateRunning);
                break;
            }
            lock.unlock();
            // Closes a device that opened but stayed silent or failed, as openDevice expects none
            // to be open. Such an attempt can take about four seconds: one of pause and up to
            // three of waiting in 50 ms steps.
            stopDevice();
            lock.lock();
        }
    }
}

// The output is cleared after the device has stopped, so no late picture can fill it again.
void LiveInput::CloseObject() {
    stopSupervisor();
    watchSignal(false);
    stopDevice();
    output_->clear();
    setState(StateClosed);
}

// The keys must match those in loadState. The video format is stored by its code, the audio format
// by its rate and channel count.
StateValues LiveInput::saveState() const {
    StateValues values = MediaObject::saveState();
    std::lock_guard lock(mutex_);
    values.append({QStringLiteral("device:video"), video_device_});
    values.append({QStringLiteral("device:video:parameters"), video_params_});
    values.append({QStringLiteral("device:audio"), audio_device_});
    values.append({QStringLiteral("device:video::line-in"), video_line_});
    values.append({QStringLiteral("device:audio::line-in"), audio_line_});
    values.append({QStringLiteral("format:video"), QString::number(video_format_.record.code)});
    values.append({QStringLiteral("format:audio:rate"), QString::number(audio_format_.record.rate)});
    values.append({QStringLiteral("format:audio:channels"), QString::number(audio_format_.record.channels)});
    return values;
}

// Restores the selection without checking it against the devices present, unlike SelectDevice, so
// settings naming an absent camera still load and the error comes when the device is opened.
// Nothing is opened here. A missing device key leaves that selection empty.
void LiveInput::loadState(const StateValues& values) {
    MediaObject::loadState(values);
    QHash<QString, QString> map;
    for (const auto& [k, v] : values)
        map.insert(k, v);
    std::lock_guard lock(mutex_);
    video_device_ = map.value(QStringLiteral("device:video"));
    video_params_ = map.value(QStringLiteral("device:video:parameters"));
    audio_device_ = map.value(QStringLiteral("device:audio"));
    video_line_ = map.value(QStringLiteral("device:video::line-in"));
    audio_line_ = map.value(QStringLiteral("device:audio::line-in"));
    // A missing or unreadable code is looked up as 0; when no format is found the present one
    // stays. The audio format below is likewise kept unless both numbers match.
    if (const auto* f = findVideoFormat(map.value(QStringLiteral("format:video")).toInt()))
        video_format_ = *f;
    const int rate = map.value(QStringLiteral("format:audio:rate")).toInt();
    const int channels = map.value(QStringLiteral("format:audio:channels")).toInt();
    for (const auto& f : programAudioFormats())
        if (f.record.rate == rate && f.record.channels == channels) audio_format_ = f;
}

} // namespace ravelin::engine
