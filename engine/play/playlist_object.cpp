/*
 * Plays a list of media files and live inputs as one continuous picture and sound, cutting or
 * dissolving between items. A worker thread opens the current item and up to two after it, each
 * held in a Slot; at a clock tick onTick picks the slots on air, ticks their players, mixes their
 * output and publishes it. Transport calls change the state or the slots, and the players follow
 * at the next tick. mutex_ guards items, slots and the job queue, and methods ending in Locked,
 * like retire(), expect the caller to hold it. Saved lists are read and checked whole before
 * anything is added.
 */
#include "engine/play/playlist_object.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QThread>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "engine/capture/backgrounds.h"
#include "engine/capture/live_input.h"
#include "engine/play/file_object.h"
#include "engine/play/media_reader.h"

namespace ravelin::engine {

namespace {

// Shared by checkRate and readSavedList, whose error texts spell the 4 out, so a new limit has to
// be changed there too.
constexpr double kMaxRate = 4.0;
constexpr int kOpenTimeoutMs = 10000; // an item's media, opened on the list's worker

// Decimal text with "." or ",".
std::optional<double> readNumber(QString text) {
    text = text.trimmed();
    // "1,5" reads as 1.5, but a text with both marks such as "1,000.5" turns into "1.000.5" and is
    // refused.
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Up to 15 significant digits, in the form readNumber takes back: 0.04 is written as "0.04",
// without a binary tail.
QString numberText(double value) {
    return QString::number(value, 'g', 15);
}

bool isSavedListType(const QString& type) {
    QString bare = type.trimmed();
    // One pair of single quotes around the type is dropped, so 'playlist' in quotes matches as
    // well. The size test keeps a lone quote from counting as both ends.
    if (bare.size() >= 2 && bare.startsWith(QLatin1Char('\'')) && bare.endsWith(QLatin1Char('\'')))
        bare = bare.mid(1, bare.size() - 2);
    return bare.compare(QLatin1String("Playlist"), Qt::CaseInsensitive) == 0;
}

// An item's failure as the operator reads it: the file, then the reason.
QString itemErrorText(const QString& path, const QString& reason) {
    return reason.contains(path) ? reason : path + QStringLiteral(": ") + reason;
}

void checkRate(double rate) {
    // NaN fails both comparisons, so without the isfinite test it would pass as a valid rate and
    // end up as a divisor in airTicksLocked.
    if (!std::isfinite(rate) || rate <= 0.0 || rate > kMaxRate)
        throw EngineError(QStringLiteral("Playlist items play forward at a rate above 0 and up to 4, not %1")
                              .arg(numberText(rate)));
}

} // namespace

// One item on its way to air, on air, or going off: its player and where it stands.
struct PlaylistObject::Slot {
    uint64_t id = 0;
    std::shared_ptr<PlaylistItem> item;
    double cue_seconds = 0.0;           // media position the player is cued to
    std::shared_ptr<FileObject> player; // set by the worker once the cue frame is decoded
    // For a file this is set together with `player` under mutex_, so a ready slot whose item is
    // not live had its player when it became ready.
    bool ready = false;                 // player cued (or a live item)
    bool failed = false;                // the media did not open
    bool started = false;               // its first tick of playback has shown the cue frame
    // House-clock ticks, not media frames: cued 2 s into an item played at rate 0.5 on a 25 fps
    // clock, it starts at 2 * 25 / 0.5 = 100.
    int64_t ticks = 0;                  // ticks on air counted from the item's in point
    // Held by shared pointers because the sound callback keeps its own copies: a block that
    // arrives while the slot goes away still finds a live mutex and queue.
    std::shared_ptr<std::mutex> audio_mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::deque<int16_t>> audio = std::make_shared<std::deque<int16_t>>();
    SourceSubscription audio_subscription;
};

// ---- items ------------------------------------------------------------------------

PlaylistItem::PlaylistItem(PlaylistObject& owner, QString path, QString type)
    : owner_(owner), path_(std::move(path)), type_(std::move(type)) {}

// Negative points become 0, and an out point not above the in point means "to the end of the
// media". The lock ends before itemChanged, which takes the same mutex.
void PlaylistItem::SetInOut(double in_seconds, double out_seconds) {
    if (!std::isfinite(in_seconds) || !std::isfinite(out_seconds))
        throw EngineError(QStringLiteral("In and out points must be numbers"));
    {
        std::lock_guard lock(owner_.mutex_);
        in_ = std::max(0.0, in_seconds);
        out_ = std::max(0.0, out_seconds);
    }
    owner_.itemChanged(this);
}

void PlaylistItem::GetInOut(double* in_seconds, double* out_seconds, double* length_seconds) const {
    std::lock_guard lock(owner_.mutex_);
    if (in_seconds) *in_seconds = in_;
    // Gives the out point in force rather than the stored one: with no usable out point it is the
    // media's length, as learned by the probe in AddToPlaylist or by prepare().
    if (out_seconds) *out_seconds = out_ > in_ ? out_ : length_;
    if (length_seconds) *length_seconds = length_;
}

// checkRate throws before anything is stored, so a refused rate leaves the item as it was. The
// second argument is ignored.
void PlaylistItem::SetRate(double rate, double) {
    checkRate(rate);
    {
        std::lock_guard lock(owner_.mutex_);
        rate_ = rate;
    }
    owner_.itemChanged(this);
}

double PlaylistItem::GetRate() const {
    std::lock_guard lock(owner_.mutex_);
    return rate_;
}

void PlaylistItem::SetProperty(const QString& name, const QString& value) {
    std::lock_guard lock(owner_.mutex_);
    // No itemChanged here: the transition time is read from the properties again at each use, so a
    // new value counts from the next tick.
    properties_.insert(name, value);
}

QString PlaylistItem::GetProperty(const QString& name) const {
    std::lock_guard lock(owner_.mutex_);
    return properties_.value(name);
}

QHash<QString, QString> PlaylistItem::properties() const {
    std::lock_guard lock(owner_.mutex_);
    return properties_;
}

// Seconds of media, not of air time: a 10 s clip at rate 0.5 gives 10 although it stays on air for
// 20.
double PlaylistItem::clipDuration() const {
    std::lock_guard lock(owner_.mutex_);
    return owner_.clipDurationLocked(*this);
}

double PlaylistItem::transitionInSeconds() const {
    std::lock_guard lock(owner_.mutex_);
    // The time as asked for, 0 when missing, unreadable or negative. transitionTicksLocked may
    // shorten it to what the two items can give.
    return std::max(0.0, readNumber(properties_.value(QStringLiteral("transition_in::time"))).value_or(0.0));
}

bool PlaylistItem::failed() const {
    std::lock_guard lock(owner_.mutex_);
    return failed_;
}

// The position counts from the start of the media, not from the in point, and the seek makes this
// item the current one.
void PlaylistItem::SeekFile(double position_seconds, double) {
    owner_.seekItem(this, position_seconds);
}

// Plays the list from where it stands, which need not be this item; pause and stop below act on
// the whole list in the same way.
void PlaylistItem::PlayFile() {
    owner_.PlayFile();
}
void PlaylistItem::PauseFile(double) {
    owner_.PauseFile();
}
void PlaylistItem::StopFile(double) {
    owner_.StopFile();
}

// ---- the list ---------------------------------------------------------------------

PlaylistObject::PlaylistObject(EngineCore& engine) : MediaObject(engine, QStringLiteral("playlist")) {
    output_ = std::make_shared<SourcePort>();
    // Started in the body, when all members exist, since the thread uses the mutex, the condition
    // and the queue at once.
    worker_ = std::thread([this] { workerLoop(); });
}

PlaylistObject::~PlaylistObject() {
    std::vector<SlotPtr> held;
    {
        std::lock_guard lock(mutex_);
        worker_stop_ = true;
        // The slots are taken out under the lock, so a cue job still running finds its slot
        // unwanted and closes its own player. Either pointer may be null.
        held = {playing_, outgoing_};
        held.insert(held.end(), ahead_.begin(), ahead_.end());
        ahead_.clear();
        playing_.reset();
        outgoing_.reset();
    }
    worker_cv_.notify_all();
    // The worker empties its queue before it ends, so closes queued by retire() still run. The
    // jobs use `this` and must be over before the members go.
    if (worker_.joinable()) worker_.join();
    for (auto& slot : held)
        if (slot && slot->player) slot->player->CloseObject();
}

double PlaylistObject::tickFps() const {
    return engine().clockFps();
}

void PlaylistObject::StartObject(MediaObject*) {
    // A list that is running, paused or stopped keeps its state.
    if (GetObjectState() == StateClosed || GetObjectState() == StateError) setState(StateStopped);
}

void PlaylistObject::CloseObject() {
    {
        std::lock_guard lock(mutex_);
        // retire() takes the slot by value, so the move also leaves playing_ null; the same holds
        // for outgoing_.
        retire(std::move(playing_));
        retire(std::move(outgoing_));
        retireAheadLocked();
        current_ = items_.empty() ? -1 : 0;
        at_end_ = false;
        for (const auto& item : items_)
            if (item->live_) item->live_->CloseObject();
    }
    output_->clear();
    setState(StateClosed);
}

// -- durations on the house clock (all under mutex_) --

double PlaylistObject::clipDurationLocked(const PlaylistItem& item) const {
    // With in 2, no out point and a length of 10 s this gives 8 s. It is 0 while the length is
    // unknown, and also when the in point lies past the end.
    const double end = item.out_ > item.in_ ? item.out_ : item.length_;
    return std::max(0.0, end - item.in_);
}

int64_t PlaylistObject::airTicksLocked(const PlaylistItem& item) const {
    // A live item has no end. A quarter of the largest value stands for that and leaves room for
    // the sums and differences made with it.
    if (item.live_) return std::numeric_limits<int64_t>::max() / 4;
    // 10 s at rate 0.5 on a 25 fps clock give 500 ticks. The division needs a rate above 0, which
    // checkRate and readSavedList enforce.
    return static_cast<int64_t>(std::llround(clipDurationLocked(item) * tickFps() / item.rate_));
}

// Length of the overlap between item `index` and the one before it. The first item has none, and
// neither has the position just past the last, which onTick asks for while the last item plays.
int64_t PlaylistObject::transitionTicksLocked(int index) const {
    if (index <= 0 || index >= static_cast<int>(items_.size())) return 0;
    const PlaylistItem& item = *items_[static_cast<size_t>(index)];
    const double seconds =
        readNumber(item.properties_.value(QStringLiteral("transition_in::time"))).value_or(0.0);
    if (seconds <= 0.0) return 0;
    int64_t ticks = std::llround(seconds * tickFps());
    // Never more than either item can give: both stay on air together, at most two at once.
    ticks = std::min(ticks, airTicksLocked(item));
    const int64_t before = airTicksLocked(*items_[static_cast<size_t>(index - 1)]);
    // The item before has already spent part of its time on its own transition in. With three
    // items of 100 ticks that each ask for 80, the first overlap gets 80 and the second min(80,
    // 100, 100 - 80) = 20.
    ticks = std::min(ticks, before - transitionTicksLocked(index - 1));
    return std::max<int64_t>(0, ticks);
}

// Adds up the items before `index` and takes off the overlaps up to and including its own: two
// items of 250 ticks with a 25-tick transition put the second at 225. With `index` equal to the
// item count it gives the length of the whole list, here 475.
int64_t PlaylistObject::itemStartTickLocked(int index) const {
    int64_t start = 0;
    for (int i = 0; i < index && i < static_cast<int>(items_.size()); ++i)
        start += airTicksLocked(*items_[static_cast<size_t>(i)]);
    for (int i = 1; i <= index && i < static_cast<int>(items_.size()); ++i)
        start -= transitionTicksLocked(i);
    return start;
}

// Compares addresses without reading through `item`, so a pointer to an item that has left the
// list simply gives -1.
int PlaylistObject::indexOfLocked(const PlaylistItem* item) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].get() == item) return static_cast<int>(i);
    return -1;
}

