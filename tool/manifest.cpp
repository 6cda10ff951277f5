/*
 * Turns a tab-separated manifest into a table of list entries that intake looks up instead of
 * asking, and writes a draft in the same format. LoadManifest reads the file and passes its text
 * to ParseManifest, which fills the table; it has to run before ManifestGiven and
 * FindManifestEntries can answer for the run. Lines with a fault are reported and dropped one by
 * one. WriteDraftManifest goes the other way, from the books' own text to a file, and leaves the
 * table alone.
 */
#include "tool/manifest.h"
#include <algorithm>
#include <unordered_map>
#include <utility>
#include "library/format.h"
#include "library/places.h"
#include "library/text.h"
#include "platform/console/console.h"
#include "platform/lines/utf8line.h"
#include "platform/machine/exitchain.h"
#include "platform/codepage/cp437.h"
#include "tool/intake.h"
#include "tool/textformat.h"
#include "tool/tool_io.h"

namespace {

// Line counts from 1 and serves the messages: it tells where a name stood first and puts absent
// books in file order.
struct ManifestBook {
    ManifestEntries Entries;
    size_t Line = 0;
};

// Stays true even when no line was accepted, so intake then skips new books rather than asking for
// their entries.
bool Loaded = false;
std::unordered_map<std::string, ManifestBook> Books;   // by upper-cased name

constexpr uint8_t Tab = 0x09;

// Valid UTF-8 with a character of several bytes becomes CP437, as a book does; anything
// else is CP437 already.
std::string InCp437(std::string_view text)
{
    // The first pass only checks. A broken sequence, or one cut off at the end, returns the whole
    // text unchanged, so nothing comes out half converted.
    Utf8InState state;
    bool multiByte = false;
    for (char c : text) {
        const uint8_t byte = uint8_t(c);
        if (byte < 0x80 && state.Need == 0)
            continue;
        const Utf8InStep step = Utf8InTransition(state, byte);
        if (step.Broken)
            return std::string(text);
        state = step.Next;
        multiByte = true;
    }
    if (!multiByte || state.Need != 0)
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    state = {};
    for (char c : text) {
        const Utf8InStep step = Utf8InTransition(state, uint8_t(c));
        state = step.Next;
        out.append(reinterpret_cast<const char*>(step.Bytes), step.Count);
    }
    return out;
}

bool HoldsControl(std::string_view text)
{
    // The cast matters: where char is signed, CP437 bytes from 0x80 up would be negative and count
    // as control characters.
    for (char c : text) {
        if (uint8_t(c) < 0x20 || uint8_t(c) == 0x7F)
            return true;
    }
    return false;
}

// What is wrong with a line's fields; empty when nothing is.
std::string LineFault(const std::vector<std::string_view>& fields, ManifestEntries& entries)
{
    // An empty entry still counts as a field. With five lists a line needs five tabs, even when
    // the last entries are blank.
    if (fields.size() != 1 + size_t(ListCount))
        return DecimalText(fields.size()) + " fields where a name and " + DecimalText(ListCount) +
               " entries, separated by tabs, belong";
    const std::string_view name = fields[0];
    if (name.empty() || name.size() > 12 || !IsBareFileName(name) || HoldsControl(name))
        return Printable(name) + " is no book's file name";
    for (int index = 0; index < ListCount; ++index) {
        const std::string_view entry = fields[size_t(index) + 1];
        const ListInfo& list = LibraryLists[index];
        if (HoldsControl(entry))
            return "the " + std::string(list.Prompt) + " holds a control character";
        // Counted after the conversion to CP437, so an accented letter that took two bytes in
        // UTF-8 counts as one.
        if (entry.size() > list.MaxEntryLength)
            return "the " + std::string(list.Prompt) + " must be " +
                   DecimalText(list.MaxEntryLength) + " characters or less";
        // A later field can still fail with the earlier entries already stored; the caller drops
        // the whole book then.
        entries[size_t(index)] = std::string(entry);
    }
    return "";
}

void ReportLine(const std::string& message)
{
    WriteString("\r");
    ProblemLine(message);
}

}   // namespace

