#pragma once
// Helpers shared by the tests: a private temporary folder per test run.

#include <QString>
#include <functional>

namespace ravelin::testing {

// A fresh folder under RAVELIN_TEST_TMP (or the system temp folder) for this test.
QString freshTestFolder(const QString& name);

// Runs the event loop until `condition` holds; false when `timeout_ms` passed first.
bool waitFor(const std::function<bool()>& condition, int timeout_ms = 5000);

} // namespace ravelin::testing

namespace ravelin::testing {

// Points the settings store (and the home folder) of this test process at a fresh
// folder, so no test reads or writes the operator's own settings. Call before the
// first settings access.
QString isolateSettings(const QString& name);

} // namespace ravelin::testing