// -- list operations --

void PlaylistObject::GetPlaylistCount(int* count, double* length_seconds) const {
    std::lock_guard lock(mutex_);
    if (count) *count = static_cast<int>(items_.size());
    if (length_seconds) {
        int64_t ticks = 0;
        bool has_live = false;
        for (const auto& item : items_)
            has_live = has_live || item->live_;
        // A list with a live item has no definite length and reports 0.
        if (!has_live) ticks = itemStartTickLocked(static_cast<int>(items_.size()));
        *length_seconds = ticks / tickFps();
    }
}

void PlaylistObject::GetPlaylistItem(int index, double* unused, QString* path, PlaylistItem** item) const {
    std::lock_guard lock(mutex_);
    if (index < 0 || index >= static_cast<int>(items_.size()))
        throw EngineError(QStringLiteral("No playlist item at position %1").arg(index));
    if (unused) *unused = 0.0;
    if (path) *path = items_[static_cast<size_t>(index)]->path_;
    // The pointer stays the list's property; removing the item from the list can end its life.
    if (item) *item = items_[static_cast<size_t>(index)].get();
}

void PlaylistObject::AddToPlaylist(int, const QString& path, const QString& type, int* index,
                                   PlaylistItem** item) {
    // A saved list is not an item itself: its entries are appended one by one, and each comes back
    // through this method with its own type.
    if (isSavedListType(type)) {
        appendSavedList(path, index, item);
        return;
    }
    const bool live = type.compare(QLatin1String("live"), Qt::CaseInsensitive) == 0;
    if (!live && !QFileInfo(path).isFile())
        throw EngineError(QStringLiteral("Cannot add %1 to the playlist: no such file").arg(path));
    std::shared_ptr<PlaylistItem> created(new PlaylistItem(*this, path, type));
    if (live) created->live_ = engine().adopt(new LiveInput(engine()));
    {
        std::lock_guard lock(mutex_);
        int at = index ? *index : -1;
        // `index` goes both ways: the wanted place in, the real one out. Null, negative or past
        // the end means append.
        if (at < 0 || at > static_cast<int>(items_.size())) at = static_cast<int>(items_.size());
        // The list's rate is the starting value for new items; appendSavedList overwrites it with
        // the saved one.
        created->rate_ = rate_;
        items_.insert(items_.begin() + at, created);
        // Keeps the same item current: with item 2 current, an insert at 2 moves it to 3 and
        // current_ follows. An empty list has current_ at -1 and is left for the test below.
        if (at <= current_) ++current_;
        if (index) *index = at;
        if (item) *item = created.get();
        if (current_ < 0)
            jumpLocked(0, 0.0);
        else
            syncNextLocked();
    }
    if (!live) {
        // The media's length and frame rate, learned off the UI thread.
        std::weak_ptr<PlaylistItem> weak = created;
        post([this, weak] {
            auto probed = weak.lock();
            if (!probed || stopping()) return;
            double length = 0.0, fps = 0.0;
            QString error;
            try {
                auto reader = openMediaReader(probed->path_);
                fps = reader->fps();
                const int64_t frames = reader->frameCount();
                // Frames over rate is the exact length, 250 frames at 25 fps being 10 s; the
                // container's duration serves when no frame count is known.
                length = frames > 0 ? frames / fps : reader->durationSeconds();
            } catch (const EngineError& e) {
                error = e.text();
            }
            int at = -1;
            bool first_failure = false;
            {
                std::lock_guard lock(mutex_);
                if (error.isEmpty()) {
                    // prepare() may have stored a length already, and the larger one stays, so a
                    // probe that finishes late cannot shorten the item.
                    probed->length_ = std::max(probed->length_, length);
                    probed->media_fps_ = fps;
                } else {
                    // prepare() sets the same flag, so whichever of the two fails first reports
                    // the error and the other stays silent.
                    first_failure = !probed->failed_;
                    probed->failed_ = true;
                }
                // Looked up now because inserts and removals may have moved the item while its
                // media was opening; -1 means it has left the list and gets no item_ready.
                at = indexOfLocked(probed.get());
            }
            if (!error.isEmpty()) {
                if (first_failure) postEvent(QStringLiteral("error"), itemErrorText(probed->path_, error));
            } else if (at >= 0) {
                postEvent(QStringLiteral("item_ready"), QString::number(at));
            }
        });
    }
}

