#pragma once
// What a list of items at rate 1 must put on air, tick by tick: the frame of one
// item, or during a transition the frames of two with the incoming item's weight.
// Shared by the playlist test and its benchmark, so both judge by the same rule.

#include <cmath>
#include <vector>

namespace ravelin::testing {

struct ScheduledItem {
    int first_frame = 0;      // media frame at the in point
    int ticks = 0;            // ticks on air (frames from in to out)
    int transition_ticks = 0; // ticks of the transition into it (0: a cut)
};

struct ExpectedTick {
    int item = -1;       // the item whose frame shows (the incoming one in a transition)
    int frame = -1;      // its media frame
    int from_item = -1;  // during a transition: the outgoing item
    int from_frame = -1; //   and its media frame
    int weight256 = 256; // the incoming item's weight; 256 outside transitions
    bool transition() const { return from_item >= 0; }
};

inline std::vector<ExpectedTick> expectedTicks(const std::vector<ScheduledItem>& items) {
    std::vector<ExpectedTick> out;
    std::vector<int> start(items.size(), 0);
    for (size_t i = 1; i < items.size(); ++i)
        start[i] = start[i - 1] + items[i - 1].ticks - items[i].transition_ticks;
    const int end = items.empty() ? 0 : start.back() + items.back().ticks;
    for (int t = 0; t < end; ++t) {
        ExpectedTick e;
        for (size_t i = 0; i < items.size(); ++i) {
            if (t < start[i] || t >= start[i] + items[i].ticks) continue;
            if (e.item >= 0) { // a second item on air: the transition into item i
                e.from_item = e.item;
                e.from_frame = e.frame;
                const int j = t - start[i];
                e.weight256 =
                    static_cast<int>(std::lround(256.0 * (j + 1) / (items[i].transition_ticks + 1)));
            }
            e.item = static_cast<int>(i);
            e.frame = items[i].first_frame + (t - start[i]);
        }
        out.push_back(e);
    }
    return out;
}

} // namespace ravelin::testing
