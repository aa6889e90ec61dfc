// The folder of the running program (Windows), where the programs it starts,
// the DLLs it loads and its data files are found.

#ifndef BASE_EXECUTABLE_DIRECTORY_H_
#define BASE_EXECUTABLE_DIRECTORY_H_

#include <string>

namespace kinly {

// The directory of the running executable (not of the module that calls),
// without a trailing backslash, however long the path. Empty when the system
// cannot tell. Any thread.
std::wstring ExecutableDirectory();

}  // namespace kinly

#endif  // BASE_EXECUTABLE_DIRECTORY_H_
