#pragma once
// EvdevDecoder: the kernel's input events (struct input_event from <linux/input.h>)
// read from an event device, as control events.
//
// Bytes come in any pieces (a read may end inside an event); an event is decoded
// once whole. Relative axes (a jog dial, a wheel) give their count, absolute axes
// (a lever, a stick, a centred ring) their position in the axis range the device
// declared (setAxisRange; the device reader asks the kernel for it), keys and
// buttons their press and release; a key's auto-repeat (value 2) is dropped, as
// are synchronisation and everything else.

#include <QByteArray>
#include <map>
#include <vector>

#include "controllers/control_event.h"

namespace ravelin::controllers {

class EvdevDecoder {
public:
    void setAxisRange(int code, int minimum, int maximum);
    // Decodes what `bytes` completes; a partial event waits for the next call.
    std::vector<ControlEvent> feed(const QByteArray& bytes);
    // The size of one kernel event on this machine.
    static int eventSize();

private:
    QByteArray pending_;
    std::map<int, std::pair<int, int>> ranges_;
};

} // namespace ravelin::controllers
