// Where the library is: LECTERN_LIBRARY names its directory, and both programs work there.
// A BBS starts the door in the node's own directory, so a path the BBS gave relative to
// that place (the drop file's) must still mean the file it named.
#pragma once
#include <string>
#include <string_view>

// Changes to the directory LECTERN_LIBRARY names, when it is set and not empty. False with
// `error` naming the setting and the fault when it cannot be entered.
bool EnterLibraryDirectory(std::string& error);

// `path` as the program's start directory sees it: a relative path is joined to that
// directory once the library setting moved the program away from it; an absolute one,
// or any path while the program still works where it started, is returned unchanged.
std::string FromStartDirectory(std::string_view path);
