/*
 * Holds the part of an engine object that is common to all kinds: its name, properties, state,
 * last error and state file. Text values sit behind one mutex and the state is an atomic, so
 * worker threads can report through setState(), fail() and postEvent(), which queue their signals
 * and sink calls to the object's own thread. Pictures and sound take no such detour: they go to
 * the output port on the caller's thread, then to the preview. A state file is a flat list of key
 * and text pairs that saveState() supplies and loadState() takes back.
 */
#include "engine/core/media_object.h"

#include <QFile>
#include <QMetaObject>
#include <QPointer>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include "engine/core/engine_core.h"
#include "engine/core/signal_watch.h"

namespace ravelin::engine {

MediaObject::MediaObject(EngineCore& engine, QString kind)
    : engine_(engine), registry_(engine.registry()), kind_(std::move(kind)) {}

MediaObject::~MediaObject() {
    // The registry is reached through a weak pointer and not through engine_, so an object that
    // outlives it simply skips this step.
    if (auto registry = registry_.lock()) registry->forget(this);
}

QString MediaObject::name() const {
    std::lock_guard lock(mutex_);
    return name_;
}

QString MediaObject::identity() const {
    return QStringLiteral("%1[%2]").arg(kind_, name());
}

void MediaObject::SetObjectName(const QString& name) {
    {
        // The lock ends before the engine is told: mutex_ is not recursive, so a call back to
        // name() from there would block.
        std::lock_guard lock(mutex_);
        name_ = name;
    }
    engine_.renameObject(this, name);
}

void MediaObject::StartObject(MediaObject*) {
    setState(StateRunning);
}

void MediaObject::CloseObject() {
    setState(StateClosed);
}

void MediaObject::AttachEventSink(EventSink* sink) {
    sink_ = sink;
}

void MediaObject::SetProperty(const QString& name, const QString& value) {
    // Text that is not a number converts to 0, which skips nothing. The text itself is still
    // stored below like any other property.
    if (name == QLatin1String("preview.skip_fields")) preview_.setSkipFields(value.toInt());
    std::lock_guard lock(mutex_);
    properties_.insert(name, value);
}

QString MediaObject::GetProperty(const QString& name) const {
    // For a watched object the live reading hides a stored property of this name. An unwatched
    // object falls through to the stored one, or to an empty string.
    if (name == QLatin1String("stat::signal") && signal_watch_)
        return hasSignal() ? QStringLiteral("true") : QStringLiteral("false");
    std::lock_guard lock(mutex_);
    return properties_.value(name);
}

bool MediaObject::hasProperty(const QString& name) const {
    std::lock_guard lock(mutex_);
    return properties_.contains(name);
}

bool MediaObject::hasSignal() const {
    return !signal_watch_ || signal_watch_->hasSignal();
}

void MediaObject::watchSignal(bool on) {
    if (!on) {
        if (signal_watch_) signal_watch_->disarm();
        return;
    }
    // Made once and kept: switching off only disarms it, and a later start arms the same watch
    // again. output_ is handed over only here, so it has to be set before the first call.
    if (!signal_watch_)
        signal_watch_ = new SignalWatch(
            output_,
            [this](bool has_signal) {
                emit signalChanged(has_signal);
                postEvent(has_signal ? QStringLiteral("signal_back") : QStringLiteral("signal_lost"),
                          identity());
            },
            this);
    signal_watch_->arm();
}

QString MediaObject::lastError() const {
    std::lock_guard lock(mutex_);
    return last_error_;
}

void MediaObject::setState(ObjectState state) {
    // The exchange lets one caller alone see each change, so threads that set the same state
    // together cause a single signal. GetObjectState() changes at once while the signal comes
    // later, so a slot should use the state it is passed.
    const int previous = state_.exchange(state);
    if (previous == state) return;
    QPointer<MediaObject> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, state] {
            if (self) emit self->stateChanged(state);
        },
        Qt::QueuedConnection);
}

void MediaObject::fail(const QString& text) {
    {
        // The text is stored before the state changes, so a slot on stateChanged already finds it
        // in lastError(). A second failure in a row emits no further stateChanged, but errorRaised
        // and the "error" event are sent again.
        std::lock_guard lock(mutex_);
        last_error_ = text;
    }
    setState(StateError);
    QPointer<MediaObject> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, text] {
            if (self) emit self->errorRaised(text);
        },
        Qt::QueuedConnection);
    postEvent(QStringLiteral("error"), text);
}

