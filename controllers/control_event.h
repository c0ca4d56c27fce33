#pragma once
// ControlEvent: one movement or press of a controller's control, as the device
// readers report it and the mappings turn it into a command.
//
// Controls are named by the reader: "rel:7", "abs:2", "key:256" (Linux input event
// type and code), "cc:1:7" (MIDI channel 1 to 16, controller number), "note:1:60",
// "pb:1" (pitch bend). The value depends on the kind:
//   Relative  a signed count of detents (or, for a ring that reports where it is,
//             that position)
//   Absolute  the position within the control's range, 0.0 .. 1.0; `raw` keeps the
//             device's own number (a MIDI controller's 0 .. 127, for its relative
//             encodings)
//   Button    1.0 pressed, 0.0 released

#include <QString>

namespace ravelin::controllers {

struct ControlEvent {
    enum class Kind { Relative, Absolute, Button };
    QString control;
    Kind kind = Kind::Button;
    double value = 0.0;
    int raw = 0;
};

} // namespace ravelin::controllers
