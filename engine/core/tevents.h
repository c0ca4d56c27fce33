#pragma once
// TEvents: the console's event sink for the playlist object.
//
// Forwards OnEvent to a handler the console sets (its playlist event work);
// OnFrame does nothing. Both run on the UI thread, where the engine delivers events.

#include <functional>

#include "engine/core/media_object.h"

namespace ravelin::engine {

class TEvents : public EventSink {
public:
    using Handler = std::function<void(const QString& channel_id, const QString& event_name,
                                       const QString& event_param, MediaObject* sender)>;
    explicit TEvents(Handler handler) : handler_(std::move(handler)) {}
    void OnEvent(const QString& channel_id, const QString& event_name, const QString& event_param,
                 MediaObject* sender) override {
        if (handler_) handler_(channel_id, event_name, event_param, sender);
    }
    void OnFrame(const QString&, MediaObject*) override {}

private:
    Handler handler_;
};

} // namespace ravelin::engine
