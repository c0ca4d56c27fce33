/*
 * Holds the fixed tables of formats and codecs, works out which of them can be offered here, and
 * turns a chosen format and its values into GStreamer pipeline text. The codec table carries each
 * encoder's factory name together with the attributes an editor shows; the format table names
 * codecs by the same strings, so the two must agree. writerCatalogue joins the tables and hands
 * out copies, while the gst functions read the tables directly and take configured values from a
 * map. Bad names and values end in an EngineError, not in a broken description. GStreamer must be
 * initialised before the tables are first used, because building them already looks up an element.
 */
#include "engine/record/writer_catalogue.h"

#include <gst/gst.h>

#include "engine/core/engine_error.h"
#include "engine/core/gst_ptr.h"

namespace ravelin::engine {

// ---- attributes ----------------------------------------------------------------

void WriterAttributes::SetAttribute(const QString& name, const QString& value) {
    // A name that is not there yet becomes a new attribute of kind "text" without help, default or
    // choices. An existing one keeps its kind and choices, and the new value is not checked
    // against them.
    for (auto& a : attributes_)
        if (a.name == name) {
            a.value = value;
            return;
        }
    attributes_.push_back({name, value, QString(), QStringLiteral("text"), QString(), QString()});
}

// Gives the stored value even when it is empty; the fallback is not put in its place. A value that
// is not a whole number sets `number` to 0, just as a missing attribute does, so the caller cannot
// tell these from a real "0".
QString WriterAttributes::GetAttributeText(const QString& name, int* number) const {
    for (const auto& a : attributes_)
        if (a.name == name) {
            if (number) *number = a.value.toInt();
            return a.value;
        }
    if (number) *number = 0;
    return QString();
}

// An attribute that exists but holds something else, such as "85" or an empty value, falls out of
// the loop and gives the caller's default, just like a missing one.
int WriterAttributes::GetAttributeFlag(const QString& name, int flag) const {
    for (const auto& a : attributes_)
        if (a.name == name) {
            if (a.value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 ||
                a.value == QLatin1String("1"))
                return 1;
            if (a.value.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 ||
                a.value == QLatin1String("0"))
                return 0;
        }
    return flag;
}

QString WriterAttributes::GetAttributeName(int index) const {
    if (index < 0 || index >= static_cast<int>(attributes_.size()))
        throw EngineError(QStringLiteral("No attribute at position %1").arg(index));
    return attributes_[static_cast<size_t>(index)].name;
}

QString WriterAttributes::GetAttributeInfo(const QString& name, int which) const {
    for (const auto& a : attributes_)
        if (a.name == name) switch (which) {
            case 0:
                return a.help;
            case 1:
                return a.kind;
            case 2:
                return a.fallback;
            case 3:
                return a.choices;
            default:
                return QString();
            }
    return QString();
}

// ---- catalogue -------------------------------------------------------------------

namespace {

using A = WriterAttributes::Attribute;

// No factory name counts as installed, so PCM, which needs no encoder, passes the same test as the
// real encoders. The lookup returns a reference that we own; the temporary pointer adopts it and
// drops it again once the test is done.
bool elementInstalled(const char* factory) {
    if (!factory || !*factory) return true;
    return static_cast<bool>(GstPtr<GstElementFactory>::adopt(gst_element_factory_find(factory)));
}

WriterOption option(const QString& name, std::initializer_list<A> attributes) {
    WriterOption o;
    o.name = name;
    for (const auto& a : attributes)
        o.attributes.add(a);
    return o;
}

struct Codec {
    const char* factory; // the encoder; none for raw sound
    WriterOption option;
};

// The second choice is returned without a check. If it is missing too, writerCatalogue's own test
// on the factory name leaves AAC out.
const char* aacFactory() {
    return elementInstalled("avenc_aac") ? "avenc_aac" : "voaacenc";
}

// The table is built once, on the first call, and lives until the process ends, so the returned
// reference stays valid. The AAC encoder is picked at that moment as well. The names here are what
// format tables, configurations and the fragment functions compare with, letter for letter.
const Codec& codec(const QString& name) {
    static const std::vector<Codec> codecs = {
        {"jpegenc",
         option(QStringLiteral("MJPEG"), {A{QStringLiteral("quality"), QStringLiteral("85"),
                                            QStringLiteral("JPEG quality of every picture, 1 to 100"),
                                            QStringLiteral("int"), QStringLiteral("85"), QString()}})},
        {"x264enc", option(QStringLiteral("H.264"),
                           {A{QStringLiteral("bitrate"), QStringLiteral("20000"),
                              QStringLiteral("Video bit rate in kbit/s"), QStringLiteral("int"),
                              QStringLiteral("20000"), QString()},
                            A{QStringLiteral("speed-preset"), QStringLiteral("ultrafast"),
                              QStringLiteral("Encoder speed against size"), QStringLiteral("option_fixed"),
                              QStringLiteral("ultrafast"),
                              QStringLiteral("ultrafast,superfast,veryfast,faster,fast,medium")},
                            A{QStringLiteral("profile"), QString(),
                              QStringLiteral("H.264 profile; empty lets the encoder choose"),
                              QStringLiteral("option"), QString(), QStringLiteral("baseline,main,high")}})},
        {"vp8enc",
         option(QStringLiteral("VP8"), {A{QStringLiteral("bitrate"), QStringLiteral("8000"),
                                          QStringLiteral("Video bit rate in kbit/s"), QStringLiteral("int"),
                                          QStringLiteral("8000"), QString()}})},
        {nullptr, option(QStringLiteral("PCM 16-bit"), {})},
        {aacFactory(), option(QStringLiteral("AAC"),
                              {A{QStringLiteral("bitrate"), QStringLiteral("192"),
                                 QStringLiteral("Audio bit rate in kbit/s"), QStringLiteral("option"),
                                 QStringLiteral("192"), QStringLiteral("128,192,256,320")}})},
        {"opusenc", option(QStringLiteral("Opus"),
                           {A{QStringLiteral("bitrate"), QStringLiteral("128"),
                              QStringLiteral("Audio bit rate in kbit/s"), QStringLiteral("option"),
                              QStringLiteral("128"), QStringLiteral("64,96,128,192,256")}})},
    };
    for (const Codec& c : codecs)
        if (c.option.name == name) return c;
    throw EngineError(QStringLiteral("There is no codec named \"%1\"").arg(name));
}

struct Format {
    const char* name;
    const char* extensions;
    bool network;
    const char* muxer;
    const char* sink;
    std::vector<const char*> video;
    std::vector<const char*> audio;
};

// Alphabetical after our own, which the writer lists first.
const std::vector<Format>& gstFormats() {
    // The order within each codec list matters: the writer takes the first one left after
    // filtering as the default. AVI therefore starts with MJPEG, but with H.264 on a machine
    // without jpegenc. A network format has no extensions, and its sink is not a file.
    static const std::vector<Format> formats = {
        {"AVI", "avi", false, "avimux", "filesink", {"MJPEG", "H.264"}, {"PCM 16-bit"}},
        {"Matroska",
         "mkv, mka",
         false,
         "matroskamux",
         "filesink",
         {"H.264", "MJPEG", "VP8"},
         {"AAC", "PCM 16-bit", "Opus"}},
        {"MP4", "mp4, m4v", false, "mp4mux", "filesink", {"H.264"}, {"AAC"}},
        {"MPEG-TS", "ts, m2ts", false, "mpegtsmux", "filesink", {"H.264"}, {"AAC"}},
        {"QuickTime MOV", "mov", false, "qtmux", "filesink", {"H.264", "MJPEG"}, {"AAC", "PCM 16-bit"}},
        {"SRT stream", "", true, "mpegtsmux", "srtsink", {"H.264"}, {"AAC"}},
        {"WebM", "webm", false, "webmmux", "filesink", {"VP8"}, {"Opus"}},
    };
    return formats;
}

// Our replay format is not in this table, so asking for it throws; callers must branch off before
// they come here.
const Format& gstFormat(const QString& name) {
    for (const Format& f : gstFormats())
        if (name == QLatin1String(f.name)) return f;
    throw EngineError(QStringLiteral("There is no recording format named \"%1\"").arg(name));
}

WriterOption formatOption(const QString& name, const QString& extensions, bool network) {
    return option(name,
                  {A{QStringLiteral("extensions"), extensions, QStringLiteral("File extensions"),
                     QStringLiteral("text"), extensions, QString()},
                   A{QStringLiteral("network"), network ? QStringLiteral("true") : QStringLiteral("false"),
                     QStringLiteral("Sends to a network address instead of a file"), QStringLiteral("bool"),
                     QStringLiteral("false"), QString()}});
}

// A configuration value, or the attribute's default when it is empty or missing.
QString valueOf(const QString& codec_name, const QString& prefix, const QString& attribute,
                const QMap<QString, QString>& values) {
    // The key is built as prefix, dot and attribute, such as "video.bitrate". The default comes
    // from the constant codec table and not from the copies given out by writerCatalogue, so edits
    // made in a writer's options do not change it.
    const QString v = values.value(prefix + QLatin1Char('.') + attribute);
    if (!v.isEmpty()) return v;
    return codec(codec_name).option.attributes.GetAttributeText(attribute);
}

// An empty "video.bitrate" for H.264 becomes "20000" and gives 20000, while "0", "-5" and "fast"
// throw. An attribute the codec does not have reads as empty text and throws as well.
int number(const QString& codec_name, const QString& prefix, const QString& attribute,
           const QMap<QString, QString>& values) {
    bool ok = false;
    const int n = valueOf(codec_name, prefix, attribute, values).toInt(&ok);
    if (!ok || n <= 0)
        throw EngineError(QStringLiteral("%1 %2 is not a positive number").arg(codec_name, attribute));
    return n;
}

// An option value goes into a pipeline description: letters, digits and dashes only.
QString word(const QString& codec_name, const QString& attribute, const QString& value) {
    // A space or an exclamation mark would end the property and begin another part of the
    // pipeline, so the first character outside the set throws. An underscore is accepted too, and
    // an empty value passes unchanged.
    for (const QChar c : value)
        if (!c.isLetterOrNumber() && c != QLatin1Char('-') && c != QLatin1Char('_'))
            throw EngineError(
                QStringLiteral("%1 %2 \"%3\" is not a valid choice").arg(codec_name, attribute, value));
    return value;
}

} // namespace

QString replayFormatName() {
    return QStringLiteral("Matroska MJPEG (replay)");
}

std::vector<CatalogueFormat> writerCatalogue() {
    std::vector<CatalogueFormat> catalogue;
    // Added without looking for any element, so the list is never empty and its first entry has
    // both a video and an audio codec.
    catalogue.push_back({formatOption(replayFormatName(), QStringLiteral("mkv"), false),
                         {codec(QStringLiteral("MJPEG")).option},
                         {codec(QStringLiteral("PCM 16-bit")).option}});
    for (const Format& f : gstFormats()) {
        if (!elementInstalled(f.muxer) || !elementInstalled(f.sink)) continue;
        CatalogueFormat entry{
            formatOption(QString::fromLatin1(f.name), QString::fromLatin1(f.extensions), f.network), {}, {}};
        for (const char* name : f.video)
            if (const Codec& c = codec(QString::fromLatin1(name)); elementInstalled(c.factory))
                entry.video.push_back(c.option);
        for (const char* name : f.audio)
            if (const Codec& c = codec(QString::fromLatin1(name)); elementInstalled(c.factory))
                entry.audio.push_back(c.option);
        // A format left without a usable video codec or without a usable audio codec is not
        // offered. The writer relies on this when it takes the front of both lists without
        // checking them.
        if (!entry.video.empty() && !entry.audio.empty()) catalogue.push_back(std::move(entry));
    }
    return catalogue;
}

QString gstVideoEncoder(const QString& name, const QMap<QString, QString>& values) {
    const QString prefix = QStringLiteral("video");
    // Values above the top of the scale are cut to it, so a quality of 150 becomes 100; zero and
    // negative values have already been refused by number().
    if (name == QLatin1String("MJPEG"))
        return QStringLiteral("jpegenc quality=%1")
            .arg(std::min(100, number(name, prefix, "quality", values)));
    if (name == QLatin1String("H.264")) {
        // zerolatency makes the encoder give out each picture without holding back later ones, and
        // a key frame comes at least every 30 pictures, which bounds how far a reader must go back
        // to start decoding. x264enc takes its bit rate in kbit/s, so the number goes in unscaled.
        QString text = QStringLiteral("x264enc tune=zerolatency speed-preset=%1 bitrate=%2 key-int-max=30")
                           .arg(word(name, "speed-preset", valueOf(name, prefix, "speed-preset", values)))
                           .arg(number(name, prefix, "bitrate", values));
        // The profile is not a property of the encoder but a caps filter behind it, which the
        // encoder has to meet. With an empty profile the filter is left out altogether.
        const QString profile = valueOf(name, prefix, "profile", values);
        if (!profile.isEmpty())
            text += QStringLiteral(" ! video/x-h264,profile=%1").arg(word(name, "profile", profile));
        // The parser converts the stream to the layout the muxer behind it asks for, which differs
        // between MP4 and MPEG-TS.
        return text + QStringLiteral(" ! h264parse");
    }
    // This encoder counts in bit/s: 8000 kbit/s becomes 8000000. The product is made in 64 bits,
    // because a large but valid int times 1000 would overflow.
    if (name == QLatin1String("VP8"))
        return QStringLiteral("vp8enc deadline=1 cpu-used=8 keyframe-max-dist=30 target-bitrate=%1")
            .arg(qint64(number(name, prefix, "bitrate", values)) * 1000);
    throw EngineError(QStringLiteral("There is no video codec named \"%1\"").arg(name));
}

// Kbit/s become bit/s for both encoders, so 192 gives bitrate=192000. The empty text for PCM means
// that there is no element to insert, so the caller must not put a link mark around it.
QString gstAudioEncoder(const QString& name, const QMap<QString, QString>& values) {
    const QString prefix = QStringLiteral("audio");
    if (name == QLatin1String("PCM 16-bit")) return QString();
    if (name == QLatin1String("AAC"))
        return QStringLiteral("%1 bitrate=%2 ! aacparse")
            .arg(QString::fromLatin1(aacFactory()))
            .arg(qint64(number(name, prefix, "bitrate", values)) * 1000);
    if (name == QLatin1String("Opus"))
        return QStringLiteral("opusenc bitrate=%1")
            .arg(qint64(number(name, prefix, "bitrate", values)) * 1000);
    throw EngineError(QStringLiteral("There is no audio codec named \"%1\"").arg(name));
}

QString gstMuxer(const QString& format) {
    const Format& f = gstFormat(format);
    // fragment-duration is in milliseconds, so the index is written about once a second instead of
    // only at the end. The other muxers are used with their default settings.
    QString muxer = QString::fromLatin1(f.muxer);
    // Fragmented, so a recording cut short still plays.
    if (muxer == QLatin1String("mp4mux") || muxer == QLatin1String("qtmux"))
        muxer += QStringLiteral(" fragment-duration=1000");
    return muxer;
}

// The format is looked up even for a plain file, so an unknown name throws here too. The SRT sink
// does not wait for a receiver; otherwise the pipeline would stand still until someone connects.
QString gstTarget(const QString& format) {
    const Format& f = gstFormat(format);
    // The path or address is set on the element "target" as a property, never
    // pasted into the description.
    if (QLatin1String(f.sink) == QLatin1String("srtsink"))
        return QStringLiteral("srtsink name=target wait-for-connection=false");
    // Without sync=false the sink would hold every buffer back until its time on the pipeline
    // clock; a file should take data as fast as it comes.
    return QStringLiteral("filesink name=target sync=false");
}

} // namespace ravelin::engine
