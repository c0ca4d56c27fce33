#pragma once
// The playlist object: plays a list of media items one after another on the house
// clock, with cuts or cross-dissolves between them, and a background picture.
//
// Items. Each item is a media file with an in point, an out point, a rate and
// properties. Our own recordings (Matroska MJPEG with a frame index, including one
// still being written) play through the replay reader; any other media through
// GStreamer's decoders. Each item is played by a FileObject player that the
// playlist owns and ticks itself (the clock does not tick it on its own), so the
// playing item and the one after it advance in step on every tick. "Live" items
// (type "live") own a live capture object and show its newest picture; they never
// end on their own.
//
// Timing. An item plays from its in point to its out point, out excluded; an out
// point that is not after the in point means the end of the media. The item's
// duration d = out - in (or length - in), in the item's media seconds. At rate r it
// stays on air round(d * fps / r) ticks of the program clock (fps). Rates must be
// greater than 0 and at most 4 (items play forward).
//
// Transitions. The property "transition_in::time" (seconds as text; "." or ","
// accepted) is a cross-dissolve of picture and a cross-fade of sound into the
// item from the one before it. It starts T = round(time * fps) ticks before the
// end of the item before, so both play during those T ticks; on the j-th of them
// (j from 0) the incoming item is weighted (j + 1) / (T + 1) and the outgoing one
// the rest. 0, absent or not a number is a cut: the last frame of one item and the
// first of the next are on consecutive ticks. T is limited to what both items can
// give (the incoming item's duration, and the outgoing item's duration less its own
// transition in). Playback started at an item (PlayFile, JumpToItem) starts with a
// cut: the first item of a list has no transition.
//
// Positions and lengths (the console's counters):
//  - position in the item: media seconds since the item's in point (0 at its first
//    frame, d at its end), so position / d is the part of the clip played;
//  - the item becomes the current one when its transition in begins;
//  - the list's total length is its time on air: the sum of every item's ticks on
//    air, less the ticks of every transition (they overlap), in seconds. At rate 1
//    and without transitions it is the sum of the clip durations;
//  - position in the list: air time from the start of the first item to now, that
//    is the current item's start on air plus its position in the item / rate. It
//    runs from 0 to the total length without a jump at any transition or cut.
// An item's length (GetInOut) is learned by a probe on the playlist's worker
// thread after AddToPlaylist; it reads 0 until then, and the event "item_ready"
// (parameter: the item's index) says it is known.
//
// Preparation. The two items after the current one are opened, cued to its in point and
// its first frame decoded on the playlist's worker thread while the current one
// plays, so a cut shows neither black nor a frozen or repeated picture. Nothing
// that opens or decodes media runs on the UI thread.
//
// States (GetObjectState): Running while the list plays, Paused, Stopped. A stopped
// or paused list shows the picture of its current position. After the last item it
// shows its background (SetPlaylistBackground: "Black", "colorbars-hd" ...), its
// state is Stopped and showingBackground() is true; the current index stays on the
// last item with its position at the end. An empty list shows its background;
// PlayFile on it leaves it Stopped (there is nothing to run).
//
// Events (to the sink attached with AttachEventSink, on the UI thread, in the order
// they happened): "item_changed" (param: new current index; on every change of the
// current item, by playback or by JumpToItem / SeekFile / RemoveFromPlaylist),
// "started" (param: index; PlayFile), "paused" (param: index), "stopped" (param:
// index; StopFile), "end_of_list" (param: item count), "item_ready" (param: index),
// "error" (param: the reason; an item that fails to open is skipped).
//
// State file. SaveObjectState writes one XML document of the whole list (options
// such as "separate-files=true" are accepted; the list is always one document):
//   <ravelin-state version="1" kind="playlist" name="playlist">
//     <item path="/storage/match/video1.mkv" in="12.5" out="19.5" rate="1">
//       <property name="transition_in::time" text="1.0"/>
//     </item> ...
//   </ravelin-state>
// written to a temporary file and renamed over the target, so a crash never leaves
// half a list. AddToPlaylist(0, path, "'Playlist'", ...) appends the saved items in
// their order. Such a file is checked whole before anything is added: a document
// that is not well-formed, is not a playlist, or holds an in, out or rate that is
// not a number, or names a media file that does not exist, is refused with an
// EngineError naming the file and the problem, and the list stays as it was.
// Missing media is refused, not kept: AddToPlaylist of a single media path that
// does not exist throws the same way. A file that exists but does not decode is
// found when it is probed or opened: "error" event, and the item is skipped.
//
// Threads. Every public method is called on the UI thread and returns without
// waiting on media work. The house clock ticks the list on the clock thread; the
// worker thread probes and opens items. PlaylistItem methods are also UI-thread.

#include <QHash>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/core/engine_core.h"

class QXmlStreamWriter;

namespace ravelin::engine {

class FileObject;
class LiveInput;
class PlaylistObject;

class PlaylistItem {
public:
    // 1 marks a live capture item, 0 a media file.
    int GetItemKind() const { return live_ ? 1 : 0; }
    LiveInput* liveInput() const { return live_.get(); }
    QString path() const { return path_; }

