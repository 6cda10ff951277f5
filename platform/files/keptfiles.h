// The bytes of small files shown again and again (the display files), kept in memory
// while a stat shows each file unchanged, so that showing one costs one stat instead of a
// search, an open and a read. A file is kept only once its stamp is settled (filestamp.h):
// one changed so recently that a same-size rewrite could keep its stamp is read again
// each time. OpenFoundRecord (dosfile.h) opens through them.
#pragma once
#include <cstddef>

// A file larger than this is read as it is shown, never kept.
constexpr size_t KeptFileMaxBytes = size_t(64) * 1024;
// The most kept at once; the least recently shown goes first.
constexpr size_t KeptFilesMaxBytes = size_t(256) * 1024;

// The bytes kept now, in all.
size_t KeptFilesBytes();
// Forgets every kept file (tests that put a new scratch directory in place).
void ForgetKeptFiles();
// How far ahead of the host's clock the settling of a stamp is judged: tests set it so
// that the files they have just written count as settled, to see them kept.
extern long long KeptFilesClockAheadNs;
