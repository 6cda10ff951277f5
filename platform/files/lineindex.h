// Text files read by line number. The first time a file is read this way, one pass
// notes where each of its lines starts (the lines exactly as ReadTextLine reads them);
// the note is kept, program-wide, while the file is the same file with the same size
// and modification time, so line K of a long list costs what line K's own bytes cost
// instead of a read from the top. Main program only: no lock is taken.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include "platform/files/dosfile.h"

struct LineOffsets;

struct LineFile {
    TextFile Text;                        // open for reading; ReadTextLine reads on from a seek
    std::shared_ptr<LineOffsets> Index;   // taken from the program-wide notes on first use
};

// Lines noted per file (twice the longest list), so the notes of a file stay within a
// few megabytes; past them a file is still read correctly, from the last noted line on.
constexpr uint32_t MaxIndexedLines = 1u << 17;
// Files whose notes are kept at once (a browse uses four, a search one more).
constexpr size_t IndexCacheSlots = 8;

int OpenLineFile(LineFile& file, std::string_view dosPath);   // DOS errors as OpenText
int CloseLineFile(LineFile& file);

// The number of lines, as reading the file to its end counts them. Like FindLine, it
// may leave the reading place anywhere: seek before reading on.
int CountFileLines(LineFile& file, uint32_t& count);
// Makes line n (from 1) the next one ReadTextLine(file.Text) reads; past the last
// line, the file is at its end.
int SeekLine(LineFile& file, uint32_t n);
// Line n (from 1), cut to `capacity`; empty for 0 or past the end, as reading past the
// end gives.
int ReadLineAt(LineFile& file, uint32_t n, std::string& line, size_t capacity = StringCapacity);
// The number of the first line whose text (cut to StringCapacity, as lines are read)
// equals `text`; 0 when none does.
int FindLine(LineFile& file, std::string_view text, uint32_t& n);

// Forgets the notes of one file. For a file this program has just rewritten in place:
// within one tick of the file system's clock it may keep its size and its times.
void ForgetLineIndex(std::string_view dosPath);
// Forgets every note (tests that rewrite files behind the program's back).
void ForgetLineIndexes();
