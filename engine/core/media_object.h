#pragma once
// Base of every engine object: name, state, properties, events, state files.
//
// Objects are created by the Engine's factory functions and owned through
// std::shared_ptr by whoever holds them (the console, a recorder channel). They
// live on the UI thread: every public operation is called from it and returns
// within a few milliseconds; media work runs on GStreamer's and the engine's own
// threads. Failures are raised as EngineError. Events (state changes, errors,
// end of clip) reach the attached EventSink on the UI thread.
//
// A source object publishes its pictures and sound on output(), which other
// objects find by its name as "mp://NAME".

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>

#include "engine/core/engine_error.h"
#include "engine/core/formats.h"
#include "engine/core/pi_mutex.h"
#include "engine/core/preview.h"
#include "engine/core/source_port.h"

class QXmlStreamWriter;

namespace ravelin::engine {

class EngineCore;
struct ObjectRegistry;
class MediaObject;
class SignalWatch;

enum ObjectState : int {
    StateError = -1,
    StateClosed = 0,
    StateStopped = 1,
    StatePaused = 2,
    StateRunning = 3,
    StateBreak = 4,
};

// Receives an object's events on the UI thread.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void OnEvent(const QString& channel_id, const QString& event_name, const QString& event_param,
                         MediaObject* sender) = 0;
    virtual void OnFrame(const QString& channel_id, MediaObject* sender) {}
};

using StateValues = QList<QPair<QString, QString>>;

// An object whose pictures have a chosen format (the program mixer), for objects in
// rooms below it that size their own pictures to match.
class VideoFormatHolder {
public:
    virtual ~VideoFormatHolder() = default;
    virtual NamedVideoFormat GetVideoFormat(int selector) const = 0;
};

class MediaObject : public QObject {
    Q_OBJECT
public:
    MediaObject(EngineCore& engine, QString kind);
    ~MediaObject() override;

    EngineCore& engine() const { return engine_; }
    const QString& kind() const { return kind_; }
    QString name() const;
    // Short identity for log lines: "file[REPLAY]".
    QString identity() const;

    void SetObjectName(const QString& name);
    virtual void StartObject(MediaObject* source);
    virtual void CloseObject();
    int GetObjectState() const { return state_.load(); }
    void AttachEventSink(EventSink* sink);

    virtual void SetProperty(const QString& name, const QString& value);
    virtual QString GetProperty(const QString& name) const;
    bool hasProperty(const QString& name) const;

    void SaveObjectState(int selector, const QString& path, const QString& options);
    void LoadObjectState(int selector, const QString& path, int flags = 0);

    Preview* preview() { return &preview_; }
    std::shared_ptr<SourcePort> output() const { return output_; }
    QString lastError() const;
    // A live source that sends no picture for about a second has no signal
    // ("stat::signal" reads "false"; events "signal_lost" and "signal_back").
    // Objects that are not watched always have it. UI thread.
    bool hasSignal() const;

signals:
    // Emitted on the UI thread.
    void stateChanged(int state);
    void errorRaised(const QString& text);
    void signalChanged(bool has_signal);

protected:
    void setState(ObjectState state);
    // Puts the object in the error state and reports `text`; callable from any thread.
    void fail(const QString& text);
    // Sends an event to the attached sink on the UI thread; callable from any thread.
    void postEvent(const QString& event_name, const QString& event_param);
    virtual StateValues saveState() const;
    virtual void loadState(const StateValues& values);
    // Writes elements of the object's own after its values in a state file.
    virtual void writeStateElements(QXmlStreamWriter& xml) const {}
    // Publishes a picture to the output (subscribers run on the calling thread) and
    // leaves it for this object's preview, which scales it on its own thread.
    void publish(const VideoFramePtr& frame);
    void publishAudio(const AudioBlockPtr& block);
    // Live sources watch their pictures while they run (UI thread): on from the
    // start of the source, off when it closes.
    void watchSignal(bool on);

    std::shared_ptr<SourcePort> output_;

private:
    EngineCore& engine_;
    std::weak_ptr<ObjectRegistry> registry_;
    QString kind_;
    mutable PiMutex mutex_; // properties: the console sets them, the house clock reads some
    QString name_;
    QHash<QString, QString> properties_;
    QString last_error_;
    std::atomic<int> state_{StateClosed};
    EventSink* sink_ = nullptr;
    Preview preview_;
    SignalWatch* signal_watch_ = nullptr; // a child, made on first need
};

} // namespace ravelin::engine
