// Placeholder until DOS files land; removed by their owner.
#include "platform/dosfile.h"
#include "platform/dospath.h"
// Acts as a disk with nothing on it: opens and creates return nonzero codes, existence checks say
// no and searches end at once. The remaining operations return 0 without doing anything, so a 0
// from a write or rename does not mean that data was stored.
int OpenText(TextFile&, std::string_view) { return 2; }
int CreateText(TextFile&, std::string_view) { return 5; }
int AppendText(TextFile&, std::string_view) { return 5; }
int CloseText(TextFile&) { return 0; }
// Clears the caller's string so that no earlier text passes for a line. The result is 0 even here,
// so the end shows only through TextEof.
int ReadTextLine(TextFile&, std::string& l, size_t) { l.clear(); return 0; }
bool TextEof(TextFile&) { return true; }
int ReadTextNumber(TextFile&, int32_t& v) { v = 0; return 0; }
int WriteText(TextFile&, std::string_view) { return 0; }
int WriteTextLine(TextFile&, std::string_view) { return 0; }
int CommitText(TextFile&) { return 0; }
int AppendWhole(std::string_view, std::string_view) { return 0; }
int OpenRecord(RecordFile&, std::string_view) { return 2; }
int CreateRecord(RecordFile&, std::string_view) { return 5; }
// The result is 0 with nothing read, so a caller has to look at got to notice the end.
int ReadBlock(RecordFile&, void*, size_t, size_t& got) { got = 0; return 0; }
int WriteBlock(RecordFile&, const void*, size_t) { return 0; }
int CommitRecord(RecordFile&) { return 0; }
int CloseRecord(RecordFile&) { return 0; }
bool FileExists(std::string_view) { return false; }
bool DirectoryExists(std::string_view) { return false; }
int MakeDirectory(std::string_view) { return 0; }
int EraseFile(std::string_view) { return 0; }
int RenameFile(std::string_view, std::string_view) { return 0; }
int ReplaceFile(std::string_view, std::string_view) { return 0; }
int LockFileExclusive(FileLock&, std::string_view) { return 0; }
void UnlockFile(FileLock&) {}
// The SearchRec is left as it was, so its fields mean nothing after this result.
int FindFirst(std::string_view, uint8_t, SearchRec&) { return DosNoMoreFiles; }
int FindNext(SearchRec&) { return DosNoMoreFiles; }
void FindClose(SearchRec&) {}
int ListNonDosNames(std::string_view, std::vector<std::string>& n) { n.clear(); return 0; }
std::string HostPath(std::string_view p) { return std::string(p); }
bool IsDosName(std::string_view) { return true; }
