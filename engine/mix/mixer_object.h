#pragma once
// The program mixer: named input streams composed through a scene of elements.
//
// Owns its streams (name -> source text: "mp://NAME", a media file path played in
// a loop, or a background name), its scenes and elements, and any player it made
// for a file source. On every house-clock tick (after the players) it composes
// the current scene at the program format and publishes the picture and the mixed
// sound on its output ("mp://PGM" when so named) and to its preview.
// A live source (one whose pictures come on their own thread: a camera, a network
// stream) reaches the composition through a FrameSynchroniser of its stream, so
// every camera picture is shown once and in order; a player or another mixer,
// already in step with the house clock, is taken as it is.
// Operations are called on the UI thread; attribute changes take effect on the
// next tick. Emits nothing but the base object's events.

#include <QHash>
#include <QMap>
#include <QStringList>
#include <deque>
#include <memory>
#include <vector>

#include "engine/capture/frame_sync.h"
#include "engine/core/engine_core.h"
#include "engine/core/formats.h"
#include "engine/core/pi_mutex.h"

namespace ravelin::engine {

class FileObject;

class MixerObject;
class MixerElements;

struct ElementAttributes {
    int stream_idx = 0;
    double x = 0.0, y = 0.0, w = 1.0, h = 1.0;
    bool show = true;
    double alpha = 1.0;
    double audio_gain_db = 0.0;
    QMap<QString, QString> all; // every attribute as given, known or not

    void apply(const QString& name, const QString& value);
    void applyText(const QString& text); // "stream_idx=0 h=1 w=1 ..."
    QString text() const;
};

class MixerElement {
public:
    MixerElement(MixerObject& mixer, QString type);
    void SetElementAttribute(const QString& name, const QString& value, double time_seconds = 0.0);
    QString GetElementAttribute(const QString& name) const;
    MixerElements* children() { return children_.get(); }
    const QString& type() const { return type_; }
    ElementAttributes attributes() const; // a copy, taken under the mixer's lock

private:
    friend class MixerObject;
    friend class MixerElements;
    MixerObject& mixer_;
    QString type_;
    ElementAttributes attributes_;
    std::unique_ptr<MixerElements> children_;
};

class MixerElements {
public:
    explicit MixerElements(MixerObject& mixer) : mixer_(mixer) {}
    int GetElementCount() const;
    MixerElement* GetElementByIndex(int index) const;
    // Children are kept in drawing order: element 0 is the bottom layer, the last
    // element is drawn on top of the others. `index` counts layers down from the
    // top: 0 (or -1) puts the new element above every existing layer, 1 just under
    // the top one, and an index at or past the count puts it at the bottom. Two
    // elements added at index 0 therefore keep the order they were added in: the
    // first one is element 0, under the second. Returns the new element.
    MixerElement* AddElement(const QString& type, const QString& attributes, int index = -1,
                             double time_seconds = 0.0);
    void RemoveElement(int index);

private:
    friend class MixerObject;
    MixerObject& mixer_;
    std::vector<std::unique_ptr<MixerElement>> elements_;
};

struct MixerScene {
    QString id;
    std::unique_ptr<MixerElements> root; // one root element whose children are the layers
};

class MixerObject : public MediaObject, public Tickable, public VideoFormatHolder {
    Q_OBJECT
public:
    explicit MixerObject(EngineCore& engine);
    ~MixerObject() override;

    void StartObject(MediaObject* source) override;
    void CloseObject() override;

    // Streams.
    void SetStreamSource(const QString& stream_name, const QString& source, double time_seconds = 0.0);
    QString GetStreamSource(const QString& stream_name) const;
    QStringList streamNames() const;

    // Scenes.
    QString CreateScene(const QString& options, MixerElements** scene = nullptr);
    void SelectScene(const QString& id, double time_seconds = 0.0);
    void GetCurrentScene(QString* id, int* index, MixerElements** scene) const;

    // Program output formats (selector 1).
    int GetVideoFormatCount(int selector) const;
    NamedVideoFormat GetVideoFormatByIndex(int selector, int index) const;
    void SetVideoFormat(int selector, const VideoFormatRecord& record);
    NamedVideoFormat GetVideoFormat(int selector) const override;
    int GetAudioFormatCount(int selector) const;
    NamedAudioFormat GetAudioFormatByIndex(int selector, int index) const;
    void SetAudioFormat(int selector, const AudioFormatRecord& record);
    NamedAudioFormat GetAudioFormat(int selector) const;

    // The frame synchroniser's counts of a stream's current live source (zero when
    // the stream shows no live source).
    FrameSynchroniser::Stats streamSyncStats(const QString& stream_name) const;

    int tickOrder() const override { return 1; }
    void onTick(const TickInfo& tick) override;

    PiMutex& structureMutex() const { return mutex_; }

protected:
    StateValues saveState() const override;
    void loadState(const StateValues& values) override;

private:
    struct Stream {
        QString name;
        QString source;
        std::shared_ptr<FileObject> file_player; // for a media file path
        std::shared_ptr<SourcePort> port;        // subscribed for sound
        SourcePort::Token audio_token = 0;
        std::shared_ptr<FrameSynchroniser> sync; // while the source is a live one
        std::shared_ptr<PiMutex> audio_mutex = std::make_shared<PiMutex>();
        std::shared_ptr<std::deque<int16_t>> audio = std::make_shared<std::deque<int16_t>>();
    };
    int streamIndex(const QString& name) const;
    void resubscribeAudio(Stream& stream, const std::shared_ptr<SourcePort>& port);
    VideoFramePtr streamFrame(const Stream& stream, int width, int height) const;
    MixerElements* currentRoot() const;

    mutable PiMutex mutex_; // the console's calls and the house clock
    std::vector<Stream> streams_;
    std::vector<MixerScene> scenes_;
    int current_scene_ = -1;
    int scene_counter_ = 0;
    NamedVideoFormat video_format_;
    NamedAudioFormat audio_format_;
    double audio_carry_ = 0.0;
};

} // namespace ravelin::engine
