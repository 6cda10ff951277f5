/*
 * Asks for a book, shows its text from each list in a form, and writes the texts back after a
 * question. EditEntries finds the file through LocateBook and passes its name to EditEntry, which
 * fills an EditedBook with LoadEntry, runs the key loop and ends in AskSave. The line numbers
 * found while loading are used again for saving, so the lists must not be reordered in between.
 */
#include "tool/editor.h"
#include "library/text.h"
#include "platform/console/console.h"
#include "platform/files/dosfile.h"
#include "platform/machine/exitchain.h"
#include "tool/tool_io.h"

constexpr uint8_t KeyEnter = 13;
constexpr uint8_t KeyBackspace = 8;
constexpr uint8_t ScanUp = 72;
constexpr uint8_t ScanDown = 80;
constexpr std::string_view SaveFile = "BOOKS\\TMP$SAVE.TMP";

// The form's labels in front of fields 2 to 5; field 1 has its own row.
constexpr std::string_view FieldLabels[ListCount] = {
    "", "Title: ", "Author: ", "Subject: ", "Category: "};

void LoadEntry(std::string_view name, EditedBook& book)
{
    TextBackground(Black);
    TextColor(LightGray);
    WriteString("Loading...\r");
    for (int index = 0; index < ListCount; ++index) {
        const std::string listName(LibraryLists[index].Name);
        TextFile file;
        CheckIo(OpenText(file, ListNamesFile(index)));
        uint32_t count = 0;
        bool found = false;
        std::string line;
        do {
            CheckIo(ReadTextLine(file, line));
            ++count;
            // The match is exact, case included, so the directory's spelling has to be the list's
            // too. With duplicates the first line counts.
            found = line == name;
        } while (!found && !TextEof(file));
        CheckIo(CloseText(file));
        if (!found) {
            WriteLine("Error! " + std::string(name) + " not found in " + listName + "!");
            WriteLine("Run Shelver/I to fix this problem.");
            NoteEndingMessage("Error! " + std::string(name) + " not found in " + listName + "!");
            Halt(1);
        }
        book.Position[index] = count;

        CheckIo(OpenText(file, ListTextFile(index)));
        for (uint32_t read = 0; read < count; ++read)
            CheckIo(ReadTextLine(file, line, EditFieldLength));
        book.Field[index] = line;
        CheckIo(CloseText(file));
    }
    ClrEol();
}

void SaveListEntry(int index, uint32_t position, std::string_view text)
{
    const std::string listPath = ListTextFile(index);
    WriteString("Saving: " + std::string(LibraryLists[index].Name) + "\r");
    TextFile list;
    TextFile saved;
    CheckIo(OpenText(list, listPath));
    CheckIo(CreateText(saved, SaveFile));
    std::string line;
    for (uint32_t number = 1; number < position; ++number) {
        CheckIo(ReadTextLine(list, line));
        CheckIo(WriteTextLine(saved, line));
    }
    CheckIo(ReadTextLine(list, line));
    CheckIo(WriteTextLine(saved, text));
    while (!TextEof(list)) {
        CheckIo(ReadTextLine(list, line));
        CheckIo(WriteTextLine(saved, line));
    }
    CheckIo(CloseText(list));
    // The list is closed before its replacement, while `saved` is handed over still open.
    ReplaceWithText(saved, SaveFile, listPath);
    ClrEol();
}

int NextField(int field, bool extended, uint8_t key)
{
    // The flag keeps scan codes apart from typed characters: 72 is also the letter H, and 80 the
    // letter P.
    if (extended) {
        if (key == ScanUp)
            return field == 1 ? DoneField : field - 1;
        if (key == ScanDown)
            return field == DoneField ? 1 : field + 1;
        return field;
    }
    if (key == KeyEnter)
        return field + 1;
    return field;
}

// Field 1 takes two screen rows, its label on row 1 and its text on row 2, so fields 2 to 5 stand
// on rows 3 to 6.
static void DrawRow(const EditedBook& book, int field, int current)
{
    const bool selected = field == current;
    if (field == DoneField) {
        GotoXY(1, 7);
        TextBackground(selected ? LightGray : Black);
        TextColor(LightCyan);
        WriteString("(Done)");
        // Black again before ClrEol, so the highlight ends with the word; a selected text field
        // keeps its background until the row is cleared.
        TextBackground(Black);
        ClrEol();
        return;
    }
    const int index = field - 1;
    if (field == 1) {
        GotoXY(1, 1);
        TextBackground(Black);
        TextColor(LightGreen);
        WriteString("Entry in ALLBOOK:");
        ClrEol();
        GotoXY(1, 2);
    } else {
        GotoXY(1, field + 1);
        TextBackground(Black);
        TextColor(LightGreen);
        WriteString(FieldLabels[index]);
    }
    TextBackground(selected ? LightGray : Black);
    TextColor(LightBlue);
    WriteString(book.Field[index]);
    ClrEol();
    TextBackground(Black);
}

