/*
 * Lists the playout cards GStreamer reports, keeps the operator's choice of one, and subscribes to
 * a source whose pictures it counts. The card list is read afresh at each query, so a position can
 * shift when hardware changes between a count and a lookup. mutex_ guards the choice and the
 * subscription; the picture count is atomic because the source's thread raises it.
 */
#include "engine/renderer_object.h"

#include <gst/gst.h>

namespace ravelin::engine {

RendererObject::RendererObject(Engine& engine) : MediaObject(engine, QStringLiteral("renderer")) {}

RendererObject::~RendererObject() {
    // The picture callback holds `this`, so the subscription has to end before the members are
    // destroyed.
    CloseObject();
}

QStringList RendererObject::cards() const {
    QStringList list;
    // A playout card is offered only when its sink element and a card are present.
    if (GstElementFactory* factory = gst_element_factory_find("decklinkvideosink")) {
        // Only the element's presence matters; the reference that the find call returned is
        // dropped at once.
        gst_object_unref(factory);
        GstDeviceMonitor* monitor = gst_device_monitor_new();
        gst_device_monitor_add_filter(monitor, "Video/Sink", nullptr);
        GList* devices = gst_device_monitor_get_devices(monitor);
        for (GList* l = devices; l; l = l->next) {
            gchar* name = gst_device_get_display_name(GST_DEVICE(l->data));
            list << QString::fromUtf8(name);
            g_free(name);
        }
        // Frees the list and the reference held on each device in it.
        g_list_free_full(devices, gst_object_unref);
        gst_object_unref(monitor);
    }
    return list;
}

int RendererObject::GetDeviceCount(int, const QString& kind) const {
    return kind == QLatin1String("renderer") ? static_cast<int>(cards().size()) : 0;
}

void RendererObject::GetDeviceByIndex(int, const QString& kind, int index, QString* name,
                                      QString* description) const {
    const QStringList list = kind == QLatin1String("renderer") ? cards() : QStringList();
    if (index < 0 || index >= list.size())
        throw EngineError(QStringLiteral("No %1 device at position %2").arg(kind).arg(index));
    if (name) *name = list.at(index);
    if (description) *description = QStringLiteral("Playout card");
}

void RendererObject::SelectDevice(const QString& kind, const QString& name, const QString& parameters) {
    if (kind != QLatin1String("renderer"))
        throw EngineError(QStringLiteral("Unknown device kind %1").arg(kind));
    // An empty name clears the choice and needs no card. A refused name leaves the old choice in
    // place.
    if (!name.isEmpty() && !cards().contains(name))
        throw EngineError(QStringLiteral("There is no renderer named \"%1\"").arg(name));
    std::lock_guard lock(mutex_);
    device_ = name;
    parameters_ = parameters;
}

void RendererObject::GetSelectedDevice(const QString&, QString* name, QString* parameters, int* index) const {
    std::lock_guard lock(mutex_);
    if (name) *name = device_;
    if (parameters) *parameters = parameters_;
    // Gives -1 when nothing is chosen and also when the chosen card is no longer present.
    if (index) *index = device_.isEmpty() ? -1 : static_cast<int>(cards().indexOf(device_));
}

void RendererObject::StartObject(MediaObject* source) {
    if (!source || !source->output())
        throw EngineError(QStringLiteral("%1: nothing to render").arg(identity()));
    CloseObject();
    SourceSubscription subscription(
        source->output(), [this](const VideoFramePtr&) { rendered_.fetch_add(1); }, nullptr);
    {
        std::lock_guard lock(mutex_);
        subscription_ = std::move(subscription);
    }
    setState(StateRunning);
}

void RendererObject::CloseObject() {
    SourceSubscription subscription;
    {
        std::lock_guard lock(mutex_);
        // Moved out under the lock and ended outside it, so mutex_ is not held while the
        // subscription ends.
        subscription = std::move(subscription_);
    }
    subscription.reset();
    setState(StateClosed);
}

} // namespace ravelin::engine
