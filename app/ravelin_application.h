#pragma once
// The console's application object: an error that no handler caught reaches the
// operator as a message box with its own text, and the console goes on (the steps
// already done stay done), instead of ending the program.

#include <QApplication>

namespace ravelin {

class RavelinApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace ravelin
