#pragma once
// MidiDecoder: a raw MIDI byte stream (a kernel raw MIDI device) as control events.
//
// Control changes give "cc:<channel>:<number>" as an absolute position (0 .. 127 as
// 0.0 .. 1.0, the byte kept in `raw` for the relative encodings of endless
// encoders, which the mapping chooses); notes give "note:<channel>:<number>" as
// buttons (a note-on with velocity 0 is a release); pitch bend gives "pb:<channel>"
// as a 14-bit absolute position. Running status is followed (a data byte after a
// complete message repeats its status); real-time bytes may come anywhere and are
// dropped; system exclusive and the other system messages are skipped and end
// running status. Channels are counted 1 to 16.

#include <QByteArray>
#include <vector>

#include "controllers/control_event.h"

namespace ravelin::controllers {

class MidiDecoder {
public:
    std::vector<ControlEvent> feed(const QByteArray& bytes);

    // A relative encoder's byte as a signed count, in one of the usual encodings:
    // "twos" (1 .. 63 up, 127 .. 65 down as -1 .. -63), "signbit" (1 .. 63 up,
    // 65 .. 127 down as -1 .. -63), "offset" (64 is still, 65 up, 63 down).
    static int relativeCount(int byte, const QString& encoding);

private:
    int status_ = 0; // running status; 0 while none
    int data_[2] = {};
    int have_ = 0;
    bool in_sysex_ = false;
};

} // namespace ravelin::controllers
