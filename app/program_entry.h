#pragma once
// The program's entry: framework check, one instance per user, style, splash and
// the console. Returns the process exit code.

namespace ravelin {

int runProgram(int argc, char** argv);

// Raises this process's soft limit of open descriptors to its hard limit: viewers,
// recordings and remote clients each hold some, and the usual desktop soft limit
// (1,024) is far below what the system allows. Returns the soft limit now in force.
long raiseDescriptorLimit();

} // namespace ravelin
