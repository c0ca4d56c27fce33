#pragma once
// The one error type engine operations raise to their caller.
//
// Every engine operation the console calls either succeeds or throws EngineError
// with a readable text that names what failed; the console catches it at the
// handler and shows its own fixed words followed by this text.

#include <QString>
#include <stdexcept>

namespace ravelin::engine {

class EngineError : public std::runtime_error {
public:
    explicit EngineError(const QString& text) : std::runtime_error(text.toStdString()), text_(text) {}
    const QString& text() const { return text_; }

private:
    QString text_;
};

} // namespace ravelin::engine