void PlaylistObject::RemoveFromPlaylist(int index, int) {
    // Holds the item past the erase: its address is compared with the outgoing slot's below, and
    // its live input is closed after the lock is released.
    std::shared_ptr<PlaylistItem> removed;
    bool changed = false;
    int now = -1;
    {
        std::lock_guard lock(mutex_);
        // A position outside the list is ignored here, where GetPlaylistItem and JumpToItem throw.
        if (index < 0 || index >= static_cast<int>(items_.size())) return;
        removed = items_[static_cast<size_t>(index)];
        items_.erase(items_.begin() + index);
        if (items_.empty()) {
            retire(std::move(playing_));
            retire(std::move(outgoing_));
            retireAheadLocked();
            current_ = -1;
            at_end_ = false;
        } else if (index < current_) {
            // The items behind the removed one moved up by one, so this keeps the same item
            // current and leaves its player alone.
            --current_;
        } else if (index == current_) {
            // The item that takes its place becomes current, from its start.
            const int target = std::min(current_, static_cast<int>(items_.size()) - 1);
            // Without this, removing item 1 of 3 would jump from 1 to 1, and jumpLocked would take
            // that for a seek in the same item and go on with the removed item's player.
            current_ = -1;
            jumpLocked(target, 0.0);
            changed = true;
            now = target;
        }
        // The item may be on its way out in a transition; the picture then goes straight to the
        // current one.
        if (outgoing_ && outgoing_->item == removed) retire(std::move(outgoing_));
        // The removed item may have been one of those cued ahead, or the items after the current
        // one may have changed places.
        syncNextLocked();
    }
    if (removed->live_) removed->live_->CloseObject();
    if (changed) postEvent(QStringLiteral("item_changed"), QString::number(now));
}

void PlaylistObject::SetPlaylistBackground(int, const QString& name, int, PlaylistItem** item) {
    std::lock_guard lock(mutex_);
    background_ = name;
    // A background is a name kept by the list, not an item, so there is no item to hand back.
    if (item) *item = nullptr;
}

QString PlaylistObject::background() const {
    std::lock_guard lock(mutex_);
    return background_;
}

bool PlaylistObject::showingBackground() const {
    std::lock_guard lock(mutex_);
    return items_.empty() || at_end_ || current_ < 0;
}

void PlaylistObject::SetRate(double rate, double) {
    checkRate(rate);
    std::lock_guard lock(mutex_);
    // Applies to items added from now on; those already on the list keep their own rate.
    rate_ = rate;
}

double PlaylistObject::GetRate() const {
    std::lock_guard lock(mutex_);
    return rate_;
}

// -- transport --

void PlaylistObject::PlayFile() {
    int at = -1;
    {
        std::lock_guard lock(mutex_);
        if (items_.empty()) {
            setState(StateStopped);
            return;
        }
        // After the end of the list, play begins again at the first item.
        if (at_end_ || current_ < 0) jumpLocked(0, 0.0);
        if (GetObjectState() == StateRunning) return;
        // Each player's first tick of playback shows the picture it stands on.
        for (const auto& slot : {playing_, outgoing_})
            if (slot) slot->started = false;
        at = current_;
        setState(StateRunning);
    }
    postEvent(QStringLiteral("started"), QString::number(at));
}

void PlaylistObject::PauseFile(double) {
    int at = -1;
    {
        std::lock_guard lock(mutex_);
        if (GetObjectState() != StateRunning) return;
        at = current_;
        // Only the state changes here. onTick compares it with each player's own state and pauses
        // the players on air at the next tick.
        setState(StatePaused);
    }
    postEvent(QStringLiteral("paused"), QString::number(at));
}

