/*
 * Keeps a mixer's streams, scenes and layers, and turns them into one picture and one block of
 * sound per house-clock tick. Calls from outside change the lists under one mutex, which the
 * elements borrow from their mixer. onTick copies what it needs under that mutex, then draws and
 * mixes from the copies, so a change shows at the next tick. Each stream's sound arrives by
 * callback in a queue with its own lock, and the tick drains it. State is saved as ordered pairs
 * of key and text, and loading replays them in order.
 */
#include "engine/mix/mixer_object.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/capture/backgrounds.h"
#include "engine/play/file_object.h"

namespace ravelin::engine {

// ---- attributes -------------------------------------------------------------

void ElementAttributes::apply(const QString& name, const QString& value) {
    // The text is kept before it is parsed, so unknown names and non-numeric values still read
    // back. With alpha=1.5 the layer is drawn at 1.0, but the stored text stays "1.5".
    all.insert(name, value);
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!ok || !std::isfinite(number)) return; // "nan" and "inf" read as numbers; they place nothing
    if (name == QLatin1String("stream_idx"))
        stream_idx = static_cast<int>(number);
    else if (name == QLatin1String("x"))
        x = number;
    else if (name == QLatin1String("y"))
        y = number;
    else if (name == QLatin1String("w"))
        w = number;
    else if (name == QLatin1String("h"))
        h = number;
    else if (name == QLatin1String("show"))
        show = number != 0.0;
    else if (name == QLatin1String("alpha"))
        alpha = std::clamp(number, 0.0, 1.0);
    else if (name == QLatin1String("audio_gain"))
        audio_gain_db = number;
}

void ElementAttributes::applyText(const QString& text) {
    // The quoted form is tried first, so title="A B" is one value; unquoted values end at the next
    // space.
    static const QRegularExpression pair(QStringLiteral("([A-Za-z_.:0-9]+)=(\"[^\"]*\"|\\S*)"));
    for (auto it = pair.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        QString value = m.captured(2);
        // The size test keeps a lone quote mark, which both starts and ends with a quote, from
        // being cut.
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2);
        apply(m.captured(1), value);
    }
}

QString ElementAttributes::text() const {
    QStringList parts;
    // QMap iterates in key order, so the same attributes give the same text whatever order they
    // were set in.
    for (auto it = all.cbegin(); it != all.cend(); ++it)
        parts << it.key() + QLatin1Char('=') + it.value();
    return parts.join(QLatin1Char(' '));
}

// ---- elements ---------------------------------------------------------------

MixerElement::MixerElement(MixerObject& mixer, QString type)
    : mixer_(mixer), type_(std::move(type)), children_(std::make_unique<MixerElements>(mixer)) {}

void MixerElement::SetElementAttribute(const QString& name, const QString& value, double) {
    // Attributes share the mixer's lock because onTick copies them from the clock's side; a tick
    // sees the value before or after this change, not half of it.
    std::lock_guard lock(mixer_.structureMutex());
    attributes_.apply(name, value);
}

QString MixerElement::GetElementAttribute(const QString& name) const {
    std::lock_guard lock(mixer_.structureMutex());
    return attributes_.all.value(name);
}

ElementAttributes MixerElement::attributes() const {
    std::lock_guard lock(mixer_.structureMutex());
    return attributes_;
}

int MixerElements::GetElementCount() const {
    std::lock_guard lock(mixer_.structureMutex());
    return static_cast<int>(elements_.size());
}

// The list keeps ownership: the pointer is good only until the element is removed or its list is
// destroyed.
MixerElement* MixerElements::GetElementByIndex(int index) const {
    std::lock_guard lock(mixer_.structureMutex());
    if (index < 0 || index >= static_cast<int>(elements_.size()))
        throw EngineError(QStringLiteral("No element at index %1").arg(index));
    return elements_[static_cast<size_t>(index)].get();
}

