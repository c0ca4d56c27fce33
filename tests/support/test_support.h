#pragma once
// Helpers shared by the tests: a private temporary folder per test run.

#include <QString>

namespace ravelin::testing {

// A fresh folder under RAVELIN_TEST_TMP (or the system temp folder) for this test.
QString freshTestFolder(const QString& name);

}  // namespace ravelin::testing