void ParseManifest(std::string_view raw, ManifestReport report)
{
    Books.clear();
    Loaded = true;
    NobodyAnswers = true;
    // Converted as a whole before it is split: a single byte sequence that is not UTF-8 makes
    // every line count as CP437.
    const std::string text = InCp437(raw);
    size_t start = 0;
    // Blank lines and notes are numbered too, so a reported number matches the line in a text
    // editor.
    for (size_t number = 1; start < text.size(); ++number) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line[0] == '#')
            continue;   // blank lines and the sysop's notes
        std::vector<std::string_view> fields;
        size_t from = 0;
        for (;;) {
            const size_t tab = line.find(char(Tab), from);
            // Two tabs in a row give an empty field: "A", tab, tab, "B" becomes "A", "" and "B".
            // The last field runs to the line's end.
            fields.push_back(line.substr(from, tab == std::string_view::npos ? tab : tab - from));
            if (tab == std::string_view::npos)
                break;
            from = tab + 1;
        }
        ManifestBook book;
        std::string fault = LineFault(fields, book.Entries);
        // Upper-cased, so dune.txt and DUNE.TXT are one book; the first line that names it wins.
        const std::string key = fault.empty() ? UpperCase(fields[0]) : std::string();
        if (fault.empty()) {
            auto found = Books.find(key);
            if (found != Books.end())
                fault = Printable(fields[0]) + " is named on line " +
                        DecimalText(found->second.Line) + " already";
        }
        if (!fault.empty()) {
            report("Manifest line " + DecimalText(number) + ": " + fault + "; left out.");
            continue;
        }
        book.Line = number;
        Books.emplace(key, std::move(book));
    }
}

void LoadManifest(std::string_view path)
{
    ByteSource source;
    if (!OpenSource(source, path)) {
        ProblemLine("I can't read the manifest " + Printable(path) + " !");
        RunError(DosFileNotFound);
    }
    std::string text;
    text.reserve(source.Size);
    while (!source.AtEnd)
        text.push_back(char(ReadSourceByte(source)));
    CloseSource(source);
    ParseManifest(text, ReportLine);
    // A name with no book behind it is most often a misspelt one: the sysop hears of it.
    std::vector<const std::pair<const std::string, ManifestBook>*> absent;
    // Absent books are only reported and stay in the table. The pointers hold because Books does
    // not change before the messages are written.
    for (const auto& entry : Books) {
        if (!FileExists("TEXT\\" + entry.first))
            absent.push_back(&entry);
    }
    // The map has no useful order of its own.
    std::sort(absent.begin(), absent.end(),
              [](const auto* a, const auto* b) { return a->second.Line < b->second.Line; });
    for (const auto* entry : absent)
        ReportLine("Manifest line " + DecimalText(entry->second.Line) + ": there is no TEXT\\" +
                   Printable(entry->first) + ".");
}

bool ManifestGiven() { return Loaded; }

// The pointer leads into the table and is good until the next ParseManifest clears it; null means
// the manifest does not name the book.
const ManifestEntries* FindManifestEntries(std::string_view name)
{
    auto found = Books.find(UpperCase(name));
    return found == Books.end() ? nullptr : &found->second.Entries;
}

namespace {

// How far into a book its title and author lines are looked for.
constexpr size_t DraftLines = 200;

struct DraftBook {
    std::string Title;
    std::string Author;
};

std::string Trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return std::string(text);
}

// A value in CP437 with its control bytes dropped, cut to `limit` characters at a word's
// end where there is one.
std::string EntryText(std::string_view value, size_t limit)
{
    std::string entry;
    // Dropping control bytes also removes tabs inside a value, which would otherwise split the
    // field in the draft.
    for (char c : InCp437(value)) {
        if (uint8_t(c) >= 0x20 && uint8_t(c) != 0x7F)
            entry.push_back(c);
    }
    entry = Trimmed(entry);
    if (entry.size() <= limit)
        return entry;
    // The search starts at `limit` itself, so a word that ends exactly there is kept: "The Long
    // Road" cut to 8 gives "The Long", cut to 7 gives "The". Without a space the cut falls at
    // `limit`.
    const size_t space = entry.rfind(' ', limit);
    return Trimmed(std::string_view(entry).substr(0, space != std::string::npos ? space : limit));
}