void MediaObject::postEvent(const QString& event_name, const QString& event_param) {
    QPointer<MediaObject> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, event_name, event_param] {
            // The sink and the name are read at delivery, not when the event is posted: a renamed
            // object reports its new name, and detaching the sink with nullptr on this thread also
            // silences events still queued.
            if (self && self->sink_) self->sink_->OnEvent(self->name(), event_name, event_param, self.data());
        },
        Qt::QueuedConnection);
}

void MediaObject::publish(const VideoFramePtr& frame) {
    if (output_) output_->publishVideo(frame);
    // Tested before the load is asked about, so a preview that is switched off does not add to the
    // count of shed frames.
    if (!preview_.videoEnabled()) return;
    // Recorders come first: while one is late the monitor shows its last picture.
    // The preview scales on its own thread: the producer (the house clock, a
    // capture thread) only leaves the frame there.
    if (engine_.loadShedding().admitPreviewFrame()) preview_.post(frame);
}

void MediaObject::publishAudio(const AudioBlockPtr& block) {
    if (output_) output_->publishAudio(block);
    preview_.deliverAudio(block);
}

StateValues MediaObject::saveState() const {
    StateValues values;
    std::lock_guard lock(mutex_);
    // The prefix keeps properties apart from keys a derived class adds. A hash has no fixed order,
    // so two files with the same content may list them differently.
    for (auto it = properties_.cbegin(); it != properties_.cend(); ++it)
        values.append({QStringLiteral("property:") + it.key(), it.value()});
    return values;
}

void MediaObject::loadState(const StateValues& values) {
    // 9 is the length of "property:". Going through the virtual SetProperty() repeats its side
    // effects, such as the preview's skip setting. Other keys are passed over, and properties
    // absent from the list keep their present values.
    for (const auto& [key, value] : values)
        if (key.startsWith(QLatin1String("property:"))) SetProperty(key.mid(9), value);
}

// State files are small XML documents of our own:
//   <ravelin-state kind="live" name="input#1" version="1">
//     <value key="device:video" text="Test Pattern 1"/> ...
//   </ravelin-state>
// Options are accepted as given ("separate-files=true"); every object writes one file.
void MediaObject::SaveObjectState(int, const QString& path, const QString&) {
    // Writes go to a temporary file that replaces the target only in commit(), so an exception on
    // the way leaves the earlier state file whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw EngineError(QStringLiteral("Cannot write state file %1: %2").arg(path, file.errorString()));
    QXmlStreamWriter xml(&file);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("ravelin-state"));
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral("1"));
    xml.writeAttribute(QStringLiteral("kind"), kind_);
    xml.writeAttribute(QStringLiteral("name"), name());
    for (const auto& [key, value] : saveState()) {
        xml.writeEmptyElement(QStringLiteral("value"));
        xml.writeAttribute(QStringLiteral("key"), key);
        xml.writeAttribute(QStringLiteral("text"), value);
    }
    writeStateElements(xml);
    xml.writeEndElement();
    xml.writeEndDocument();
    if (!file.commit())
        throw EngineError(QStringLiteral("Cannot write state file %1: %2").arg(path, file.errorString()));
}

void MediaObject::LoadObjectState(int, const QString& path, int) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw EngineError(QStringLiteral("Cannot read state file %1: %2").arg(path, file.errorString()));
    QXmlStreamReader xml(&file);
    StateValues values;
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("ravelin-state"))
        throw EngineError(
            QStringLiteral("State file %1 is damaged: %2")
                .arg(path, xml.hasError() ? xml.errorString() : QStringLiteral("not a state file")));
    const auto kind = xml.attributes().value(QStringLiteral("kind")).toString();
    // Only the kind has to match. The saved name is not compared, so one object's state can be
    // loaded into another of the same kind.
    if (kind != kind_)
        throw EngineError(
            QStringLiteral("State file %1 belongs to a %2 object, not a %3 object").arg(path, kind, kind_));
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("value"))
            values.append({xml.attributes().value(QStringLiteral("key")).toString(),
                           xml.attributes().value(QStringLiteral("text")).toString()});
        // Moves past the end of this element, along with any children of an unknown one. Without
        // it the next readNextStartElement() would meet that end tag, return false and stop the
        // loop after the first value.
        xml.skipCurrentElement();
    }
    // The loop ends the same way on damage as at the closing tag, so the error is checked here.
    // Values are applied only afterwards, which leaves the object untouched by a file that breaks
    // off.
    if (xml.hasError())
        throw EngineError(QStringLiteral("State file %1 is damaged: %2").arg(path, xml.errorString()));
    loadState(values);
}

} // namespace ravelin::engine