void PlaylistObject::StopFile(double) {
    int at = -1;
    {
        std::lock_guard lock(mutex_);
        const int state = GetObjectState();
        if (state != StateRunning && state != StatePaused) return;
        // The current item, its slot and its tick count are left as they are; onTick passes the
        // stop on to the players.
        at = current_;
        setState(StateStopped);
    }
    postEvent(QStringLiteral("stopped"), QString::number(at));
}

void PlaylistObject::SeekFile(double list_position_seconds, double) {
    if (!std::isfinite(list_position_seconds)) return;
    int before = -1, after = -1;
    {
        std::lock_guard lock(mutex_);
        if (items_.empty()) return;
        const int64_t wanted = std::max<int64_t>(0, std::llround(list_position_seconds * tickFps()));
        // The last item is the answer unless the loop finds one whose successor starts after the
        // wanted tick. A tick inside an overlap therefore belongs to the incoming item: with
        // starts at 0 and 225, tick 230 is 5 ticks into the second.
        int index = static_cast<int>(items_.size()) - 1;
        for (int i = 0; i + 1 < static_cast<int>(items_.size()); ++i)
            if (wanted < itemStartTickLocked(i + 1)) {
                index = i;
                break;
            }
        const PlaylistItem& item = *items_[static_cast<size_t>(index)];
        // A position past the end lands on the item's last tick instead of ending the list at
        // once: tick 1000 in a second item that starts at 225 and runs 250 ticks becomes 249.
        const int64_t into = std::clamp<int64_t>(wanted - itemStartTickLocked(index), 0,
                                                 std::max<int64_t>(0, airTicksLocked(item) - 1));
        before = current_;
        // Back from clock ticks to media seconds: 50 ticks at rate 0.5 and 25 fps are 1 s of
        // media.
        jumpLocked(index, into * item.rate_ / tickFps());
        after = current_;
    }
    if (before != after) postEvent(QStringLiteral("item_changed"), QString::number(after));
}

void PlaylistObject::JumpToItem(int index, double position_in_item, double) {
    {
        std::lock_guard lock(mutex_);
        if (index < 0 || index >= static_cast<int>(items_.size()))
            throw EngineError(QStringLiteral("No playlist item at position %1").arg(index));
        // The position counts from the item's in point; a value that is not finite means the
        // start.
        jumpLocked(index, std::isfinite(position_in_item) ? std::max(0.0, position_in_item) : 0.0);
    }
    // Sent even when the item was already current, unlike in SeekFile and seekItem.
    postEvent(QStringLiteral("item_changed"), QString::number(index));
}

void PlaylistObject::seekItem(PlaylistItem* item, double media_position) {
    if (!std::isfinite(media_position)) return;
    int index = -1;
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        index = indexOfLocked(item);
        if (index < 0) return;
        changed = index != current_;
        // From media time to time in the item: with the in point at 5, media position 7 is 2 s in,
        // and anything before 5 is the start. `item` is read after the lookup has shown that it is
        // on the list.
        jumpLocked(index, std::max(0.0, media_position - item->in_));
    }
    if (changed) postEvent(QStringLiteral("item_changed"), QString::number(index));
}

void PlaylistObject::GetPlaylistPosition(int* index, double* unused, double* position_in_item,
                                         double* position_in_list) const {
    std::lock_guard lock(mutex_);
    if (unused) *unused = 0.0;
    const double fps = tickFps();
    int at = current_;
    double in_item = 0.0, in_list = 0.0;
    if (at >= 0 && at < static_cast<int>(items_.size())) {
        const PlaylistItem& item = *items_[static_cast<size_t>(at)];
        // Without a slot for the current item, as after CloseObject, the position is its start.
        int64_t ticks = playing_ && playing_->item.get() == &item ? playing_->ticks : 0;
        if (at_end_) ticks = airTicksLocked(item);
        ticks = std::clamp<int64_t>(ticks, 0, airTicksLocked(item));
        // Ticks are whole, so the last one can overshoot: a 1.03 s clip at 25 fps gets 26 ticks,
        // or 1.04 s, and is reported as 1.03.
        in_item = std::min(clipDurationLocked(item), ticks * item.rate_ / fps);
        in_list = item.live_ ? 0.0 : (itemStartTickLocked(at) + ticks) / fps;
    }
    if (index) *index = at;
    if (position_in_item) *position_in_item = in_item;
    if (position_in_list) *position_in_list = in_list;
}

void PlaylistObject::itemChanged(PlaylistItem* item) {
    std::lock_guard lock(mutex_);
    if (playing_ && playing_->item.get() == item) {
        // A paused list counts as not on air as well, so a change to its current item takes it
        // back to the in point. During a transition the player is kept and adjusted instead.
        if (GetObjectState() != StateRunning && !outgoing_) {
            // Not on air: cue the item again at its (new) in point.
            retire(std::move(playing_));
            playing_ = makeSlotLocked(current_, 0.0);
        } else if (playing_->player) {
            // An out point of 0 tells the player to go on to the end of its media.
            playing_->player->SetInOut(item->in_, item->out_ > item->in_ ? item->out_ : 0.0);
            playing_->player->SetRate(item->rate_);
        }
    }
    // A slot cued ahead at the old in point no longer matches and is replaced; one that still
    // matches gets the new out point and rate.
    syncNextLocked();
}

// -- slots and the worker --

PlaylistObject::SlotPtr PlaylistObject::makeSlotLocked(int index, double position_in_item) {
    auto slot = std::make_shared<Slot>();
    slot->id = ++slot_counter_;
    slot->item = items_[static_cast<size_t>(index)];
    slot->cue_seconds = slot->item->in_ + position_in_item;
    slot->ticks = std::llround(position_in_item * tickFps() / slot->item->rate_);
    if (slot->item->live_) {
        slot->ready = true;
        return slot;
    }
    // Put in front, so a cue overtakes waiting probes and closes. The queue is filled directly
    // because post() takes mutex_, which is already held here.
    jobs_.emplace_front([this, slot] { prepare(slot); });
    worker_cv_.notify_all();
    return slot;
}

