/*
 * Keeps an ordered list of items, hands them out by position, and on each tick either lets the
 * inherited player run or publishes the background picture. One mutex guards the list and the
 * background name. Each item is a heap object owned by the list, so a pointer handed out survives
 * inserts around it but ends with the item's removal.
 */
#include "engine/playlist_object.h"

#include "engine/backgrounds.h"
#include "engine/mixer_object.h"

namespace ravelin::engine {

void PlaylistItem::GetInOut(double* in, double* out, double* length) const {
    if (in) *in = in_seconds;
    if (out) *out = out_seconds;
    if (length) *length = length_seconds;
}

PlaylistObject::PlaylistObject(Engine& engine) : FileObject(engine) {}

void PlaylistObject::GetPlaylistCount(int* count, double* length_seconds) const {
    std::lock_guard lock(list_mutex_);
    if (count) *count = static_cast<int>(items_.size());
    if (length_seconds) {
        double total = 0.0;
        // An item counts with its in-out span when out lies after in, else with its full length:
        // in 12.5 and out 19.5 add 7 seconds.
        for (const auto& item : items_)
            total += item->out_seconds > item->in_seconds ? item->out_seconds - item->in_seconds
                                                          : item->length_seconds;
        *length_seconds = total;
    }
}

void PlaylistObject::GetPlaylistItem(int index, double* unused, QString* path, PlaylistItem** item) const {
    std::lock_guard lock(list_mutex_);
    if (index < 0 || index >= static_cast<int>(items_.size()))
        throw EngineError(QStringLiteral("No playlist item at position %1").arg(index));
    if (unused) *unused = 0.0;
    if (path) *path = items_[static_cast<size_t>(index)]->path;
    if (item) *item = items_[static_cast<size_t>(index)].get();
}

void PlaylistObject::AddToPlaylist(int, const QString& path, const QString& type, int* index,
                                   PlaylistItem** item) {
    auto created = std::make_unique<PlaylistItem>();
    created->path = path;
    created->type = type;
    if (type.compare(QLatin1String("live"), Qt::CaseInsensitive) == 0)
        created->live = engine().createLiveInput();
    PlaylistItem* raw = created.get();
    std::lock_guard lock(list_mutex_);
    // A null, negative or too large index appends: with 3 items, both -1 and 7 become 3, and the
    // position used is written back.
    int at = index ? *index : -1;
    if (at < 0 || at > static_cast<int>(items_.size())) at = static_cast<int>(items_.size());
    items_.insert(items_.begin() + at, std::move(created));
    if (index) *index = at;
    if (item) *item = raw;
}

void PlaylistObject::RemoveFromPlaylist(int index, int) {
    std::unique_ptr<PlaylistItem> removed;
    {
        std::lock_guard lock(list_mutex_);
        if (index < 0 || index >= static_cast<int>(items_.size())) return;
        // Taken out under the lock but closed after it, so a tick asking for the background does
        // not wait for the live input to close.
        removed = std::move(items_[static_cast<size_t>(index)]);
        items_.erase(items_.begin() + index);
    }
    if (removed && removed->live) removed->live->CloseObject();
}

void PlaylistObject::SetPlaylistBackground(int, const QString& name, int, PlaylistItem** item) {
    std::lock_guard lock(list_mutex_);
    background_ = name;
    if (item) *item = nullptr;
}

QString PlaylistObject::background() const {
    std::lock_guard lock(list_mutex_);
    return background_;
}

void PlaylistObject::onTick(const TickInfo& tick) {
    if (!currentPath().isEmpty()) {
        FileObject::onTick(tick);
        return;
    }
    // Nothing playing: the playlist shows its background at the program size.
    int width = 1920, height = 1080;
    // The defaults above stay when no mixer is found under this name.
    if (auto pgm = std::dynamic_pointer_cast<MixerObject>(engine().findObject(QStringLiteral("PGM")))) {
        const auto f = pgm->GetVideoFormat(1).record;
        width = f.width;
        height = f.height;
    }
    publish(backgroundPicture(background(), width, height));
}

} // namespace ravelin::engine
