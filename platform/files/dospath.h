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

// True when the directory search may show the host name `hostName`: a valid 8.3 name,
// or a hidden one (a leading ".") whose rest is a valid 8.3 name.
bool IsSearchableName(std::string_view hostName);

// DOS wildcard matching of a file name against a pattern: name and extension are
// matched separately, each padded as in a directory entry, so "*.*" matches names
// without an extension and "*" matches only those. Letter case is ignored.
bool MatchDosPattern(std::string_view pattern, std::string_view name);

// ASCII letters a to z to capitals, every other byte as it is.
std::string AsciiUpper(std::string_view text);
