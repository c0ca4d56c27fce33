#pragma once
// The remote control's HTTP/1.1 request heads: a small, strict reader.
//
// Reads one request head (request line and header fields, ending in an empty
// line) from the bytes a connection has received, without consuming them, so the
// caller can still hand the connection to the WebSocket server untouched. Only
// what a key panel or tablet sends is accepted: origin-form targets, HTTP/1.0 and
// HTTP/1.1, a body announced by Content-Length only. Pure functions, any thread.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <optional>

namespace ravelin::remote {

// Limits of what a request may bring; past them the request is refused.
constexpr qsizetype kMaxHeadBytes = 8 * 1024; // request line and header fields
constexpr int kMaxHeaderFields = 64;
constexpr qsizetype kMaxBodyBytes = 16 * 1024;

struct HttpHead {
    QByteArray method;
    QByteArray path;  // the target before any "?"
    QByteArray query; // after the "?", without it
    int minor_version = 1;
    QList<QPair<QByteArray, QByteArray>> fields; // names in lower case, values trimmed
    qsizetype head_bytes = 0;                    // the head's length, empty line included
    qint64 content_length = 0;

    // The value of field `name` (lower case), empty when absent.
    QByteArray field(QByteArrayView name) const;
    bool hasField(QByteArrayView name) const;
    // A field's comma-separated list contains `token`, in any case ("Connection: keep-alive, Upgrade").
    bool fieldHasToken(QByteArrayView name, QByteArrayView token) const;
    // Whether the connection stays open after the answer.
    bool keepAlive() const;
    // The value of a query parameter (no percent decoding: keys and names are plain).
    QByteArray queryValue(QByteArrayView name) const;
};

// What reading a head from the received bytes gave.
struct HeadResult {
    enum class Kind { Incomplete, Complete, Refused } kind = Kind::Incomplete;
    HttpHead head;     // when Complete
    int status = 0;    // when Refused: 400, 411, 413, 431, 505
    QByteArray reason; // when Refused: a short text for the answer
};

// Reads the head at the start of `received`. Incomplete while the empty line has
// not arrived and the head is still within its limit; a line ended by a bare LF,
// a control character or bytes that cannot begin a request (a TLS hello) are
// refused as soon as they arrive. A POST without Content-Length is refused (411).
HeadResult readHead(QByteArrayView received);

// The reason phrase of a status code the remote control answers with.
QByteArray statusText(int status);

} // namespace ravelin::remote