MixerElement* MixerElements::AddElement(const QString& type, const QString& attributes, int index, double) {
    // The element is filled before the lock is taken, since nothing else can reach it until it is
    // inserted.
    auto element = std::make_unique<MixerElement>(mixer_, type);
    element->attributes_.applyText(attributes);
    MixerElement* raw = element.get();
    std::lock_guard lock(mixer_.structureMutex());
    const int count = static_cast<int>(elements_.size());
    // Converts a count from the top into a vector position. With 3 layers, index 0 or -1 inserts
    // at position 3 (top), 1 at position 2, and 7 is clamped to 3 and inserts at position 0
    // (bottom).
    const int from_top = std::clamp(index, 0, count);
    elements_.insert(elements_.begin() + (count - from_top), std::move(element));
    return raw;
}

// Here the index is the drawing position, 0 being the bottom layer, unlike AddElement, which
// counts from the top. An index out of range is ignored.
void MixerElements::RemoveElement(int index) {
    std::lock_guard lock(mixer_.structureMutex());
    if (index >= 0 && index < static_cast<int>(elements_.size())) elements_.erase(elements_.begin() + index);
}

// ---- mixer ------------------------------------------------------------------

MixerObject::MixerObject(EngineCore& engine) : MediaObject(engine, QStringLiteral("mixer")) {
    output_ = std::make_shared<SourcePort>();
    video_format_ = programVideoFormats().front();
    audio_format_ = programAudioFormats().front();
}

MixerObject::~MixerObject() {
    // A stream already closed has no port and token 0, so it is passed over here.
    for (auto& s : streams_)
        if (s.port && s.audio_token) s.port->unsubscribe(s.audio_token);
}

void MixerObject::StartObject(MediaObject*) {
    const auto fmt = GetVideoFormat(1).record;
    // The clock gets the program rate before the state turns to running, as onTick does nothing in
    // other states.
    engine().setClockRate(fmt.fps_num, fmt.fps_den);
    setState(StateRunning);
}

void MixerObject::CloseObject() {
    // The state changes first, so a tick that begins after this returns at once.
    setState(StateClosed);
    std::vector<std::shared_ptr<FileObject>> players;
    {
        std::lock_guard lock(mutex_);
        for (auto& s : streams_) {
            if (s.port && s.audio_token) s.port->unsubscribe(s.audio_token);
            s.port.reset();
            s.audio_token = 0;
            s.sync.reset();
            if (s.file_player) players.push_back(std::move(s.file_player));
        }
    }
    // The players were moved out under the lock and are closed after it, so mutex_ is not held
    // while another object shuts down.
    for (auto& p : players)
        p->CloseObject();
    output_->clear();
}

// Takes no lock itself: callers hold mutex_. The first match wins, and -1 means no such stream.
int MixerObject::streamIndex(const QString& name) const {
    for (size_t i = 0; i < streams_.size(); ++i)
        if (streams_[i].name == name) return static_cast<int>(i);
    return -1;
}

void MixerObject::SetStreamSource(const QString& stream_name, const QString& source, double) {
    // A media file path gets a player of its own, looping, made outside the lock.
    std::shared_ptr<FileObject> player;
    // A source that is neither a port name, a background name nor an existing file gets no player;
    // streamFrame then hands its text to backgroundPicture.
    if (!source.isEmpty() && !source.startsWith(QLatin1String("mp://"), Qt::CaseInsensitive) &&
        !isBackgroundName(source) && QFileInfo(source).isFile()) {
        player = engine().adopt(new FileObject(engine()));
        player->OpenFile(source, QStringLiteral("loop=true"));
        player->PlayFile();
    }
    std::shared_ptr<FileObject> previous;
    {
        std::lock_guard lock(mutex_);
        int index = streamIndex(stream_name);
        if (index < 0) {
            // "vidNNN" names take position NNN so that stream_idx matches the name.
            static const QRegularExpression numbered(QStringLiteral("^vid(\\d{3})$"));
            const auto m = numbered.match(stream_name);
            Stream s;
            s.name = stream_name;
            if (m.hasMatch()) {
                const size_t wanted = m.captured(1).toUInt();
                // On an empty list, "vid003" first adds vid000, vid001 and vid002, then lands at
                // index 3. If the list is already longer than the number, the stream simply goes
                // at the end and its index differs from its name.
                while (streams_.size() < wanted) {
                    Stream filler;
                    filler.name = QStringLiteral("vid%1").arg(streams_.size(), 3, 10, QLatin1Char('0'));
                    // Stops rather than add a second stream of the same name, which streamIndex
                    // could not find.
                    if (streamIndex(filler.name) >= 0) break;
                    streams_.push_back(std::move(filler));
                }
            }
            streams_.push_back(std::move(s));
            index = static_cast<int>(streams_.size()) - 1;
        }
        Stream& s = streams_[static_cast<size_t>(index)];
        s.source = source;
        // Only the source and player change here. The port, sound subscription and synchroniser
        // follow at the next running tick.
        previous = std::move(s.file_player);
        s.file_player = player;
    }
    // Closed once the stream has let go of it and the lock is free.
    if (previous) previous->CloseObject();
}

