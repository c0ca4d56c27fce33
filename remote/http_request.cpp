/*
 * Parses the head of an HTTP request from a connection's received bytes and answers with the
 * parsed head, a refusal, or a wish for more bytes. readHead() first scans for bytes that can be
 * refused at once, then looks for the empty line, then takes the request line and the fields
 * apart, and last applies the rules that need the complete set of fields. Nothing is kept between
 * calls, so the caller passes the received bytes from their start each time. The accessors compare
 * names exactly and rely on the parser having stored them in lower case.
 */
#include "remote/http_request.h"

#include <QByteArrayList>
#include <algorithm>
#include <cstring>

namespace ravelin::remote {

namespace {

bool isTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // strchr() also finds the terminating zero of the string, so without the test for 0 a zero
    // byte would pass as a token character.
    return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool isToken(QByteArrayView text) {
    if (text.isEmpty()) return false;
    for (char c : text)
        if (!isTokenChar(c)) return false;
    return true;
}

// Field values: visible characters, spaces and tabs; no control characters.
bool isFieldValue(QByteArrayView text) {
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // The unsigned value matters: where char is signed, bytes from 0x80 up would compare as
        // negative and be refused as control characters. As written they pass.
        if ((u < 0x20 && c != '\t') || u == 0x7f) return false;
    }
    return true;
}

HeadResult refused(int status, const char* reason) {
    HeadResult r;
    r.kind = HeadResult::Kind::Refused;
    r.status = status;
    r.reason = reason;
    return r;
}

} // namespace

// A repeated field gives its first value. An empty result can mean absent or present without a
// value; hasField() tells the two apart.
QByteArray HttpHead::field(QByteArrayView name) const {
    for (const auto& f : fields)
        if (QByteArrayView(f.first) == name) return f.second;
    return {};
}

bool HttpHead::hasField(QByteArrayView name) const {
    for (const auto& f : fields)
        if (QByteArrayView(f.first) == name) return true;
    return false;
}

