#pragma once
// The program's entry: framework check, one instance per user, style, splash and
// the console. Returns the process exit code.

namespace ravelin {

int runProgram(int argc, char** argv);

} // namespace ravelin