void PlaylistObject::jumpLocked(int index, double position_in_item) {
    at_end_ = false;
    retire(std::move(outgoing_));
    // A slot that failed, is still being prepared or is live does not qualify, and the item gets a
    // slot again further down.
    if (index == current_ && playing_ && playing_->ready && playing_->player) {
        // Same item: move its player.
        const PlaylistItem& item = *playing_->item;
        playing_->ticks = std::llround(position_in_item * tickFps() / item.rate_);
        playing_->cue_seconds = item.in_ + position_in_item;
        // Paused for a moment, so that playback resumes exactly on the new position.
        if (playing_->player->GetObjectState() == StateRunning) playing_->player->PauseFile();
        playing_->player->SeekFile(playing_->cue_seconds);
        playing_->started = false;
        // The current index has not changed, so the slots ahead still fit and need no sync.
        return;
    }
    SlotPtr chosen;
    for (auto it = ahead_.begin(); it != ahead_.end(); ++it)
        if ((*it)->item == items_[static_cast<size_t>(index)] && position_in_item == 0.0 &&
            (*it)->cue_seconds == (*it)->item->in_) {
            chosen = std::move(*it);
            ahead_.erase(it);
            break;
        }
    retire(std::move(playing_));
    // Set before syncNextLocked, which works out the items to cue from current_.
    current_ = index;
    playing_ = chosen ? chosen : makeSlotLocked(index, position_in_item);
    syncNextLocked();
}

// Makes ahead_ hold the slots of the two items after the current one, in order: with item 3 of 10
// current, those of 4 and 5. It has to run after each change of current_, the order or an in
// point. Slots that still fit are reused, so an item already cued is not opened again.
void PlaylistObject::syncNextLocked() {
    constexpr int kAhead = 2;
    std::deque<SlotPtr> kept;
    for (int k = 1; k <= kAhead && !at_end_ && current_ >= 0; ++k) {
        const int wanted = current_ + k;
        if (wanted >= static_cast<int>(items_.size())) break;
        const auto& item = items_[static_cast<size_t>(wanted)];
        SlotPtr found;
        for (auto it = ahead_.begin(); it != ahead_.end(); ++it)
            if ((*it)->item == item && (*it)->cue_seconds == item->in_) {
                found = std::move(*it);
                ahead_.erase(it);
                break;
            }
        // A slot still being prepared has no player yet.
        if (found && found->player) {
            found->player->SetInOut(item->in_, item->out_ > item->in_ ? item->out_ : 0.0);
            found->player->SetRate(item->rate_);
        }
        kept.push_back(found ? std::move(found) : makeSlotLocked(wanted, 0.0));
    }
    // What has not been taken over by now belongs to no coming item. The caller holds mutex_
    // throughout, so the worker never sees a wanted slot missing from ahead_.
    retireAheadLocked();
    ahead_ = std::move(kept);
}

void PlaylistObject::retireAheadLocked() {
    for (auto& slot : ahead_)
        retire(std::move(slot));
    ahead_.clear();
}

// outgoing_ is left out because a slot becomes outgoing after it was ready, when prepare() is done
// with it.
bool PlaylistObject::wantedLocked(const SlotPtr& slot) const {
    return !worker_stop_ &&
           (slot == playing_ || std::find(ahead_.begin(), ahead_.end(), slot) != ahead_.end());
}

bool PlaylistObject::stopping() const {
    std::lock_guard lock(mutex_);
    return worker_stop_;
}

// Runs on the worker. The settings are copied under the lock, the media is opened without it, and
// the result goes into the slot under the lock again if the list still wants it.
void PlaylistObject::prepare(const SlotPtr& slot) {
    QString path;
    double in = 0.0, out = 0.0, rate = 1.0;
    {
        std::lock_guard lock(mutex_);
        if (!wantedLocked(slot)) return; // no longer wanted
        path = slot->item->path_;
        in = slot->item->in_;
        out = slot->item->out_ > slot->item->in_ ? slot->item->out_ : 0.0;
        rate = slot->item->rate_;
    }
    // A player the clock does not tick: the list ticks it in step with the others.
    std::shared_ptr<FileObject> player(new FileObject(engine()), [](FileObject* o) {
        // A Qt object has to be deleted on the thread it lives on, and the last reference may be
        // dropped on another one; deleteLater then leaves it to the owner's event loop.
        if (QThread::currentThread() == o->thread())
            delete o;
        else
            o->deleteLater();
    });
    // The player was created on the worker, which runs no Qt event loop, so queued calls to it
    // would never be handled there.
    player->moveToThread(thread());
    QString error;
    double length = 0.0, fps = 0.0;
    try {
        player->OpenFile(path,
                         QStringLiteral("in=%1 out=%2 loop=false").arg(numberText(in), numberText(out)));
        // Media that needs its decoders started opens on the player's own thread; this
        // worker may wait for it.
        if (!player->waitUntilOpen(kOpenTimeoutMs))
            throw EngineError(player->lastError().isEmpty()
                                  ? QStringLiteral("Cannot open %1: it did not open in time").arg(path)
                                  : player->lastError());
        player->SetRate(rate);
        // Needed when the slot starts inside its item, after a seek or a jump; OpenFile was given
        // just the in and out points.
        if (slot->cue_seconds != in) player->SeekFile(slot->cue_seconds);
        // Set to play but not ticked yet: its worker decodes the cue frame and a few after
        // it, and its first tick will hold on the cue frame.
        player->PlayFile();
        fps = player->frameRate();
        player->GetInOut(nullptr, nullptr, &length);
        // The cue frame decoded before the item's turn.
        const int64_t cue_frame = std::llround(slot->cue_seconds * fps);
        // Waits about 3 s at most, in steps of 2 ms, and ends early when the list has moved on.
        // Running out of time is no failure: the slot becomes ready without the decoded frame.
        for (int waited = 0; waited < 3000 && !player->frameReady(cue_frame); waited += 2) {
            {
                std::lock_guard lock(mutex_);
                if (!wantedLocked(slot)) break;
            }
            QThread::msleep(2);
        }
    } catch (const EngineError& e) {
        error = e.text();
    }
    bool keep = false;
    bool first_failure = false;
    {
        std::lock_guard lock(mutex_);
        if (!error.isEmpty()) {
            slot->failed = true;
            first_failure = !slot->item->failed_;
            slot->item->failed_ = true;
        } else {
            slot->item->length_ = std::max(slot->item->length_, length);
            slot->item->media_fps_ = fps;
            // Asked again because the user may have jumped or removed the item while the media was
            // opening.
            keep = wantedLocked(slot);
            if (keep) {
                // The callback gets the queue and its mutex, not the slot. The slot owns the
                // subscription, so a callback that held the slot would keep both alive for good.
                auto audio_mutex = slot->audio_mutex;
                auto fifo = slot->audio;
                slot->audio_subscription = SourceSubscription(
                    player->output(), nullptr, [audio_mutex, fifo](const AudioBlockPtr& block) {
                        if (!block) return;
                        std::lock_guard audio_lock(*audio_mutex);
                        fifo->insert(fifo->end(), block->samples.begin(), block->samples.end());
                        // Half a second of sound: 48000 * 2 / 2 = 48000 values for 48 kHz stereo.
                        // Beyond that the oldest go, so a player that is cued but not heard cannot
                        // pile up sound.
                        const size_t limit = static_cast<size_t>(block->rate) * block->channels / 2;
                        if (fifo->size() > limit)
                            fifo->erase(fifo->begin(), fifo->begin() + (fifo->size() - limit));
                    });
                slot->player = player;
                slot->ready = true;
            }
        }
    }
    if (!error.isEmpty()) {
        // Once per item: the list passes over it and goes on with the next.
        if (first_failure) postEvent(QStringLiteral("error"), itemErrorText(path, error));
    } else if (!keep) {
        // Already on the worker, so the close needs no job.
        player->CloseObject();
    }
}

