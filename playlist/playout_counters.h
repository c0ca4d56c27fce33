#pragma once
// The playlist's clip (CP) and list (BL) counters and gauges, computed from what
// the playlist reports on a display tick. A pure value computation, any thread.

#include <QString>

namespace ravelin {

struct PlayoutCounters {
    // Seconds.
    double clip_duration = 0.0, clip_elapsed = 0.0, clip_remaining = 0.0;
    double list_duration = 0.0, list_elapsed = 0.0, list_remaining = 0.0;
    // Parts played, 0..1 in normal use; not a number when a duration is 0.
    double clip_fraction = 0.0, list_fraction = 0.0;

    // The clip's duration is out - in when out is after in, otherwise the media's
    // whole length; positions are the item's and the list's own.
    static PlayoutCounters compute(double position_in_item, double position_in_list, double in_seconds,
                                   double out_seconds, double length_seconds, double list_length_seconds);

    // A gauge or bar value for a fraction: range x fraction, rounded to the nearest
    // integer (halves to even) and kept within [minimum, maximum].
    static int scaled(double fraction, int minimum, int maximum);
};

} // namespace ravelin
