#pragma once
// A renderer: carries a source (the program mixer) to an output device.
//
// Devices of kind "renderer" are the playout cards GStreamer finds (DeckLink
// sinks); with none found the list is empty. Owns its output pipeline once
// started. Called on the UI thread; frames arrive on the source's thread.

#include <QStringList>

#include "engine/engine.h"

namespace ravelin::engine {

class RendererObject : public MediaObject {
    Q_OBJECT
public:
    explicit RendererObject(Engine& engine);
    ~RendererObject() override;

    int GetDeviceCount(int selector, const QString& kind) const;
    void GetDeviceByIndex(int selector, const QString& kind, int index, QString* name,
                          QString* description) const;
    void SelectDevice(const QString& kind, const QString& name, const QString& parameters = QString());
    void GetSelectedDevice(const QString& kind, QString* name, QString* parameters, int* index) const;

    void StartObject(MediaObject* source) override;
    void CloseObject() override;
    uint64_t renderedFrames() const { return rendered_.load(); }

private:
    QStringList cards() const;
    mutable std::mutex mutex_;
    QString device_;
    QString parameters_;
    SourceSubscription subscription_; // the source being rendered
    std::atomic<uint64_t> rendered_{0};
};

} // namespace ravelin::engine