bool HttpHead::fieldHasToken(QByteArrayView name, QByteArrayView token) const {
    for (const auto& f : fields) {
        if (QByteArrayView(f.first) != name) continue;
        // Repeated fields are searched one after the other, so a token in a second "Connection"
        // line counts as well.
        for (const QByteArray& part : f.second.split(','))
            if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

bool HttpHead::keepAlive() const {
    // "close" wins over "keep-alive" when both are given. Without either, HTTP/1.1 stays open and
    // HTTP/1.0 closes.
    if (fieldHasToken("connection", "close")) return false;
    return minor_version >= 1 || fieldHasToken("connection", "keep-alive");
}

QByteArray HttpHead::queryValue(QByteArrayView name) const {
    for (const QByteArray& pair : query.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        // Only the first "=" splits, so "b=x=y" gives "x=y" for b. A parameter without "=" or
        // without a name is skipped, and the first match wins.
        if (eq > 0 && QByteArrayView(pair).first(eq) == name) return pair.mid(eq + 1);
    }
    return {};
}

namespace {

// What can be refused before the head is complete: a line ended by a bare LF, a
// control character, or a request line that does not begin with a method (a TLS
// hello, say). Such a client gets its answer at once instead of at the deadline.
std::optional<HeadResult> refusedEarly(QByteArrayView received) {
    const qsizetype seen = std::min(received.size(), kMaxHeadBytes);
    bool in_method = true;
    for (qsizetype i = 0; i < seen; ++i) {
        const char c = received[i];
        const auto u = static_cast<unsigned char>(c);
        if (c == '\n' && (i == 0 || received[i - 1] != '\r')) return refused(400, "bare line feed");
        // A CR that is the last byte so far is left undecided, because its LF may still arrive.
        if (c == '\r' && i + 1 < seen && received[i + 1] != '\n') return refused(400, "bare carriage return");
        if (in_method) {
            // The first space ends the method. A space as the very first byte falls through to the
            // token test and is refused.
            if (c == ' ' && i > 0) {
                in_method = false;
            } else if (!isTokenChar(c)) {
                return refused(400, "malformed request line");
            }
        }
        if ((u < 0x20 && c != '\t' && c != '\r' && c != '\n') || u == 0x7f)
            return refused(400, "control character in the request head");
        // The head ends at the empty line; what follows is the body.
        if (c == '\n' && i >= 3 && received[i - 2] == '\n') break;
    }
    return std::nullopt;
}

} // namespace

HeadResult readHead(QByteArrayView received) {
    if (auto early = refusedEarly(received)) return *early;
    const qsizetype end = received.indexOf(QByteArrayView("\r\n\r\n"));
    // The limit includes the empty line: an end at 8188 makes a head of 8192 bytes and still
    // passes.
    if (end < 0 || end + 4 > kMaxHeadBytes) {
        if (received.size() >= kMaxHeadBytes || end >= 0) return refused(431, "request head too large");
        return {};
    }
    HttpHead head;
    head.head_bytes = end + 4;
    // The cut at `end` drops the last line's CR LF, so only the lines before it still carry a CR
    // after the split.
    const QByteArrayList lines = received.first(end).toByteArray().split('\n');
    // Request line: METHOD SP TARGET SP HTTP/1.x, every line ending in CR LF.
    for (const QByteArray& line : lines)
        if (!line.endsWith('\r') && &line != &lines.last()) return refused(400, "bare line feed");
    // A head with no fields has a single line, which has no CR left to remove.
    const QByteArray request_line = lines.first().chopped(lines.size() > 1 ? 1 : 0);
    const QByteArrayList parts = request_line.split(' ');
    // Two spaces in a row produce an empty extra part, so the count of three also enforces single
    // spaces.
    if (parts.size() != 3 || !isToken(parts[0])) return refused(400, "malformed request line");
    if (parts[2] == "HTTP/1.1")
        head.minor_version = 1;
    else if (parts[2] == "HTTP/1.0")
        head.minor_version = 0;
    else if (parts[2].startsWith("HTTP/"))
        return refused(505, "HTTP/1.0 or HTTP/1.1 only");
    else
        return refused(400, "malformed request line");
    head.method = parts[0];
    const QByteArray& target = parts[1];
    if (!target.startsWith('/') || !isFieldValue(target) || target.contains(' '))
        return refused(400, "malformed request target");
    // Only the first "?" separates: "/a?b=1?c" gives the path "/a" and the query "b=1?c".
    const qsizetype question = target.indexOf('?');
    head.path = question < 0 ? target : target.first(question);
    head.query = question < 0 ? QByteArray() : target.mid(question + 1);

    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r')) line.chop(1);
        const qsizetype colon = line.indexOf(':');
        // No folded lines, no space before the colon.
        if (colon <= 0 || !isToken(QByteArrayView(line).first(colon)))
            return refused(400, "malformed header field");
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (!isFieldValue(value)) return refused(400, "malformed header field");
        // Tested before the append, so 64 fields are accepted and the 65th is refused.
        if (head.fields.size() >= kMaxHeaderFields) return refused(431, "too many header fields");
        head.fields.append({line.first(colon).toLower(), value});
    }
    if (head.minor_version == 1 && !head.hasField("host")) return refused(400, "Host field missing");
    // Refused even next to a Content-Length, so the body's length has one source only.
    if (head.hasField("transfer-encoding")) return refused(411, "send the body with Content-Length");
    int length_fields = 0;
    for (const auto& f : head.fields) {
        if (f.first != "content-length") continue;
        ++length_fields;
        bool ok = false;
        const qint64 length = f.second.toLongLong(&ok);
        // The digit test turns down signed forms such as "+5", whatever toLongLong() makes of
        // them. A number too large for 64 bits has already left `ok` false.
        for (char c : f.second)
            if (c < '0' || c > '9') ok = false;
        if (!ok || f.second.isEmpty() || length < 0) return refused(400, "malformed Content-Length");
        head.content_length = length;
    }
    // Two fields are refused even when their values agree.
    if (length_fields > 1) return refused(400, "more than one Content-Length");
    // Other methods may leave the field out; their content_length then stays 0.
    if (length_fields == 0 && (head.method == "POST" || head.method == "PUT" || head.method == "PATCH"))
        return refused(411, "send the body with Content-Length");
    if (head.content_length > kMaxBodyBytes) return refused(413, "request body too large");
    HeadResult result;
    result.kind = HeadResult::Kind::Complete;
    result.head = std::move(head);
    return result;
}

QByteArray statusText(int status) {
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 411:
        return "Length Required";
    case 413:
        return "Content Too Large";
    case 415:
        return "Unsupported Media Type";
    case 421:
        return "Misdirected Request";
    case 431:
        return "Request Header Fields Too Large";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Error";
    }
}

} // namespace ravelin::remote