QString MixerObject::GetStreamSource(const QString& stream_name) const {
    std::lock_guard lock(mutex_);
    const int index = streamIndex(stream_name);
    return index < 0 ? QString() : streams_[static_cast<size_t>(index)].source;
}

QStringList MixerObject::streamNames() const {
    std::lock_guard lock(mutex_);
    QStringList names;
    for (const auto& s : streams_)
        names << s.name;
    return names;
}

QString MixerObject::CreateScene(const QString& options, MixerElements** scene) {
    std::lock_guard lock(mutex_);
    MixerScene created;
    // The counter only goes up, so scene ids are not reused within a mixer.
    created.id = QStringLiteral("scene-%1").arg(++scene_counter_);
    created.root = std::make_unique<MixerElements>(*this);
    auto root = std::make_unique<MixerElement>(*this, QStringLiteral("root"));
    const bool copy_active = options.contains(QLatin1String("copy_active=true"));
    // Copies the type and attributes of each layer in drawing order, one level deep: children of a
    // layer are not copied. Without a current scene the new one starts empty.
    if (copy_active && current_scene_ >= 0) {
        const auto& from = scenes_[static_cast<size_t>(current_scene_)].root->elements_.front()->children_;
        for (const auto& e : from->elements_) {
            auto copy = std::make_unique<MixerElement>(*this, e->type_);
            copy->attributes_ = e->attributes_;
            root->children_->elements_.push_back(std::move(copy));
        }
    }
    created.root->elements_.push_back(std::move(root));
    // Moving the scene into the vector moves the unique_ptr, not the list it points to, so this
    // pointer stays good afterwards.
    if (scene) *scene = created.root.get();
    scenes_.push_back(std::move(created));
    // The first scene becomes current by itself; later ones wait for SelectScene.
    if (current_scene_ < 0) current_scene_ = static_cast<int>(scenes_.size()) - 1;
    return scenes_.back().id;
}

void MixerObject::SelectScene(const QString& id, double) {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < scenes_.size(); ++i)
        if (scenes_[i].id == id) {
            current_scene_ = static_cast<int>(i);
            return;
        }
    throw EngineError(QStringLiteral("No scene %1 on mixer %2").arg(id, name()));
}

void MixerObject::GetCurrentScene(QString* id, int* index, MixerElements** scene) const {
    std::lock_guard lock(mutex_);
    if (current_scene_ < 0) throw EngineError(QStringLiteral("Mixer %1 has no scene").arg(name()));
    const auto& s = scenes_[static_cast<size_t>(current_scene_)];
    if (id) *id = s.id;
    if (index) *index = current_scene_;
    if (scene) *scene = s.root.get();
}

// Returns the layer list inside the single root element, or null without a scene. Callers hold
// mutex_, as no lock is taken here.
MixerElements* MixerObject::currentRoot() const {
    if (current_scene_ < 0) return nullptr;
    const auto& root = scenes_[static_cast<size_t>(current_scene_)].root;
    if (root->elements_.empty()) return nullptr;
    return root->elements_.front()->children_.get();
}

int MixerObject::GetVideoFormatCount(int) const {
    return static_cast<int>(programVideoFormats().size());
}

NamedVideoFormat MixerObject::GetVideoFormatByIndex(int, int index) const {
    const auto& list = programVideoFormats();
    if (index < 0 || index >= static_cast<int>(list.size()))
        throw EngineError(QStringLiteral("No video format at position %1").arg(index));
    return list[static_cast<size_t>(index)];
}