    // In and out in media seconds; an out that is not after the in means the end of
    // the media. GetInOut reports the out as set (or the length when none is set) and
    // the media's length (0 until probed).
    void SetInOut(double in_seconds, double out_seconds);
    void GetInOut(double* in_seconds, double* out_seconds, double* length_seconds) const;
    // Throws EngineError for a rate that is not in (0, 4].
    void SetRate(double rate, double = 1.0);
    double GetRate() const;
    void GetRate(double* rate) const { *rate = GetRate(); }
    void SetProperty(const QString& name, const QString& value);
    QString GetProperty(const QString& name) const;
    QHash<QString, QString> properties() const;

    // On the current item these act on the list; SeekFile on another item makes it
    // the current one at that media position.
    void SeekFile(double position_seconds, double = 0.0);
    void PlayFile();
    void PauseFile(double = 0.0);
    void StopFile(double = 0.0);

    // Media seconds played from in to out (0 while the length is not known and no out is set).
    double clipDuration() const;
    // Seconds of the transition into this item as set (not yet limited).
    double transitionInSeconds() const;
    // The media did not open (see the "error" event).
    bool failed() const;

private:
    friend class PlaylistObject;
    PlaylistItem(PlaylistObject& owner, QString path, QString type);

    PlaylistObject& owner_;
    const QString path_;
    const QString type_;
    std::shared_ptr<LiveInput> live_;
    // Guarded by the owner's mutex.
    double in_ = 0.0;
    double out_ = 0.0;
    double rate_ = 1.0;
    double length_ = 0.0;
    double media_fps_ = 0.0;
    bool failed_ = false;
    QHash<QString, QString> properties_;
};

class PlaylistObject : public MediaObject, public Tickable {
    Q_OBJECT
public:
    explicit PlaylistObject(EngineCore& engine);
    ~PlaylistObject() override;

    void StartObject(MediaObject* source) override;
    void CloseObject() override;

    // The list.
    void GetPlaylistCount(int* count, double* length_seconds) const;
    void GetPlaylistItem(int index, double* unused, QString* path, PlaylistItem** item) const;
    // type "" for a media file, "live" for a live capture item, "'Playlist'" for a
    // saved list (its items are appended in order). index -1 (or past the end)
    // appends; on return it holds the new item's position (the first for a list).
    void AddToPlaylist(int selector, const QString& path, const QString& type, int* index,
                       PlaylistItem** item);
    void RemoveFromPlaylist(int index, int flags = 0);
    void SetPlaylistBackground(int selector, const QString& name, int flags = 0,
                               PlaylistItem** item = nullptr);
    QString background() const;

    // Transport of the list.
    void PlayFile();
    void PauseFile(double = 0.0);
    void StopFile(double = 0.0);
    // Position in the whole list (as GetPlaylistPosition reports it).
    void SeekFile(double list_position_seconds, double = 0.0);
    // The item at `index` becomes current at `position_in_item` seconds past its in
    // point; the list keeps playing, paused or stopped as it was.
    void JumpToItem(int index, double position_in_item = 0.0, double = 0.0);
    void GetPlaylistPosition(int* index, double* unused, double* position_in_item,
                             double* position_in_list) const;
    // The rate given to new items by the console; the list itself plays each item at its own rate.
    void SetRate(double rate, double = 1.0);
    double GetRate() const;
    void GetRate(double* rate) const { *rate = GetRate(); }

    // After the last item, or with no items: the background is on the output.
    bool showingBackground() const;

    int tickOrder() const override { return 0; }
    void onTick(const TickInfo& tick) override;

protected:
    void writeStateElements(QXmlStreamWriter& xml) const override;

private:
    friend class PlaylistItem;
    struct Slot;
    using SlotPtr = std::shared_ptr<Slot>;

    void itemChanged(PlaylistItem* item);
    void seekItem(PlaylistItem* item, double media_position);
    int indexOfLocked(const PlaylistItem* item) const;
    double clipDurationLocked(const PlaylistItem& item) const;
    int64_t airTicksLocked(const PlaylistItem& item) const;
    int64_t transitionTicksLocked(int index) const;
    int64_t itemStartTickLocked(int index) const;
    double tickFps() const;

    SlotPtr makeSlotLocked(int index, double media_position);
    void prepare(const SlotPtr& slot);
    void retire(SlotPtr slot);
    void syncNextLocked();
    void retireAheadLocked();
    bool wantedLocked(const SlotPtr& slot) const;
    SlotPtr nextLocked() const { return ahead_.empty() ? nullptr : ahead_.front(); }
    void jumpLocked(int index, double position_in_item);
    void post(std::function<void()> job, bool urgent = false);
    bool stopping() const;
    void workerLoop();
    void appendSavedList(const QString& path, int* index, PlaylistItem** item);

    mutable std::mutex mutex_; // guards everything below, and the items' fields
    std::vector<std::shared_ptr<PlaylistItem>> items_;
    QString background_;
    double rate_ = 1.0;
    int current_ = -1;
    bool at_end_ = false;
    SlotPtr playing_;  // the current item
    SlotPtr outgoing_; // the item before it, during a transition
    // The items after it, being prepared or ready: two, so that a short item
    // followed by a dissolve still leaves the one after it time to open.
    std::deque<SlotPtr> ahead_;
    int64_t transition_ticks_ = 0;
    int64_t transition_done_ = 0;
    uint64_t slot_counter_ = 0;
    double audio_carry_ = 0.0;

    // Worker thread: probes, opening and closing of players.
    std::thread worker_;
    std::condition_variable worker_cv_;
    std::deque<std::function<void()>> jobs_;
    bool worker_stop_ = false;
};

} // namespace ravelin::engine