// Takes a slot out of use; null is accepted, so callers pass whatever they hold. The sound is cut
// off at once and the player closed later. A slot without a player may still be in prepare(),
// which finds it unwanted and cleans up.
void PlaylistObject::retire(SlotPtr slot) {
    if (!slot) return;
    slot->audio_subscription.reset();
    if (!slot->player) return;
    // Closing a decoder may take a moment: on the worker, never on the UI or clock thread.
    auto player = std::move(slot->player);
    jobs_.emplace_back([player] { player->CloseObject(); });
    worker_cv_.notify_all();
}

// Takes mutex_ itself, so it must be called without it.
void PlaylistObject::post(std::function<void()> job, bool urgent) {
    {
        std::lock_guard lock(mutex_);
        if (urgent)
            jobs_.push_front(std::move(job));
        else
            jobs_.push_back(std::move(job));
    }
    worker_cv_.notify_all();
}

void PlaylistObject::workerLoop() {
    std::unique_lock lock(mutex_);
    while (true) {
        worker_cv_.wait(lock, [&] { return worker_stop_ || !jobs_.empty(); });
        // A stop does not end the loop while jobs remain.
        if (jobs_.empty()) break; // stopping with nothing left to close
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        // Jobs take mutex_ themselves and can last for seconds while media opens, so the lock is
        // given up while one runs.
        lock.unlock();
        job();
        lock.lock();
    }
}

// -- the house clock --

