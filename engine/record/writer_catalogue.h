#pragma once
// The writer's catalogue of recording formats and codecs, and the GStreamer
// elements behind each of them.
//
// Our replay format (MJPEG and PCM in Matroska laid out by our own muxer) comes
// first and is always offered. The other formats follow in alphabetical order,
// each offered only when GStreamer on this machine has its muxer (and sink), and
// each with only the codecs whose encoders are installed. A format whose "network"
// attribute is "true" sends to an address instead of a file.
//
// Attribute kinds: "text", "int", "bool" (true/false), "option" (a choice from
// the list or a typed value) and "option_fixed" (a choice from the list only).
// Pure functions; any thread once GStreamer is initialised.

#include <QMap>
#include <QString>
#include <vector>

namespace ravelin::engine {

// A named set of attributes of a format or codec (what the set-up's editor shows).
class WriterAttributes {
public:
    struct Attribute {
        QString name;
        QString value;
        QString help;     // info 0
        QString kind;     // info 1: "int", "bool", "option", "option_fixed", "text"
        QString fallback; // info 2: shown when the value is empty
        QString choices;  // info 3: comma-separated
    };
    void SetAttribute(const QString& name, const QString& value);
    QString GetAttributeText(const QString& name, int* number = nullptr) const;
    // `flag` is the caller's default, returned when the attribute is not a flag.
    int GetAttributeFlag(const QString& name, int flag) const;
    int GetAttributeCount() const { return static_cast<int>(attributes_.size()); }
    QString GetAttributeName(int index) const;
    QString GetAttributeInfo(const QString& name, int which) const;

    void add(Attribute attribute) { attributes_.push_back(std::move(attribute)); }
    const std::vector<Attribute>& all() const { return attributes_; }

private:
    std::vector<Attribute> attributes_;
};

// One choice of format or codec with its attributes.
struct WriterOption {
    QString name;
    WriterAttributes attributes;
};

// A format with the codecs it can carry on this machine, preferred first.
struct CatalogueFormat {
    WriterOption format; // attributes "extensions" and "network"
    std::vector<WriterOption> video;
    std::vector<WriterOption> audio;
};

// Name of our replay format (written by our own muxer, read through its index).
QString replayFormatName();

// The formats this machine can write, our replay format first.
std::vector<CatalogueFormat> writerCatalogue();

// GStreamer pipeline fragments for a chosen format and codecs. `values` holds the
// configuration's attribute values ("video.quality" -> "85"); an empty or missing
// value takes the attribute's default. Audio without an encoder (PCM) gives an
// empty fragment. The target is the sink element, named "target", whose
// "location" (a file) or "uri" (an address) the caller sets.
QString gstVideoEncoder(const QString& codec, const QMap<QString, QString>& values);
QString gstAudioEncoder(const QString& codec, const QMap<QString, QString>& values);
QString gstMuxer(const QString& format);
QString gstTarget(const QString& format);

} // namespace ravelin::engine
