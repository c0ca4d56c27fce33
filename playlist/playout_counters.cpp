/*
 * Derives elapsed, remaining and played-part values from the positions and lengths the playlist
 * reports, and maps a played part onto a gauge's range.
 */
#include "playlist/playout_counters.h"

#include "base/funcoes.h"

namespace ravelin {

PlayoutCounters PlayoutCounters::compute(double position_in_item, double position_in_list, double in_seconds,
                                         double out_seconds, double length_seconds,
                                         double list_length_seconds) {
    PlayoutCounters c;
    // With in 2 and out 10 the clip lasts 8 s; with both at 0, out is not after in, so the media's
    // whole length counts.
    c.clip_duration = out_seconds > in_seconds ? out_seconds - in_seconds : length_seconds;
    c.clip_elapsed = position_in_item;
    c.clip_remaining = c.clip_duration - position_in_item;
    c.list_duration = list_length_seconds;
    c.list_elapsed = position_in_list;
    c.list_remaining = list_length_seconds - position_in_list;
    // A zero duration gives infinity or not a number; scaled() keeps the controls in range.
    c.clip_fraction = position_in_item / c.clip_duration;
    c.list_fraction = position_in_list / list_length_seconds;
    return c;
}

int PlayoutCounters::scaled(double fraction, int minimum, int maximum) {
    return roundToRange((maximum - minimum) * fraction, minimum, maximum);
}

} // namespace ravelin
