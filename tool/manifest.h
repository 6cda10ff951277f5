// The intake manifest, for runs nobody answers: a text file with a line for each book, its
// file name and then its five entries in the lists' order, separated by tabs. Each entry
// gets the checks a typed one gets; a bad line is reported with its number and left out.
// A manifest in UTF-8 is taken into CP437 through the code page's table.
#pragma once
#include <array>
#include <string>
#include <string_view>
#include "tool/tool_state.h"

using ManifestEntries = std::array<std::string, ListCount>;

// Reads the manifest (a DOS or host path); reports its bad lines. The run ends with its
// DOS error when the file cannot be read.
void LoadManifest(std::string_view path);
// True once a manifest is loaded: intake then takes its answers from it and asks nothing.
bool ManifestGiven();
// The entries the manifest gives the book (its name in any letter case), or nullptr.
const ManifestEntries* FindManifestEntries(std::string_view name);
// The manifest's text, checked line by line; exposed for the fuzz target and the tests.
// `report` gets each bad line's message.
using ManifestReport = void (*)(const std::string& message);
void ParseManifest(std::string_view text, ManifestReport report);

// Writes a draft manifest for the new books to `path` (refused when the file exists): each
// book's title and author from its own "Title:" and "Author:" lines near its start, as
// the public-domain collections write them, the ALLBOOK entry made of both, subject and
// category left empty. A book without a title line is written as a note for the sysop to
// complete. The draft is UTF-8 (what the sysop's editor shows), made of CP437 forms that
// fit the lists' lengths, so it loads back exactly.
void WriteDraftManifest(std::string_view path);
