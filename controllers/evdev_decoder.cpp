/*
 * Cuts a byte stream into kernel input events and translates the relative, absolute and key ones.
 * Bytes gather in pending_ until an event is whole, so feed must receive them in reading order.
 * Axis ranges should be set before the first feed, since an axis without one is scaled as 0 ..
 * 255.
 */
#include "controllers/evdev_decoder.h"

#include <linux/input.h>

#include <algorithm>
#include <cstring>

namespace ravelin::controllers {

int EvdevDecoder::eventSize() {
    return static_cast<int>(sizeof(input_event));
}

void EvdevDecoder::setAxisRange(int code, int minimum, int maximum) {
    ranges_[code] = {minimum, maximum};
}

std::vector<ControlEvent> EvdevDecoder::feed(const QByteArray& bytes) {
    std::vector<ControlEvent> events;
    pending_ += bytes;
    const qsizetype size = eventSize();
    qsizetype at = 0;
    for (; at + size <= pending_.size(); at += size) {
        input_event e;
        // Copied out because the buffer's bytes need not be aligned for an input_event.
        std::memcpy(&e, pending_.constData() + at, sizeof e);
        ControlEvent out;
        switch (e.type) {
        case EV_REL:
            out.control = QStringLiteral("rel:%1").arg(e.code);
            out.kind = ControlEvent::Kind::Relative;
            out.value = e.value;
            out.raw = e.value;
            break;
        case EV_ABS: {
            out.control = QStringLiteral("abs:%1").arg(e.code);
            out.kind = ControlEvent::Kind::Absolute;
            out.raw = e.value;
            // Without a declared range the usual 8-bit axis is assumed.
            const auto range = ranges_.count(e.code) ? ranges_[e.code] : std::pair<int, int>{0, 255};
            const double span = static_cast<double>(range.second) - range.first;
            // A range of -100 .. 100 puts 50 at 150 / 200 = 0.75; an empty or reversed range gives
            // 0.0 instead of a division by zero.
            out.value = span > 0 ? std::clamp((e.value - range.first) / span, 0.0, 1.0) : 0.0;
            break;
        }
        case EV_KEY:
            if (e.value == 2) continue; // auto-repeat of a held key
            out.control = QStringLiteral("key:%1").arg(e.code);
            out.kind = ControlEvent::Kind::Button;
            out.value = e.value ? 1.0 : 0.0;
            out.raw = e.value;
            break;
        default:
            continue;
        }
        events.push_back(out);
    }
    // Skipped events go too; only an incomplete tail stays for the next call.
    pending_.remove(0, at);
    return events;
}

} // namespace ravelin::controllers