void MixerObject::SetVideoFormat(int, const VideoFormatRecord& record) {
    // A code found in the table wins over the record's other fields, so a record with only its
    // code set is enough; loadState relies on this. Otherwise the record must be valid by itself
    // and gets a name built from its size and rate.
    const NamedVideoFormat* known = findVideoFormat(record.code);
    NamedVideoFormat chosen;
    if (known) {
        chosen = *known;
    } else if (record.valid()) {
        chosen.record = record;
        chosen.name = QStringLiteral("%1x%2 %3").arg(record.width).arg(record.height).arg(record.fps());
    } else {
        throw EngineError(QStringLiteral("Unknown video format code %1").arg(record.code));
    }
    {
        std::lock_guard lock(mutex_);
        video_format_ = chosen;
    }
    // A mixer that is not running leaves the clock alone; StartObject sets the rate later from the
    // stored format.
    if (GetObjectState() == StateRunning) engine().setClockRate(chosen.record.fps_num, chosen.record.fps_den);
}

NamedVideoFormat MixerObject::GetVideoFormat(int) const {
    std::lock_guard lock(mutex_);
    return video_format_;
}

int MixerObject::GetAudioFormatCount(int) const {
    return static_cast<int>(programAudioFormats().size());
}

NamedAudioFormat MixerObject::GetAudioFormatByIndex(int, int index) const {
    const auto& list = programAudioFormats();
    if (index < 0 || index >= static_cast<int>(list.size()))
        throw EngineError(QStringLiteral("No audio format at position %1").arg(index));
    return list[static_cast<size_t>(index)];
}

void MixerObject::SetAudioFormat(int, const AudioFormatRecord& record) {
    std::lock_guard lock(mutex_);
    // Only rate and channel count are compared, and the whole table entry is stored. Without a
    // match the current format stays and the call throws.
    for (const auto& f : programAudioFormats())
        if (f.record.rate == record.rate && f.record.channels == record.channels) {
            audio_format_ = f;
            return;
        }
    throw EngineError(
        QStringLiteral("Unsupported audio format %1 Hz %2 ch").arg(record.rate).arg(record.channels));
}

NamedAudioFormat MixerObject::GetAudioFormat(int) const {
    std::lock_guard lock(mutex_);
    return audio_format_;
}

void MixerObject::resubscribeAudio(Stream& stream, const std::shared_ptr<SourcePort>& port) {
    // Called for each stream on every tick under mutex_, so an unchanged port must cost nothing
    // and keep its queued sound.
    if (stream.port == port) return;
    if (stream.port && stream.audio_token) stream.port->unsubscribe(stream.audio_token);
    stream.port = port;
    stream.audio_token = 0;
    {
        // Drops what the former source left queued, so it is not heard under the new one. The
        // order of locks is mutex_, then the audio mutex.
        std::lock_guard lock(*stream.audio_mutex);
        stream.audio->clear();
    }
    if (!port) return;
    // The callback owns the mutex and queue through these copies and does not refer to the Stream,
    // which moves when streams_ grows.
    auto audio_mutex = stream.audio_mutex;
    auto fifo = stream.audio;
    stream.audio_token = port->subscribe(nullptr, [audio_mutex, fifo](const AudioBlockPtr& block) {
        if (!block) return;
        std::lock_guard lock(*audio_mutex);
        fifo->insert(fifo->end(), block->samples.begin(), block->samples.end());
        // Keep at most half a second queued: a source running ahead never builds delay.
        const size_t limit = static_cast<size_t>(block->rate) * block->channels / 2;
        // The oldest samples go first. At 48000 Hz in stereo the limit is 48000 samples, or 24000
        // per channel.
        if (fifo->size() > limit) fifo->erase(fifo->begin(), fifo->begin() + (fifo->size() - limit));
    });
}

