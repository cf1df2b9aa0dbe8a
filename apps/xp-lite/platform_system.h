#pragma once
// The system calls behind the sequences that platform.cpp writes once for
// every system (replaceFile, makeDirs, removeAll, the program lookup): each defined in
// each system's own source. For the platform layer's sources only.

#include <cstdint>
#include <string>
#include <vector>

#include "status.h"

namespace platform {

// The error ("what path: ...") for a path the system cannot take (on
// Windows one with a zero byte); ok for every other.
Status pathUsable(const std::string& what, const std::string& path);
// Whether a folder stands at path (*isDir), or nothing: an error for
// anything else there.
Status folderThere(const std::string& path, bool* isDir);
// Creates the one folder path, 0755; one already there is success.
Status makeOneDir(const std::string& path);
// Removes a file or a whole folder tree (a link itself, never what it
// names); a missing path is success.
Status removeTree(const std::string& path);
// Creates tmp, which must not exist, for writing: a name already taken fails
// with *taken true, a link of that name included.
Status createNewFile(const std::string& tmp, intptr_t* handle, bool* taken);
// Writes all n bytes; the error text is `what`, a colon and the system's reason.
Status writeAll(intptr_t handle, const void* buf, size_t n, const std::string& what);
// The system's flush of a file to the disk itself; the error names path.
Status flushHandle(intptr_t handle, const std::string& path);
Status closeHandle(intptr_t handle, const std::string& path);
// Renames tmp over path (a link named path is replaced, not its target);
// when durable, on the disk itself before it returns where the system can
// say so.
Status renameOver(const std::string& tmp, const std::string& path, bool durable);
void removeQuietly(const std::string& path);
// Makes the renames in dir lasting, where the system keeps them apart.
void syncFolder(const std::string& dir);
unsigned long processId();
// The folders of the PATH, in their order, as the system reads the list.
std::vector<std::string> searchFolders();
// file itself when it is a program the system can start; on Windows also
// file completed with one of the PATHEXT extensions. Empty when none.
std::string programFile(const std::string& file);

}  // namespace platform
