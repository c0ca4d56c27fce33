#pragma once
// Generated background pictures by name: "Black", "colorbars-hd", "colorbars-ntsc",
// "Blue", "Green", "Red". An unknown or empty name gives black. Pictures are made
// once per name and size and shared; safe to call from any thread.

#include <QString>

#include "engine/core/frame.h"

namespace ravelin::engine {

bool isBackgroundName(const QString& name);
VideoFramePtr backgroundPicture(const QString& name, int width, int height);

} // namespace ravelin::engine
