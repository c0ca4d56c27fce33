#pragma once
// A player's position in units of a millionth of a frame: the file player and the
// split player count, round and start slow motion the same way with these.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace ravelin::engine::play_units {

inline constexpr int64_t kPerFrame = 1000000;

// Rounded to the unit, so a cue written with 15 digits lands exactly on its frame.
inline int64_t ofSeconds(double seconds, double fps) {
    return std::llround(std::max(0.0, seconds) * fps * static_cast<double>(kPerFrame));
}

inline double toSeconds(int64_t units, double fps) {
    return static_cast<double>(units) / static_cast<double>(kPerFrame) / fps;
}

// The frame nearest a position; a position exactly half-way between two frames
// shows the later one, always (as rounding a time to its frame does everywhere).
inline int64_t frameAt(int64_t units) {
    return (std::max<int64_t>(0, units) + kPerFrame / 2) / kPerFrame;
}

// Where playback of frame `frame` starts at `step` units per tick: the position
// nearest the frame itself from which the frame is shown a whole number of ticks
// (1 / rate), so a slow rate shows every frame alike.
inline int64_t playStart(int64_t frame, int64_t step) {
    const int64_t centre = frame * kPerFrame, half = kPerFrame / 2;
    const int64_t stride = std::abs(step);
    const int64_t ticks = stride > 0 ? kPerFrame / stride : 0; // ticks per frame
    if (ticks == 0) return centre;
    // The frame shows from centre - half up to centre + half (excluded). The first
    // positions from which `ticks` steps stay on it: [low, high).
    const int64_t low = step > 0 ? centre + half - ticks * stride : centre - half + (ticks - 1) * stride;
    const int64_t high = low + stride;
    return centre >= low && centre < high ? centre : high - 1;
}

// Which end of a player's full cache goes, `first` and `last` being its lowest and
// highest frames: the farthest behind `target` in the play direction while there is
// one, else the farthest ahead. The frames wanted next (the target and those read
// ahead of it, fewer than the cache holds) are then never thrown away, so none is
// decoded again at once (on every tick of a slow motion, or all through a reverse
// play whose read-ahead is longer than what lies behind).
inline bool evictFirst(int64_t first, int64_t last, int64_t target, int direction) {
    return direction >= 0 ? first < target : last <= target;
}

} // namespace ravelin::engine::play_units