static void DrawForm(const EditedBook& book, int current)
{
    TextBackground(Black);
    ClrScr();
    for (int field = 1; field <= DoneField; ++field)
        DrawRow(book, field, current);
}

static void PlaceCursor(int field, size_t typed)
{
    if (field == DoneField) {
        GotoXY(1, 7);
        return;
    }
    // "Title: " has 7 characters, so with 3 characters typed in field 2 the cursor goes to column
    // 8 + 3 = 11 on row 3.
    const int column = field == 1 ? 1 : int(FieldLabels[field - 1].size()) + 1;
    GotoXY(column + int(typed), field + 1);
}

static void AskSave(const EditedBook& book)
{
    TextColor(LightGreen);
    WriteString("Save changes (Y/n)? ");
    const uint8_t key = ReadKey();
    WriteString("\r");
    ClrEol();
    // Only N declines; another key, Enter included, rewrites all the lists, whether their text
    // changed or not.
    if (key == 'N' || key == 'n') {
        WriteString("No changes made.");
    } else {
        TextColor(LightGray);
        for (int index = 0; index < ListCount; ++index)
            SaveListEntry(index, book.Position[index], book.Field[index]);
    }
    WriteLine("");
}

void EditEntry(std::string_view name)
{
    EditedBook book;
    LoadEntry(name, book);
    int field = 1;
    // The replacement for the current field, kept apart from `book` until the field is left. If it
    // is empty then, even after Backspace erased what was typed, the old text stays.
    std::string typed;
    DrawForm(book, field);
    for (;;) {
        const int previous = field;
        PlaceCursor(field, typed.size());
        uint8_t key = ReadKey();
        // A first byte of 0 announces an extended key, whose scan code is the next byte.
        const bool extended = key == 0;
        if (extended)
            key = ReadKey();
        field = NextField(field, extended, key);
        if (!extended && key == KeyBackspace) {
            if (!typed.empty()) {
                typed.pop_back();
                TextColor(LightBlue);
                TextBackground(LightGray);
                WriteString("\b \b");
            }
        } else if (!extended && IsTextKey(key)) {
            // The limit of 0 keeps text out of the "(Done)" row, which has no list to look up.
            const size_t limit = field == DoneField ? 0 : LibraryLists[field - 1].MaxEntryLength;
            if (typed.size() < limit) {
                if (typed.empty()) {
                    TextBackground(Black);
                    ClrEol();   // the old text disappears from the screen
                }
                typed.push_back(char(key));
                TextColor(LightBlue);
                TextBackground(LightGray);
                WriteChar(key);
            }
        }
        // Without a move the form is not drawn again: DrawForm shows book.Field, and would put the
        // old text back over the typed one.
        if (field == previous)
            continue;
        // `field` has already moved on, so the text belongs to `previous`: Enter in field 2 stores
        // it in Field[1] and goes to field 3.
        if (previous != DoneField && !typed.empty())
            book.Field[previous - 1] = typed;
        typed.clear();
        // Enter here has made `field` 7, so the loop must end before PlaceCursor looks for a label
        // that FieldLabels does not have.
        if (previous == DoneField && !extended && key == KeyEnter)
            break;
        DrawForm(book, field);
    }
    TextBackground(Black);
    AskSave(book);
    WriteLine("");
    WriteLine("");
}

// Finds the book a typed name means, as the directory search spells it.
static bool LocateBook(const std::string& typed, std::string& found)
{
    if (typed.empty())
        return false;
    SearchRec rec;
    int status = FindFirst("TEXT\\" + typed, FaAnyFile, rec);
    if (status != 0) {
        FindClose(rec);
        // A name typed without its extension is found on this second try, which takes the first
        // match.
        status = FindFirst("TEXT\\" + typed + ".*", FaAnyFile, rec);
    }
    if (status == 0)
        found = rec.Name;
    FindClose(rec);
    return status == 0;
}

void EditEntries()
{
    Interactive = true;
    for (;;) {
        std::string typed;
        std::string found;
        bool first = true;
        for (;;) {
            // An empty answer just brings the question again, without a message.
            if (!first && !typed.empty())
                ProblemLine("Unable to locate TEXT\\" + typed);
            first = false;
            TextColor(LightGreen);
            WriteLine("");
            WriteString("Book filename to edit (x to exit): ");
            TextColor(LightMagenta);
            typed = ReadConsoleLine(StringCapacity);
            if (UpperCase(typed) == "X")
                return;
            if (LocateBook(typed, found))
                break;
        }
        EditEntry(found);
    }
}
