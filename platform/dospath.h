// How a DOS path reaches a host file. "\\" and "/" both separate components; every
// component is looked up ignoring letter case, an exact match first. A component that
// does not exist yet is created in upper case.
#pragma once
#include <string>
#include <string_view>

// The host path for a DOS path; components that do not exist yet are upper-cased.
std::string HostPath(std::string_view dosPath);

// True when `name` is a valid DOS 8.3 file name (upper or lower case accepted).
bool IsDosName(std::string_view name);