void PlaylistObject::onTick(const TickInfo& tick) {
    // Read once for the whole tick, so a pause arriving halfway takes effect at the next one.
    const int state = GetObjectState();
    if (state == StateClosed) return;
    const double fps = tick.fps;
    std::vector<QPair<QString, QString>> events;
    SlotPtr playing, outgoing;
    // The incoming picture's share out of 256; 256 means no mixing.
    int weight256 = 256;
    bool show_background = false;
    bool hold_picture = false;
    {
        std::lock_guard lock(mutex_);
        if (items_.empty() || at_end_ || current_ < 0) {
            show_background = true;
        } else if (state == StateRunning && playing_ &&
                   (playing_->failed || (playing_->ready && playing_->started))) {
            // Length 0 sends a failed item straight to the branch that goes on to the next one.
            const int64_t length = playing_->failed ? 0 : airTicksLocked(*playing_->item);
            const int64_t transition = transitionTicksLocked(current_ + 1);
            const SlotPtr next = nextLocked();
            // An item of 250 ticks with a 25-tick transition begins to dissolve at tick 225. If
            // the next item is not cued by then, this is tried again at each tick up to the end.
            if (!playing_->failed && !outgoing_ && next && next->ready && transition > 0 &&
                playing_->ticks >= length - transition && playing_->ticks < length) {
                // The transition into the next item begins: it becomes the current one.
                outgoing_ = std::move(playing_);
                playing_ = next;
                ahead_.pop_front();
                ++current_;
                // What is left of the outgoing item, not the planned length: a next item that got
                // ready at tick 240 of 250 is dissolved in over 10 ticks.
                transition_ticks_ = length - outgoing_->ticks;
                transition_done_ = 0;
                events.push_back({QStringLiteral("item_changed"), QString::number(current_)});
                syncNextLocked();
            } else if (playing_->ticks >= length) {
                retire(std::move(outgoing_));
                int following = current_ + 1;
                // An item that did not open is passed over.
                while (following < static_cast<int>(items_.size()) && nextLocked() && nextLocked()->failed) {
                    retire(std::move(ahead_.front()));
                    ahead_.pop_front();
                    // The failed item becomes current for a moment so that the sync cues what
                    // follows it: with 1 playing and 2 failed, current_ becomes 2 and `following`
                    // 3.
                    current_ = following++;
                    syncNextLocked();
                }
                if (following >= static_cast<int>(items_.size())) {
                    // End of the list: its background, stopped, on the last item's end.
                    retire(std::move(playing_));
                    retireAheadLocked();
                    // Stays on the last item, so that GetPlaylistPosition can report its end;
                    // at_end_ tells this apart from playing it.
                    current_ = static_cast<int>(items_.size()) - 1;
                    at_end_ = true;
                    setState(StateStopped);
                    events.push_back({QStringLiteral("end_of_list"), QString::number(items_.size())});
                    show_background = true;
                } else if (nextLocked() && nextLocked()->ready) {
                    retire(std::move(playing_));
                    playing_ = nextLocked();
                    ahead_.pop_front();
                    current_ = following;
                    events.push_back({QStringLiteral("item_changed"), QString::number(current_)});
                    syncNextLocked();
                } else {
                    // The next item is not cued yet: the last picture stays until it is.
                    hold_picture = true;
                }
            }
        }
        if (!show_background) {
            if (playing_ && playing_->ready) playing = playing_;
            if (outgoing_ && outgoing_->ready) outgoing = outgoing_;
            if (outgoing && transition_ticks_ > 0)
                weight256 =
                    static_cast<int>(std::lround(256.0 * (transition_done_ + 1) / (transition_ticks_ + 1)));
        }
    }
    for (const auto& [name, param] : events)
        postEvent(name, param);

    // Size of the background and of mixed pictures when no PGM object is found to ask.
    int width = 1920, height = 1080;
    if (auto pgm = std::dynamic_pointer_cast<VideoFormatHolder>(engine().findObject(QStringLiteral("PGM")))) {
        const auto f = pgm->GetVideoFormat(1).record;
        width = f.width;
        height = f.height;
    }
    if (show_background) {
        publish(backgroundPicture(background(), width, height));
        return;
    }
    // Nothing is published or counted, so the output keeps its last picture.
    if (hold_picture) return;

    // Tick the players outside the lock: a tick may wait a moment for a frame.
    auto tickSlot = [&](const SlotPtr& slot) -> VideoFramePtr {
        if (!slot) return nullptr;
        if (slot->item->live_) return slot->item->live_->output()->latestVideo();
        FileObject& player = *slot->player;
        // Here the list's state reaches the players: PlayFile, PauseFile and StopFile above do not
        // touch them.
        const int player_state = player.GetObjectState();
        if (state == StateRunning && player_state != StateRunning)
            player.PlayFile();
        else if (state == StatePaused && player_state == StateRunning)
            player.PauseFile();
        else if (state == StateStopped && player_state == StateRunning)
            player.StopFile();
        player.onTick(tick);
        return player.output()->latestVideo();
    };
    VideoFramePtr from = tickSlot(outgoing);
    VideoFramePtr to = tickSlot(playing);

    {
        // The list may have changed while the players were ticked, so a slot is counted if it is
        // still the one on air.
        std::lock_guard lock(mutex_);
        auto advance = [&](const SlotPtr& slot) {
            if (!slot || state != StateRunning) return;
            if (!slot->started) {
                // The first tick of playback holds until the cue frame is on the output.
                if (slot->item->live_) {
                    slot->started = true;
                } else {
                    const double media_fps = slot->player->frameRate();
                    // The frame on the output is the one that belongs to the player's position, so
                    // the cue picture has arrived. Until then the item's time stands still and a
                    // slow decoder costs it no ticks.
                    slot->started = slot->player->currentFrameIndex() ==
                                    std::llround(slot->player->GetFilePosition() * media_fps);
                }
                if (!slot->started) return;
            }
            ++slot->ticks;
        };
        if (playing == playing_) advance(playing);
        if (outgoing && outgoing == outgoing_) {
            advance(outgoing);
            if (state == StateRunning) ++transition_done_;
            // With 25 ticks, the mixes for 0 to 24 have been shown when the count reaches 25, and
            // the outgoing player can go.
            if (transition_done_ >= transition_ticks_) retire(std::move(outgoing_));
        }
    }

    VideoFramePtr picture;
    auto fit = [&](const VideoFramePtr& f) -> VideoFramePtr {
        // A missing frame or one of the right size passes through untouched.
        if (!f || (f->width == width && f->height == height)) return f;
        return scaleFrame(*f, width, height);
    };
    if (from && to && weight256 < 256)
        picture = dissolveFrames(*fit(from), *fit(to), weight256);
    else
        picture = to ? to : from;
    if (picture) publish(picture);

    // Sound: one tick's worth from the items on air, faded with the picture.
    if (state != StateRunning) return;
    // At 60000/1001 fps a tick is worth 800.8 sample frames. The fraction is carried over, giving
    // 800, 801, 801, 801, 801, and sound and clock do not drift apart.
    audio_carry_ += 48000.0 / fps;
    const int frames = static_cast<int>(audio_carry_);
    audio_carry_ -= frames;
    // Removes up to `count` values from a slot's queue and returns them, fewer when the queue runs
    // short and none for a null slot.
    auto take = [&](const SlotPtr& slot, size_t count) {
        std::vector<int16_t> samples;
        if (!slot) return samples;
        std::lock_guard lock(*slot->audio_mutex);
        const size_t n = std::min(slot->audio->size(), count);
        samples.assign(slot->audio->begin(), slot->audio->begin() + static_cast<std::ptrdiff_t>(n));
        slot->audio->erase(slot->audio->begin(), slot->audio->begin() + static_cast<std::ptrdiff_t>(n));
        return samples;
    };
    // Two values per sample frame, left and right interleaved.
    const size_t wanted = static_cast<size_t>(frames) * 2;
    auto in_samples = take(playing, wanted);
    auto out_samples = take(outgoing, wanted);
    // The longer of the two sets the size, and the shorter is filled up with silence in the loop
    // below.
    const size_t count = std::max(in_samples.size(), out_samples.size());
    if (count == 0) return;
    // The picture's weight, so sound and picture fade together. At weight 64, w is 0.25, and
    // samples of 1000 coming in and 2000 going out give 250 + 1500 = 1750.
    const float w = outgoing ? weight256 / 256.0f : 1.0f;
    auto block = std::make_shared<AudioBlock>();
    block->pts_seconds = tick.time_seconds;
    block->samples.resize(count);
    for (size_t k = 0; k < count; ++k) {
        const float a = k < in_samples.size() ? in_samples[k] : 0.0f;
        const float b = k < out_samples.size() ? out_samples[k] : 0.0f;
        block->samples[k] = static_cast<int16_t>(std::clamp(a * w + b * (1.0f - w), -32768.0f, 32767.0f));
    }
    publishAudio(block);
}

// ---- state file -------------------------------------------------------------------

void PlaylistObject::writeStateElements(QXmlStreamWriter& xml) const {
    std::lock_guard lock(mutex_);
    for (const auto& item : items_) {
        xml.writeStartElement(QStringLiteral("item"));
        xml.writeAttribute(QStringLiteral("path"), item->path_);
        if (!item->type_.isEmpty()) xml.writeAttribute(QStringLiteral("type"), item->type_);
        xml.writeAttribute(QStringLiteral("in"), numberText(item->in_));
        // The stored out point, so 0 keeps its meaning of "to the end" when the list is read back.
        xml.writeAttribute(QStringLiteral("out"), numberText(item->out_));
        xml.writeAttribute(QStringLiteral("rate"), numberText(item->rate_));
        QStringList names = item->properties_.keys();
        // A QHash has no fixed key order; sorted names make the same list give the same file each
        // time.
        names.sort();
        for (const auto& name : names) {
            xml.writeEmptyElement(QStringLiteral("property"));
            xml.writeAttribute(QStringLiteral("name"), name);
            xml.writeAttribute(QStringLiteral("text"), item->properties_.value(name));
        }
        xml.writeEndElement();
    }
}