// The "Title:" and "Author:" lines of the book's first block; a line that follows one of
// them indented goes on with it (a long title wraps so).
DraftBook ReadDraftBook(const std::string& name)
{
    DraftBook book;
    ByteSource source;
    // A book that can't be opened gives no title, and so ends up as a line marked with #.
    if (!OpenSource(source, "TEXT\\" + name))
        return book;
    std::string head;
    while (!source.AtEnd && head.size() < StreamBlockSize)
        head.push_back(char(ReadSourceByte(source)));
    CloseSource(source);
    // With the byte order mark left in, a "Title:" on the first line would not be found at its
    // start.
    if (head.rfind("\xEF\xBB\xBF", 0) == 0)
        head.erase(0, 3);
    // The field an indented line continues: "Title: The Long" followed by an indented "Road" gives
    // "The Long Road". Any other line, a blank one included, sets it back to null.
    std::string* last = nullptr;
    size_t start = 0;
    for (size_t n = 0; n < DraftLines && start < head.size(); ++n) {
        size_t end = head.find('\n', start);
        if (end == std::string::npos)
            end = head.size();
        std::string_view line(head.data() + start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.rfind("Title:", 0) == 0 && book.Title.empty()) {
            book.Title = Trimmed(line.substr(6));
            last = &book.Title;
        } else if (line.rfind("Author:", 0) == 0 && book.Author.empty()) {
            book.Author = Trimmed(line.substr(7));
            last = &book.Author;
        } else if (last != nullptr && !line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            *last += ' ';   // not " " + text: a false -Wrestrict of g++ 12 at -O3
            *last += Trimmed(line);
        } else {
            last = nullptr;
        }
    }
    return book;
}

}   // namespace

void WriteDraftManifest(std::string_view path)
{
    if (path.empty()) {
        ProblemLine("SHELVER /D needs the name of the manifest to write.");
        Halt(3);
    }
    if (FileExists(path)) {
        ProblemLine(Printable(path) + " is there already: I won't write over it.");
        Halt(1);
    }
    TextFile file;
    CheckIo(CreateText(file, path));
    CheckIo(WriteTextLine(file, "# file\tALLBOOK entry\ttitle\tauthor\tsubject\tcategory "
                                "(tab-separated; a line that begins with # is left out)"));
    size_t drafted = 0;
    size_t unnamed = 0;
    for (const std::string& name : NewBookNames()) {
        const DraftBook book = ReadDraftBook(name);
        const std::string title = EntryText(book.Title, TitleList.MaxEntryLength);
        const std::string author = EntryText(book.Author, AuthorList.MaxEntryLength);
        // The title as far as it fits beside " by " and the author.
        const std::string by = author.empty() ? "" : " by " + author;
        // If the limit were 40 and `by` took 15, the title would get 25. The subtraction is
        // unsigned, so it relies on `by` being no longer than the ALLBOOK limit.
        std::string all = EntryText(book.Title, AllBookList.MaxEntryLength - by.size());
        if (!all.empty())
            all += by;
        // Each field as UTF-8 on its own: CP437's glyph for the tab byte is no tab.
        std::string line = name;
        // as_const gives all three pointers one type, which the braced list needs.
        for (const std::string* field : {&std::as_const(all), &title, &author}) {
            line += '\t';
            line += Cp437StringToUtf8(*field);
        }
        // Empty subject and category fields, which bring the line to the field count LineFault
        // expects.
        line += "\t\t";
        // A book its text does not name waits for the sysop: left out until then.
        if (title.empty()) {
            // ParseManifest passes over the line until the sysop fills it in and takes the # away.
            line.insert(0, 1, '#');
            ++unnamed;
        } else {
            ++drafted;
        }
        CheckIo(WriteTextLine(file, line));
    }
    CheckIo(CloseText(file));
    WriteLine("Draft manifest " + Printable(path) + ": " + DecimalText(drafted) +
              " books drafted, " + DecimalText(unnamed) + " without a title line.");
}