namespace {
// Scales by nearest sample and blends in one pass. The position may be negative or run past the
// edge, since pixels outside the target are skipped. Source rows must be packed, as the width sw
// also serves as the row stride.
void blendPlane(const uint8_t* src, int sw, int sh, uint8_t* dst, int dst_stride, int dx, int dy, int dw,
                int dh, int dst_w, int dst_h, int alpha256) {
    for (int y = 0; y < dh; ++y) {
        const int ty = dy + y;
        if (ty < 0 || ty >= dst_h) continue;
        // With a source of 1080 rows drawn 540 high, target row 10 reads source row 20.
        const uint8_t* srow = src + static_cast<size_t>(y * sh / dh) * sw;
        uint8_t* drow = dst + static_cast<size_t>(ty) * dst_stride;
        for (int x = 0; x < dw; ++x) {
            const int tx = dx + x;
            if (tx < 0 || tx >= dst_w) continue;
            const int s = srow[x * sw / dw];
            // The weights add up to 256, so the result stays within a byte. With source 200,
            // target 100 and alpha256 128 it is (25600 + 12800) >> 8 = 150; 256 gives the source
            // unchanged.
            drow[tx] = static_cast<uint8_t>((s * alpha256 + drow[tx] * (256 - alpha256)) >> 8);
        }
    }
}
} // namespace

// Covers streams without a synchroniser. Null means there is no port or no picture yet, and onTick
// then draws a background in its place.
VideoFramePtr MixerObject::streamFrame(const Stream& stream, int width, int height) const {
    if (stream.source.startsWith(QLatin1String("mp://"), Qt::CaseInsensitive)) {
        return stream.port ? stream.port->latestVideo() : nullptr;
    }
    if (stream.file_player) return stream.file_player->output()->latestVideo();
    return backgroundPicture(stream.source, width, height);
}