namespace {

// One item of a saved list, read and checked, waiting to be appended.
struct SavedItem {
    QString path, type;
    double in = 0.0, out = 0.0, rate = 1.0;
    QList<QPair<QString, QString>> properties;
};

// Lists inside lists: a few levels are plenty; deeper is a damaged or hostile file.
constexpr int kMaxNestedLists = 4;

// Compares the type as it stands, where isSavedListType also drops spaces and quotes.
bool isLiveType(const QString& type) {
    return type.compare(QLatin1String("live"), Qt::CaseInsensitive) == 0;
}

// Reads the saved list `path` and the lists it names, in order, into `out`. `chain`
// holds the lists being read around this one (canonical paths), so a list that
// names itself, directly or through others, is refused instead of read for ever.
// Throws EngineError naming the file at fault; `out` then holds a part only.
void readSavedList(const QString& path, QStringList& chain, std::vector<SavedItem>& out) {
    // Links and relative parts are resolved, so the same file reached by another path is
    // recognised in `chain`. The result is empty when the file does not exist.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty())
        throw EngineError(QStringLiteral("Cannot read playlist file %1: no such file").arg(path));
    // `chain` holds the lists still open around this one, not those already finished, so naming
    // the same list twice side by side is allowed.
    if (chain.contains(canonical))
        throw EngineError(QStringLiteral("Playlist file %1 names itself through %2")
                              .arg(path, chain.join(QStringLiteral(" > "))));
    // The outermost list is read with an empty chain, so four levels inside it pass and the fifth
    // is refused.
    if (chain.size() > kMaxNestedLists)
        throw EngineError(
            QStringLiteral("Playlist file %1 lies more than %2 lists deep").arg(path).arg(kMaxNestedLists));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw EngineError(QStringLiteral("Cannot read playlist file %1: %2").arg(path, file.errorString()));
    QXmlStreamReader xml(&file);
    auto damaged = [&](const QString& problem) {
        return EngineError(QStringLiteral("Playlist file %1 is damaged: %2 (line %3, column %4)")
                               .arg(path, problem)
                               .arg(xml.lineNumber())
                               .arg(xml.columnNumber()));
    };
    if (!xml.readNextStartElement())
        throw damaged(xml.hasError() ? xml.errorString() : QStringLiteral("it is empty"));
    if (xml.name() != QLatin1String("ravelin-state") ||
        xml.attributes().value(QStringLiteral("kind")) != QLatin1String("playlist"))
        throw EngineError(QStringLiteral("%1 is not a playlist file").arg(path));
    chain.append(canonical);
    int number = 0;
    while (xml.readNextStartElement()) {
        if (xml.name() != QLatin1String("item")) {
            // Elements of other kinds are skipped with their contents and not counted, so the item
            // numbers in the error texts count items alone.
            xml.skipCurrentElement();
            continue;
        }
        SavedItem entry;
        ++number;
        const auto attributes = xml.attributes();
        entry.path = attributes.value(QStringLiteral("path")).toString();
        entry.type = attributes.value(QStringLiteral("type")).toString();
        auto number_of = [&](const char* name, double fallback) {
            const QString key = QString::fromLatin1(name);
            // A missing attribute takes the fallback, but one that is there and unreadable stops
            // the whole list.
            if (!attributes.hasAttribute(key)) return fallback;
            const QString text = attributes.value(key).toString();
            const auto value = readNumber(text);
            if (!value)
                throw EngineError(
                    QStringLiteral("Playlist file %1: item %2 has %3 \"%4\", which is not a number")
                        .arg(path)
                        .arg(number)
                        .arg(key, text));
            return *value;
        };
        entry.in = number_of("in", 0.0);
        entry.out = number_of("out", 0.0);
        entry.rate = number_of("rate", 1.0);
        if (entry.path.isEmpty())
            throw EngineError(
                QStringLiteral("Playlist file %1: item %2 has no media path").arg(path).arg(number));
        if (entry.rate <= 0.0 || entry.rate > kMaxRate)
            throw EngineError(QStringLiteral("Playlist file %1: item %2 has rate %3, outside 0 to 4")
                                  .arg(path)
                                  .arg(number)
                                  .arg(numberText(entry.rate)));
        // A file never opens a capture device: live items go on a list by hand only.
        if (isLiveType(entry.type))
            throw EngineError(
                QStringLiteral("Playlist file %1: item %2 is a live input, which a saved list cannot open")
                    .arg(path)
                    .arg(number));
        if (!QFileInfo(entry.path).isFile())
            throw EngineError(QStringLiteral("Playlist file %1: item %2 names a missing media file %3")
                                  .arg(path)
                                  .arg(number)
                                  .arg(entry.path));
        while (xml.readNextStartElement()) {
            if (xml.name() == QLatin1String("property"))
                entry.properties.append({xml.attributes().value(QStringLiteral("name")).toString(),
                                         xml.attributes().value(QStringLiteral("text")).toString()});
            // Moves on to the end of the child, whatever its kind, so that the loop finds the next
            // one and stops at the end of the item.
            xml.skipCurrentElement();
        }
        if (isSavedListType(entry.type))
            readSavedList(entry.path, chain, out); // its own items, as it saved them
        else
            out.push_back(std::move(entry));
    }
    // Broken XML makes readNextStartElement return false just like a normal end, so the loops
    // above finish quietly and the error shows here.
    if (xml.hasError()) throw damaged(xml.errorString());
    // Takes this list off again for the next one at the same level. An exception skips this, which
    // does no harm as the chain is then given up.
    chain.removeLast();
}

} // namespace

void PlaylistObject::appendSavedList(const QString& path, int* index, PlaylistItem** item) {
    // Every item of the list and of the lists it names is read and checked first:
    // a list that fails anywhere adds nothing.
    std::vector<SavedItem> saved;
    QStringList chain;
    readSavedList(path, chain, saved);

    // Weak, so that an item removed by someone else meanwhile is not kept alive and is passed over
    // when the additions are undone.
    std::vector<std::weak_ptr<PlaylistItem>> appended;
    int first = -1;
    PlaylistItem* first_item = nullptr;
    try {
        for (const auto& entry : saved) {
            // Appends at the end; the caller's `index` receives a result and is not read as a
            // place.
            int at = -1;
            PlaylistItem* added = nullptr;
            AddToPlaylist(0, entry.path, entry.type, &at, &added);
            {
                std::lock_guard lock(mutex_);
                appended.push_back(items_[static_cast<size_t>(at)]);
                added->in_ = std::max(0.0, entry.in);
                added->out_ = std::max(0.0, entry.out);
                added->rate_ = entry.rate;
                for (const auto& [name, value] : entry.properties)
                    added->properties_.insert(name, value);
            }
            // AddToPlaylist may have cued the item already with the default points and rate, so
            // the slot has to be brought in line with the saved ones.
            itemChanged(added);
            if (first < 0) {
                first = at;
                first_item = added;
            }
        }
    } catch (...) {
        // A media file that went away meanwhile: the list goes back to what it was.
        for (auto it = appended.rbegin(); it != appended.rend(); ++it) {
            int at = -1;
            if (auto added = it->lock()) {
                std::lock_guard lock(mutex_);
                at = indexOfLocked(added.get());
            }
            // Called outside the lock, which RemoveFromPlaylist takes itself.
            if (at >= 0) RemoveFromPlaylist(at, 0);
        }
        throw;
    }
    // For a saved list without items these are -1 and null.
    if (index) *index = first;
    if (item) *item = first_item;
}

} // namespace ravelin::engine
