#pragma once
// Owner types for GStreamer's reference-counted objects.
//
// GstPtr<T> owns one reference of a GstObject (elements, pads, buses, clocks);
// MiniPtr<T> owns one reference of a GstMiniObject (samples, buffers, caps,
// messages). Both release it in their destructor. `adopt` takes over a reference
// the caller already owns (a "transfer full" return); `ref` adds one.

#include <gst/gst.h>

#include <stdexcept>
#include <string>
#include <utility>

namespace ravelin::engine {

template <typename T> class GstPtr {
public:
    GstPtr() = default;
    static GstPtr adopt(T* object) { return GstPtr(object); }
    static GstPtr ref(T* object) {
        if (object) gst_object_ref(object);
        return GstPtr(object);
    }
    // Floating references (fresh elements) are sunk so this owner holds a full one.
    static GstPtr sink(T* object) {
        if (object) gst_object_ref_sink(object);
        return GstPtr(object);
    }
    GstPtr(const GstPtr& other) : object_(other.object_) {
        if (object_) gst_object_ref(object_);
    }
    GstPtr(GstPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GstPtr& operator=(GstPtr other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~GstPtr() { reset(); }
    void reset() {
        if (object_) gst_object_unref(std::exchange(object_, nullptr));
    }
    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    explicit GstPtr(T* object) : object_(object) {}
    T* object_ = nullptr;
};

template <typename T> class MiniPtr {
public:
    MiniPtr() = default;
    static MiniPtr adopt(T* object) { return MiniPtr(object); }
    static MiniPtr ref(T* object) {
        if (object) gst_mini_object_ref(GST_MINI_OBJECT_CAST(object));
        return MiniPtr(object);
    }
    MiniPtr(const MiniPtr& other) : object_(other.object_) {
        if (object_) gst_mini_object_ref(GST_MINI_OBJECT_CAST(object_));
    }
    MiniPtr(MiniPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    MiniPtr& operator=(MiniPtr other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~MiniPtr() { reset(); }
    void reset() {
        if (object_) gst_mini_object_unref(GST_MINI_OBJECT_CAST(std::exchange(object_, nullptr)));
    }
    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    explicit MiniPtr(T* object) : object_(object) {}
    T* object_ = nullptr;
};

using ElementPtr = GstPtr<GstElement>;
using BusPtr = GstPtr<GstBus>;
using PadPtr = GstPtr<GstPad>;
using SamplePtr = MiniPtr<GstSample>;
using BufferPtr = MiniPtr<GstBuffer>;
using CapsPtr = MiniPtr<GstCaps>;
using MessagePtr = MiniPtr<GstMessage>;

// A mapped buffer that unmaps itself.
class BufferMap {
public:
    BufferMap(GstBuffer* buffer, GstMapFlags flags) : buffer_(buffer) {
        mapped_ = buffer_ && gst_buffer_map(buffer_, &info_, flags);
    }
    ~BufferMap() {
        if (mapped_) gst_buffer_unmap(buffer_, &info_);
    }
    BufferMap(const BufferMap&) = delete;
    BufferMap& operator=(const BufferMap&) = delete;
    bool ok() const { return mapped_; }
    const guint8* data() const { return info_.data; }
    gsize size() const { return info_.size; }

private:
    GstBuffer* buffer_;
    GstMapInfo info_{};
    bool mapped_ = false;
};

// A GLib signal connection that disconnects when destroyed.
class SignalConnection {
public:
    SignalConnection() = default;
    SignalConnection(gpointer instance, gulong id) : instance_(instance), id_(id) {}
    SignalConnection(SignalConnection&& other) noexcept
        : instance_(std::exchange(other.instance_, nullptr)), id_(std::exchange(other.id_, 0)) {}
    SignalConnection& operator=(SignalConnection&& other) noexcept {
        disconnect();
        instance_ = std::exchange(other.instance_, nullptr);
        id_ = std::exchange(other.id_, 0);
        return *this;
    }
    ~SignalConnection() { disconnect(); }
    void disconnect() {
        if (instance_ && id_) g_signal_handler_disconnect(instance_, id_);
        instance_ = nullptr;
        id_ = 0;
    }

private:
    gpointer instance_ = nullptr;
    gulong id_ = 0;
};

} // namespace ravelin::engine
