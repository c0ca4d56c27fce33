#pragma once
// The playlist object: a player over a list of items, with a background picture.
//
// Owns its items (media files, and "live" items that own a live capture object)
// and plays them one after another through the player it inherits. While no item
// plays it shows its background picture ("Black", "colorbars-hd" ... as set with
// SetPlaylistBackground). Called on the UI thread; ticks on the house clock.

#include <vector>

#include "engine/file_object.h"
#include "engine/live_input.h"

namespace ravelin::engine {

class PlaylistItem {
public:
    // 1 marks a live capture item, 0 a media file.
    int GetItemKind() const { return live ? 1 : 0; }
    void GetInOut(double* in_seconds, double* out_seconds, double* length_seconds) const;
    LiveInput* liveInput() const { return live.get(); }

    QString path;
    QString type;
    double in_seconds = 0.0;
    double out_seconds = 0.0;
    double length_seconds = 0.0;
    std::shared_ptr<LiveInput> live;
};

class PlaylistObject : public FileObject {
    Q_OBJECT
public:
    explicit PlaylistObject(Engine& engine);

    void GetPlaylistCount(int* count, double* length_seconds) const;
    void GetPlaylistItem(int index, double* unused, QString* path, PlaylistItem** item) const;
    // type "live" adds a live capture item; index -1 appends.
    void AddToPlaylist(int selector, const QString& path, const QString& type, int* index,
                       PlaylistItem** item);
    void RemoveFromPlaylist(int index, int flags = 0);
    void SetPlaylistBackground(int selector, const QString& name, int flags = 0,
                               PlaylistItem** item = nullptr);
    QString background() const;

    void onTick(const TickInfo& tick) override;

private:
    mutable std::mutex list_mutex_;
    std::vector<std::unique_ptr<PlaylistItem>> items_;
    QString background_;
};

} // namespace ravelin::engine