void MixerObject::onTick(const TickInfo& tick) {
    if (GetObjectState() != StateRunning) return;
    struct Layer {
        ElementAttributes attributes;
        VideoFramePtr frame;
        int stream = -1;
    };
    std::vector<Layer> layers;
    NamedVideoFormat vf;
    NamedAudioFormat af;
    std::vector<std::pair<std::shared_ptr<PiMutex>, std::shared_ptr<std::deque<int16_t>>>> fifos;
    std::vector<VideoFramePtr> synced; // each stream's picture from its synchroniser
    {
        // Everything that touches the streams or scenes happens in this block. The slow pixel work
        // runs after it on copies and shared frames, so callers do not wait for drawing.
        std::lock_guard lock(mutex_);
        vf = video_format_;
        af = audio_format_;
        for (auto& s : streams_) {
            std::shared_ptr<SourcePort> port;
            if (s.source.startsWith(QLatin1String("mp://"), Qt::CaseInsensitive))
                port = engine().resolveSource(s.source);
            else if (s.file_player)
                port = s.file_player->output();
            // The name is resolved again on each tick, so a different port under the same name is
            // picked up here.
            resubscribeAudio(s, port);
            fifos.emplace_back(s.audio_mutex, s.audio);
            // A source sending on its own thread goes through a synchroniser, kept
            // while the stream shows it, taken a picture from on every tick.
            const bool live = port && port->videoCount() > 0 && !port->pacedByClock();
            if (!live)
                s.sync.reset();
            else if (!s.sync || s.sync->port() != port)
                s.sync = std::make_shared<FrameSynchroniser>(port);
            // Each stream is asked once per tick, shown or not, so two layers on one stream get
            // the same picture. An entry is added even when null, which keeps synced and fifos in
            // step with streams_. At 25 fps the tick length passed is 40 ms.
            synced.push_back(s.sync ? s.sync->next(tick.due_ms, 1e3 / tick.fps) : nullptr);
        }
        if (MixerElements* root = currentRoot()) {
            // Element 0 is the bottom layer: draw from the first element up to the last.
            for (auto it = root->elements_.begin(); it != root->elements_.end(); ++it) {
                Layer layer;
                layer.attributes = (*it)->attributes_;
                const int idx = layer.attributes.stream_idx;
                // A layer whose stream_idx matches no stream keeps stream -1: it is drawn with a
                // background and adds no sound.
                if (idx >= 0 && idx < static_cast<int>(streams_.size())) {
                    layer.stream = idx;
                    const Stream& stream = streams_[static_cast<size_t>(idx)];
                    layer.frame = stream.sync ? synced[static_cast<size_t>(idx)]
                                              : streamFrame(stream, vf.record.width, vf.record.height);
                }
                layers.push_back(std::move(layer));
            }
        }
    }

    const int W = vf.record.width, H = vf.record.height;
    // The top-most full-frame opaque layer hides everything under it.
    size_t first_visible = 0;
    // The last match wins. With layers full, small, full, small, drawing starts at index 2. If
    // none matches, it starts at the bottom.
    for (size_t i = 0; i < layers.size(); ++i) {
        const auto& a = layers[i].attributes;
        if (a.show && a.alpha >= 1.0 && a.x <= 0 && a.y <= 0 && a.w >= 1.0 && a.h >= 1.0) first_visible = i;
    }
    VideoFramePtr out;
    std::shared_ptr<VideoFrame> composed;
    for (size_t i = first_visible; i < layers.size(); ++i) {
        const auto& layer = layers[i];
        const auto& a = layer.attributes;
        if (!a.show || a.alpha <= 0.0) continue;
        VideoFramePtr src = layer.frame ? layer.frame : backgroundPicture(QString(), W, H);
        const bool full = a.alpha >= 1.0 && a.x <= 0 && a.y <= 0 && a.w >= 1.0 && a.h >= 1.0;
        // Since drawing starts at the last full opaque layer, only the first layer drawn can take
        // this path. If nothing visible lies above it, no canvas is made.
        if (full && !composed) {
            // Pass the source picture through by reference when it already fits.
            if (src->width == W && src->height == H)
                out = src;
            else
                out = scaleFrame(*src, W, H);
            continue;
        }
        // The canvas is made at the first layer that needs blending. It starts as a copy of the
        // picture below, because that frame may be shared with its source, or as black; out
        // already has the program size, so the copy fits.
        if (!composed) {
            composed = VideoFrame::allocateUnfilled(W, H); // every byte written next
            if (out)
                std::memcpy(composed->data.data(), out->data.data(), composed->data.size());
            else
                fillFrame(*composed, 16, 128, 128);
        }
        // Clearing the low bit makes positions even, so the half-size chroma planes line up with
        // luma. For x=0.333 at width 1920, 639 becomes 638 and chroma starts at 319.
        const int dx = static_cast<int>(std::lround(a.x * W)) & ~1,
                  dy = static_cast<int>(std::lround(a.y * H)) & ~1;
        // At least 2 luma pixels leave 1 in chroma, so even w=0 draws a thin strip.
        const int dw = std::max(2, static_cast<int>(std::lround(a.w * W)) & ~1);
        const int dh = std::max(2, static_cast<int>(std::lround(a.h * H)) & ~1);
        const int alpha256 = static_cast<int>(std::lround(a.alpha * 256));
        blendPlane(src->y(), src->width, src->height, composed->y(), W, dx, dy, dw, dh, W, H, alpha256);
        blendPlane(src->u(), src->chromaWidth(), src->chromaHeight(), composed->u(), composed->chromaWidth(),
                   dx / 2, dy / 2, dw / 2, dh / 2, composed->chromaWidth(), composed->chromaHeight(),
                   alpha256);
        blendPlane(src->v(), src->chromaWidth(), src->chromaHeight(), composed->v(), composed->chromaWidth(),
                   dx / 2, dy / 2, dw / 2, dh / 2, composed->chromaWidth(), composed->chromaHeight(),
                   alpha256);
    }
    // Only a composed frame is stamped; a picture passed through is shared and keeps its own time
    // and sequence.
    if (composed) {
        composed->pts_seconds = tick.time_seconds;
        composed->sequence = tick.index;
        out = composed;
    }
    // With nothing visible a background is still published, so the output does not miss a tick.
    if (!out) out = backgroundPicture(QString(), W, H);
    publish(out);

    // Sound: one tick's worth from every stream, mixed with each element's gain.
    const int channels = af.record.channels;
    // Carries the fraction of a sample frame to the next tick. At 48000 Hz and 29.97 fps a tick is
    // worth about 1601.6 frames, so the first takes 1601 and the next 1602, and sound does not
    // drift from the clock.
    audio_carry_ += af.record.rate / tick.fps;
    const int frames = static_cast<int>(audio_carry_);
    audio_carry_ -= frames;
    // Each queue is drained once, before mixing. Layers sharing a stream then hear the same
    // samples, and a stream no layer uses does not pile up sound.
    std::vector<std::vector<int16_t>> taken(fifos.size());
    for (size_t i = 0; i < fifos.size(); ++i) {
        std::lock_guard lock(*fifos[i].first);
        auto& fifo = *fifos[i].second;
        // A short queue gives what it has; the rest of the block stays silent because mix starts
        // at zero.
        const size_t n = std::min(fifo.size(), static_cast<size_t>(frames) * channels);
        taken[i].assign(fifo.begin(), fifo.begin() + static_cast<std::ptrdiff_t>(n));
        fifo.erase(fifo.begin(), fifo.begin() + static_cast<std::ptrdiff_t>(n));
    }
    std::vector<float> mix(static_cast<size_t>(frames) * channels, 0.0f);
    for (const auto& layer : layers) {
        // Neither show nor alpha is looked at, so a hidden layer is still heard; a gain of -100 dB
        // or less mutes it. A gain of 20 dB multiplies by 10.
        if (layer.stream < 0 || layer.attributes.audio_gain_db <= -100.0) continue;
        const float gain = static_cast<float>(std::pow(10.0, layer.attributes.audio_gain_db / 20.0));
        const auto& samples = taken[static_cast<size_t>(layer.stream)];
        for (size_t k = 0; k < samples.size() && k < mix.size(); ++k)
            mix[k] += samples[k] * gain;
    }
    auto block = std::make_shared<AudioBlock>();
    block->rate = af.record.rate;
    block->channels = channels;
    block->pts_seconds = tick.time_seconds;
    block->samples.resize(mix.size());
    // Loud sums can pass the 16-bit range: 30000 + 10000 is stored as 32767.
    for (size_t k = 0; k < mix.size(); ++k)
        block->samples[k] = static_cast<int16_t>(std::clamp(mix[k], -32768.0f, 32767.0f));
    publishAudio(block);
}

