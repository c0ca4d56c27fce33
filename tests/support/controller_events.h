#pragma once
// Kernel input events as a controller sends them, for feeding the readers from a pipe.

#include <QByteArray>
#include <linux/input.h>

namespace ravelin::testing {

inline QByteArray inputEvent(int type, int code, int value) {
    input_event e{};
    e.type = static_cast<__u16>(type);
    e.code = static_cast<__u16>(code);
    e.value = value;
    return QByteArray(reinterpret_cast<const char*>(&e), sizeof e);
}

} // namespace ravelin::testing
