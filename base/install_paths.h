#pragma once
// Where the console finds itself: run from its build tree, or installed as a package
// (/usr/bin/ravelin with its files in /usr/lib/ravelin). An installed console keeps
// its application folder in the user's data folder (applicationFolder, funcoes.h).

#include <QString>

namespace ravelin {

// The executable sits in a "bin" folder with "../lib/ravelin" beside it, so an
// unpacked package counts as installed wherever it lies.
bool runningInstalled();
// The folder of the files the program brings with it (lib/registra.sh), with a
// trailing "/": <prefix>/lib/ravelin/ when installed, the executable's folder otherwise.
QString programFilesFolder();

} // namespace ravelin
