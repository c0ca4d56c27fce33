#include "engine/out/renderer_object.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <QRegularExpression>
#include <thread>

#include "engine/core/gst_frames.h"
#include "engine/mix/mixer_object.h"
#include "engine/out/output_feed.h"
#include "engine/out/output_pipeline.h"
#include "engine/out/webrtc_output.h"

namespace ravelin::engine {

const QString RendererObject::kNdiDevice = QStringLiteral("NDI Renderer");
const QString RendererObject::kWebRtcDevice = QStringLiteral("WebRTC");
const QString RendererObject::kTestOutputDevice = QStringLiteral("Test Output");

namespace {

struct Card {
    QString name;
    int device_number = 0;
};

// The DeckLink playout cards: the DeckLink device provider's picture outputs only.
std::vector<Card> findCards() {
    std::vector<Card> cards;
    GstDeviceProvider* provider = gst_device_provider_factory_get_by_name("decklinkdeviceprovider");
    // Without the DeckLink plugin there is no provider, and the list is simply empty.
    if (!provider) return cards;
    GList* devices = gst_device_provider_get_devices(provider);
    for (GList* l = devices; l; l = l->next) {
        GstDevice* device = GST_DEVICE(l->data);
        if (!gst_device_has_classes(device, "Video/Sink")) continue;
        // Creates a throwaway element just to read its factory and card number. It arrives with a
        // floating reference, which is sunk so that the unref below frees it.
        GstElement* element = gst_device_create_element(device, nullptr);
        if (!element) continue;
        gst_object_ref_sink(element);
        GstElementFactory* factory = gst_element_get_factory(element);
        if (factory && g_strcmp0(GST_OBJECT_NAME(factory), "decklinkvideosink") == 0) {
            Card card;
            gchar* name = gst_device_get_display_name(device);
            card.name = QString::fromUtf8(name);
            g_free(name);
            g_object_get(element, "device-number", &card.device_number, nullptr);
            cards.push_back(card);
        }
        gst_object_unref(element);
    }
    g_list_free_full(devices, gst_object_unref);
    gst_object_unref(provider);
    return cards;
}

bool testOutputEnabled() {
    return !qEnvironmentVariableIsEmpty("RAVELIN_TEST_OUTPUT");
}

bool elementExists(const char* name) {
    GstElementFactory* factory = gst_element_factory_find(name);
    if (!factory) return false;
    gst_object_unref(factory);
    return true;
}

// Reads a whole number from space-separated key=value text. For delay_ms, "room=a delay_ms=40"
// gives 40, while "xdelay_ms=40" and "delay_ms=-5" give the fallback, because the key must stand
// at the start or after a space and be followed by digits.
int parameterInt(const QString& parameters, const QString& key, int fallback) {
    const QRegularExpression re(QStringLiteral("(?:^|\\s)%1=(\\d+)").arg(QRegularExpression::escape(key)));
    const auto m = re.match(parameters);
    return m.hasMatch() ? m.captured(1).toInt() : fallback;
}

// Quotes text for a launch description. Quotes and backslashes are removed, not escaped, as either
// could end the string early or alter what follows: Studio "A" becomes "Studio A".
QString quoted(QString text) {
    text.remove(QLatin1Char('"')).remove(QLatin1Char('\\'));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// The stand-in device's sinks hand their pictures and sound to the test's receivers.
struct TestSinks {
    RendererObject::TestVideoReceiver video;
    RendererObject::TestAudioReceiver audio;
    int delay_ms = 0;

    static GstFlowReturn onVideo(GstAppSink* sink, gpointer data) {
        auto* self = static_cast<TestSinks*>(data);
        auto sample = SamplePtr::adopt(gst_app_sink_pull_sample(sink));
        if (!sample) return GST_FLOW_EOS;
        // Sleeps on the sink's streaming thread, so the pipeline behind it backs up as it would
        // with a slow device.
        if (self->delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(self->delay_ms));
        if (self->video)
            if (auto frame = frameFromSample(sample.get())) self->video(frame);
        return GST_FLOW_OK;
    }
    static GstFlowReturn onAudio(GstAppSink* sink, gpointer data) {
        auto* self = static_cast<TestSinks*>(data);
        auto sample = SamplePtr::adopt(gst_app_sink_pull_sample(sink));
        if (!sample) return GST_FLOW_EOS;
        // Checked after the pull, so the sample leaves the sink's queue even when nobody listens.
        if (!self->audio) return GST_FLOW_OK;
        BufferMap map(gst_sample_get_buffer(sample.get()), GST_MAP_READ);
        if (!map.ok()) return GST_FLOW_OK;
        GstStructure* s = gst_caps_get_structure(gst_sample_get_caps(sample.get()), 0);
        auto block = std::make_shared<AudioBlock>();
        gst_structure_get_int(s, "rate", &block->rate);
        gst_structure_get_int(s, "channels", &block->channels);
        block->samples.assign(reinterpret_cast<const int16_t*>(map.data()),
                              reinterpret_cast<const int16_t*>(map.data()) + map.size() / sizeof(int16_t));
        self->audio(block);
        return GST_FLOW_OK;
    }
};

} // namespace

RendererObject::RendererObject(EngineCore& engine) : MediaObject(engine, QStringLiteral("renderer")) {}

RendererObject::~RendererObject() {
    stopOutput();
}

QStringList RendererObject::playoutCards() {
    QStringList names;
    for (const auto& card : findCards())
        names << card.name;
    return names;
}

bool RendererObject::ndiAvailable() {
    return elementExists("ndisink");
}

// Probes the hardware on every call, so a card's index can shift between calls when cards come or
// go. WebRTC is always last.
QStringList RendererObject::devices() const {
    QStringList list = playoutCards();
    if (testOutputEnabled()) list << kTestOutputDevice;
    if (ndiAvailable()) list << kNdiDevice;
    list << kWebRtcDevice;
    return list;
}

int RendererObject::GetDeviceCount(int, const QString& kind) const {
    return kind == QLatin1String("renderer") ? static_cast<int>(devices().size()) : 0;
}

void RendererObject::GetDeviceByIndex(int, const QString& kind, int index, QString* name,
                                      QString* description) const {
    const QStringList list = kind == QLatin1String("renderer") ? devices() : QStringList();
    if (index < 0 || index >= list.size())
        throw EngineError(QStringLiteral("No %1 device at position %2").arg(kind).arg(index));
    const QString& device = list.at(index);
    if (name) *name = device;
    if (description) {
        if (device == kWebRtcDevice)
            *description = QStringLiteral("WebRTC stream to the viewers of a room");
        else if (device == kNdiDevice)
            *description = QStringLiteral("NDI source on the network");
        else if (device == kTestOutputDevice)
            *description = QStringLiteral("Stand-in playout card for tests");
        else
            *description = QStringLiteral("Playout card");
    }
}

void RendererObject::SelectDevice(const QString& kind, const QString& name, const QString& parameters) {
    // The line-out is a plain name that is stored unchecked; pipelineDescription() uses it as the
    // NDI source name.
    if (kind == QLatin1String("renderer::line-out")) {
        std::lock_guard lock(mutex_);
        line_out_ = name;
        return;
    }
    if (kind != QLatin1String("renderer"))
        throw EngineError(QStringLiteral("Unknown device kind %1").arg(kind));
    if (name == kNdiDevice && !ndiAvailable())
        throw EngineError(QStringLiteral("NDI is not installed on this machine: GStreamer has no NDI sink "
                                         "element (ndisink)"));
    if (name == kWebRtcDevice) WebRtcSettings::parse(parameters); // refuses what it cannot use
    // An empty name passes and clears the selection; StartObject() then refuses to run.
    if (!name.isEmpty() && !devices().contains(name))
        throw EngineError(QStringLiteral("There is no renderer named \"%1\"").arg(name));
    std::lock_guard lock(mutex_);
    device_ = name;
    parameters_ = parameters;
}

void RendererObject::GetSelectedDevice(const QString& kind, QString* name, QString* parameters,
                                       int* index) const {
    std::lock_guard lock(mutex_);
    if (kind == QLatin1String("renderer::line-out")) {
        if (name) *name = line_out_;
        if (parameters) *parameters = QString();
        if (index) *index = -1;
        return;
    }
    if (name) *name = device_;
    if (parameters) *parameters = parameters_;
    // indexOf() gives -1 as well when the selected card has since disappeared.
    if (index) *index = device_.isEmpty() ? -1 : static_cast<int>(devices().indexOf(device_));
}

QString RendererObject::pipelineDescription(const QString& device, const QString& parameters) const {
    // The appsink holds one picture and does not discard it for a newer one, so a slow receiver
    // leaves pictures waiting in vsrc until pushVideo() drops them. When paced, the sink also
    // drops pictures more than 40 ms late (40000000 ns).
    if (device == kTestOutputDevice)
        return QStringLiteral(
            "appsrc name=vsrc ! videoconvert ! video/x-raw,format=I420 ! "
            "appsink name=vout max-buffers=1 drop=false qos=true max-lateness=40000000 "
            "appsrc name=asrc ! audioconvert ! audioresample ! audio/x-raw,format=S16LE ! appsink name=aout");
    if (device == kNdiDevice)
        return QStringLiteral("ndisinkcombiner name=ndic ! ndisink ndi-name=%1 "
                              "appsrc name=vsrc ! videoconvert ! video/x-raw,format=UYVY ! ndic.video "
                              "appsrc name=asrc ! audioconvert ! audio/x-raw,format=F32LE ! ndic.audio")
            .arg(quoted(line_out_));
    // The card number is looked up again at each start, because only the name was stored. If two
    // cards share a name the first is used, and arg() fills both places marked %1, so picture and
    // sound go to the same card.
    for (const auto& card : findCards())
        if (card.name == device)
            return QStringLiteral(
                       "appsrc name=vsrc ! videoconvert ! decklinkvideosink device-number=%1 mode=auto "
                       "appsrc name=asrc ! audioconvert ! audioresample ! "
                       "decklinkaudiosink device-number=%1")
                .arg(card.device_number);
    Q_UNUSED(parameters);
    throw EngineError(
        QStringLiteral("%1: the playout card \"%2\" is no longer present").arg(identity(), device));
}

void RendererObject::StartObject(MediaObject* source) {
    // Checked before the running output is stopped: a bad source leaves it playing, whereas the
    // failures further down come after it has gone.
    if (!source || !source->output())
        throw EngineError(QStringLiteral("%1: nothing to render").arg(identity()));
    stopOutput();
    QString device, parameters;
    {
        std::lock_guard lock(mutex_);
        device = device_;
        parameters = parameters_;
    }
    if (device.isEmpty()) throw EngineError(QStringLiteral("%1: no output device selected").arg(identity()));

    OutputPipelineSettings settings;
    if (auto* mixer = qobject_cast<MixerObject*>(source)) {
        settings.video = mixer->GetVideoFormat(1).record;
        settings.audio = mixer->GetAudioFormat(1).record;
    } else {
        // For a source other than a mixer the first listed format is used, and
        // OutputPipeline::pushVideo() scales pictures that differ in size.
        settings.video = programVideoFormats().front().record;
        settings.audio = programAudioFormats().front().record;
    }
    // Only "true", in upper or lower case, turns pacing on; with another value the sinks present
    // pictures at once.
    settings.paced =
        GetProperty(QStringLiteral("rate-control")).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    // Text that is not a number converts to 0 and is raised to 1. The result is used only when the
    // property was set; otherwise the feed gets 3.
    const int queue_frames = std::max(1, GetProperty(QStringLiteral("queue_frames")).toInt());
    const bool queue_set = hasProperty(QStringLiteral("queue_frames"));
    auto on_error = [this](const QString& text) { fail(text); };

    std::shared_ptr<OutputPipeline> pipeline;
    std::shared_ptr<WebRtcOutput> webrtc;
    if (device == kWebRtcDevice) {
        WebRtcSettings rtc = WebRtcSettings::parse(parameters);
        rtc.turn_server = MediaObject::GetProperty(QStringLiteral("turn_server"));
        {
            std::lock_guard lock(mutex_);
            // Taken from the fields because GetProperty() hands out asterisks for these two.
            rtc.turn_password = turn_password_;
            rtc.publish_key = publish_key_;
        }
        webrtc = std::make_shared<WebRtcOutput>(identity(), rtc, settings, on_error);
    } else {
        settings.description = pipelineDescription(device, parameters);
        if (device == kTestOutputDevice) {
            auto sinks = std::make_shared<TestSinks>();
            {
                std::lock_guard lock(mutex_);
                sinks->video = test_video_;
                sinks->audio = test_audio_;
            }
            sinks->delay_ms = parameterInt(parameters, QStringLiteral("delay_ms"), 0);
            settings.before_start = [sinks](GstElement* bin) {
                // Each sink holds its own reference to the shared receivers.
                auto attach = [&](const char* name, GstAppSinkCallbacks callbacks) {
                    GstElement* sink = gst_bin_get_by_name(GST_BIN(bin), name);
                    // The callbacks receive a bare pointer. The heap-held shared_ptr tied to the
                    // sink keeps its target alive until the sink itself is destroyed.
                    auto* ref = new std::shared_ptr<TestSinks>(sinks);
                    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, ref->get(), nullptr);
                    g_object_set_data_full(G_OBJECT(sink), "ravelin-test-sinks", ref, [](gpointer p) {
                        delete static_cast<std::shared_ptr<TestSinks>*>(p);
                    });
                    gst_object_unref(sink);
                };
                GstAppSinkCallbacks video{};
                video.new_sample = &TestSinks::onVideo;
                attach("vout", video);
                GstAppSinkCallbacks audio{};
                audio.new_sample = &TestSinks::onAudio;
                attach("aout", audio);
            };
        }
        // The constructor already starts the device and throws if it cannot, in which case feed_,
        // pipeline_ and webrtc_ are still empty after stopOutput().
        pipeline = std::make_shared<OutputPipeline>(identity(), settings, on_error);
    }
    auto feed = std::make_unique<OutputFeed>(queue_set ? static_cast<size_t>(queue_frames) : 3);
    OutputFeed::Consumer consumer;
    if (webrtc) {
        // The lambdas hold their own shared_ptr, so the output outlives a call in progress on the
        // feed's thread.
        consumer.video = [webrtc](const VideoFramePtr& f, double t) { webrtc->pushVideo(f, t); };
        consumer.audio = [webrtc](const AudioBlockPtr& b) { webrtc->pushAudio(b); };
    } else {
        consumer.video = [pipeline](const VideoFramePtr& f, double t) { pipeline->pushVideo(f, t); };
        consumer.audio = [pipeline](const AudioBlockPtr& b) { pipeline->pushAudio(b); };
    }
    // Started last, since pictures may arrive at once and need a running output.
    feed->start(source->output(), std::move(consumer));
    {
        std::lock_guard lock(mutex_);
        feed_ = std::move(feed);
        pipeline_ = std::move(pipeline);
        webrtc_ = std::move(webrtc);
    }
    setState(StateRunning);
}

void RendererObject::stopOutput() {
    std::unique_ptr<OutputFeed> feed;
    std::shared_ptr<OutputPipeline> pipeline;
    std::shared_ptr<WebRtcOutput> webrtc;
    {
        // The parts are moved out under the lock but stopped without it. Joining the feed's thread
        // can take as long as the consumer's current call, and statistics readers would wait all
        // that time. A second call finds empty pointers and does nothing.
        std::lock_guard lock(mutex_);
        feed = std::move(feed_);
        pipeline = std::move(pipeline_);
        webrtc = std::move(webrtc_);
    }
    if (feed) feed->stop(); // no picture reaches the device after this
    if (pipeline) pipeline->stop();
    if (webrtc) webrtc->stop();
}

void RendererObject::CloseObject() {
    stopOutput();
    setState(StateClosed);
}

void RendererObject::SetProperty(const QString& name, const QString& value) {
    // The two secrets stay out of the base class's property store, so reading them back goes
    // through the masking in GetProperty().
    if (name == QLatin1String("turn_password")) {
        std::lock_guard lock(mutex_);
        turn_password_ = value;
        return;
    }
    if (name == QLatin1String("publish_key")) {
        std::lock_guard lock(mutex_);
        publish_key_ = value;
        return;
    }
    if (name.startsWith(QLatin1String("stat::")))
        throw EngineError(QStringLiteral("%1: property %2 is read-only").arg(identity(), name));
    MediaObject::SetProperty(name, value);
}

QString RendererObject::GetProperty(const QString& name) const {
    if (name == QLatin1String("turn_password")) {
        std::lock_guard lock(mutex_);
        // The mask has a fixed length, so it shows that a value is set but not how long it is.
        return turn_password_.isEmpty() ? QString() : QStringLiteral("********");
    }
    if (name == QLatin1String("publish_key")) {
        std::lock_guard lock(mutex_);
        return publish_key_.isEmpty() ? QString() : QStringLiteral("********");
    }
    if (name == QLatin1String("stat::frames")) return QString::number(renderedFrames());
    if (name == QLatin1String("stat::dropped")) return QString::number(droppedFrames());
    if (name == QLatin1String("stat::queued")) {
        std::lock_guard lock(mutex_);
        return QString::number(feed_ ? feed_->queued() : 0);
    }
    if (name == QLatin1String("stat::viewers")) {
        std::lock_guard lock(mutex_);
        return QString::number(webrtc_ ? webrtc_->viewerCount() : 0);
    }
    return MediaObject::GetProperty(name);
}

uint64_t RendererObject::renderedFrames() const {
    std::lock_guard lock(mutex_);
    if (webrtc_) return webrtc_->pushed();
    return pipeline_ ? pipeline_->pushed() : 0;
}

// Adds up the separate places where a picture can be lost: the feed's queue, the push into the
// pipeline and the sinks. With 2, 1 and 3 lost there the result is 6. A WebRTC output has one
// count in place of the last two.
uint64_t RendererObject::droppedFrames() const {
    std::lock_guard lock(mutex_);
    uint64_t total = feed_ ? feed_->dropped() : 0;
    if (pipeline_) total += pipeline_->dropped() + pipeline_->sinkDropped();
    if (webrtc_) total += webrtc_->dropped();
    return total;
}

void RendererObject::setTestOutputReceiver(TestVideoReceiver video, TestAudioReceiver audio) {
    // StartObject() copies the receivers into its sinks, so a change here takes effect at the next
    // start.
    std::lock_guard lock(mutex_);
    test_video_ = std::move(video);
    test_audio_ = std::move(audio);
}

} // namespace ravelin::engine
