#include "controllers/midi_decoder.h"

namespace ravelin::controllers {

namespace {

// Data bytes a channel message takes, by its status's high nibble.
int dataBytes(int status) {
    switch (status & 0xF0) {
    case 0xC0:
    case 0xD0:
        return 1;
    default:
        return 2;
    }
}

} // namespace

int MidiDecoder::relativeCount(int byte, const QString& encoding) {
    byte &= 0x7F;
    if (encoding == QLatin1String("signbit")) return byte & 0x40 ? -(byte & 0x3F) : byte;
    if (encoding == QLatin1String("offset")) return byte - 64;
    return byte >= 64 ? byte - 128 : byte; // twos
}

std::vector<ControlEvent> MidiDecoder::feed(const QByteArray& bytes) {
    std::vector<ControlEvent> events;
    for (const char c : bytes) {
        const int byte = static_cast<unsigned char>(c);
        if (byte >= 0xF8) continue; // real-time: clock, start, stop ... anywhere
        if (byte >= 0xF0) {
            // System messages end running status; system exclusive runs to its end (F7).
            in_sysex_ = byte == 0xF0;
            status_ = 0;
            have_ = 0;
            continue;
        }
        if (byte & 0x80) {
            in_sysex_ = false;
            status_ = byte;
            have_ = 0;
            continue;
        }
        if (in_sysex_ || status_ == 0) continue; // data with no status to belong to
        data_[have_++] = byte;
        if (have_ < dataBytes(status_)) continue;
        have_ = 0; // running status: the next data bytes repeat this status
        const int channel = (status_ & 0x0F) + 1;
        ControlEvent out;
        switch (status_ & 0xF0) {
        case 0x80:
        case 0x90:
            out.control = QStringLiteral("note:%1:%2").arg(channel).arg(data_[0]);
            out.kind = ControlEvent::Kind::Button;
            out.raw = data_[1];
            out.value = (status_ & 0xF0) == 0x90 && data_[1] > 0 ? 1.0 : 0.0;
            break;
        case 0xB0:
            out.control = QStringLiteral("cc:%1:%2").arg(channel).arg(data_[0]);
            out.kind = ControlEvent::Kind::Absolute;
            out.raw = data_[1];
            out.value = data_[1] / 127.0;
            break;
        case 0xE0:
            out.control = QStringLiteral("pb:%1").arg(channel);
            out.kind = ControlEvent::Kind::Absolute;
            out.raw = data_[0] | (data_[1] << 7);
            out.value = out.raw / 16383.0;
            break;
        default:
            continue; // program change, pressure: not controls here
        }
        events.push_back(out);
    }
    return events;
}

} // namespace ravelin::controllers