FrameSynchroniser::Stats MixerObject::streamSyncStats(const QString& stream_name) const {
    std::lock_guard lock(mutex_);
    const int index = streamIndex(stream_name);
    if (index < 0) return {};
    const auto& sync = streams_[static_cast<size_t>(index)].sync;
    return sync ? sync->stats() : FrameSynchroniser::Stats{};
}

// Streams are written in list order, because stream_idx refers to positions. Only the current
// scene's layers are saved, from the bottom up.
StateValues MixerObject::saveState() const {
    StateValues values = MediaObject::saveState();
    std::lock_guard lock(mutex_);
    values.append({QStringLiteral("format:video"), QString::number(video_format_.record.code)});
    for (const auto& s : streams_)
        values.append({QStringLiteral("stream:") + s.name, s.source});
    if (MixerElements* root = currentRoot())
        for (size_t i = 0; i < root->elements_.size(); ++i)
            values.append({QStringLiteral("element:%1:%2").arg(i).arg(root->elements_[i]->type_),
                           root->elements_[i]->attributes_.text()});
    return values;
}

void MixerObject::loadState(const StateValues& values) {
    MediaObject::loadState(values);
    // Without a scene currentRoot gives null and each saved element would be skipped.
    if (current_scene_ < 0) CreateScene(QString());
    for (const auto& [key, value] : values) {
        if (key.startsWith(QLatin1String("stream:"))) {
            SetStreamSource(key.mid(7), value);
        } else if (key == QLatin1String("format:video")) {
            VideoFormatRecord record;
            record.code = value.toInt();
            // A code missing from the table is passed over, keeping the present format, as
            // SetVideoFormat could throw on it and end the load.
            if (findVideoFormat(record.code)) SetVideoFormat(1, record);
        } else if (key.startsWith(QLatin1String("element:"))) {
            // "element:0:video" gives index 0 and type "video".
            const QStringList parts = key.split(QLatin1Char(':'));
            const int index = parts.value(1).toInt();
            std::unique_lock lock(mutex_);
            MixerElements* root = currentRoot();
            if (!root) continue;
            if (index < static_cast<int>(root->elements_.size())) {
                // An existing layer keeps its type and any attribute the text does not name.
                root->elements_[static_cast<size_t>(index)]->attributes_.applyText(value);
            } else {
                // AddElement takes this same mutex, so it is released first. Index -1 adds on top,
                // which rebuilds the saved order from the bottom up.
                lock.unlock();
                root->AddElement(parts.value(2, QStringLiteral("video")), value, -1);
            }
        }
    }
}

} // namespace ravelin::engine
