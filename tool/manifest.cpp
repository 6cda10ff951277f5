#include "tool/manifest.h"
#include <unordered_map>
#include "library/format.h"
#include "library/places.h"
#include "library/text.h"
#include "platform/console/console.h"
#include "platform/lines/utf8line.h"
#include "platform/machine/exitchain.h"
#include "tool/textformat.h"
#include "tool/tool_io.h"

namespace {

struct ManifestBook {
    ManifestEntries Entries;
    size_t Line = 0;
};

bool Loaded = false;
std::unordered_map<std::string, ManifestBook> Books;   // by upper-cased name

constexpr uint8_t Tab = 0x09;

// Valid UTF-8 with a character of several bytes becomes CP437, as a book does; anything
// else is CP437 already.
std::string InCp437(std::string_view text)
{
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
    for (char c : text) {
        if (uint8_t(c) < 0x20 || uint8_t(c) == 0x7F)
            return true;
    }
    return false;
}

// What is wrong with a line's fields; empty when nothing is.
std::string LineFault(const std::vector<std::string_view>& fields, ManifestEntries& entries)
{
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
        if (entry.size() > list.MaxEntryLength)
            return "the " + std::string(list.Prompt) + " must be " +
                   DecimalText(list.MaxEntryLength) + " characters or less";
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
    const std::string text = InCp437(raw);
    size_t start = 0;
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
            fields.push_back(line.substr(from, tab == std::string_view::npos ? tab : tab - from));
            if (tab == std::string_view::npos)
                break;
            from = tab + 1;
        }
        ManifestBook book;
        std::string fault = LineFault(fields, book.Entries);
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
}

bool ManifestGiven() { return Loaded; }

const ManifestEntries* FindManifestEntries(std::string_view name)
{
    auto found = Books.find(UpperCase(name));
    return found == Books.end() ? nullptr : &found->second.Entries;
}
