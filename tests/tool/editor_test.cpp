// The entry editor, in-process with keys pushed as a PC keyboard gives them.
#include "platform/console/console.h"
#include "tests/support/machine_fixture.h"
#include "tests/tool/tool_support.h"
#include "tool/editor.h"
#include "tool/tool_state.h"

using namespace tooltest;

namespace {

// The index k runs alike through this table, Library's arrays and EditedBook's Position and Field,
// so the order here fixes which text belongs to which list.
const char* const Lists[] = {"ALLBOOK", "TITLE", "AUTHOR", "SUBJECT", "CATEGORY"};
// An arrow key arrives as two bytes, a zero and then a code: H is 72 for up, P is 80 for down. The
// length is given because a string built from the literal alone would stop at the zero byte and be
// empty.
const std::string Up("\0H", 2);
const std::string Down("\0P", 2);

// BOOK.TXT stands at a different line in each list; in TITLE it is the last line, and
// CATEGORY.LST has no line end after its last line.
struct Library {
    std::string Texts[5] = {
        "First desc\r\nBook desc\r\nThird desc\r\n",
        "Alpha\r\nBeta\r\nBook title\r\n",
        "Book author\r\nOther author\r\n",
        "S1\r\nS2\r\nBook subject\r\nS4\r\n",
        "C1\r\nBook category",
    };
    std::string Names[5] = {
        "A.TXT\r\nBOOK.TXT\r\nC.TXT\r\n", "A.TXT\r\nC.TXT\r\nBOOK.TXT\r\n",
        "BOOK.TXT\r\nA.TXT\r\n",          "A.TXT\r\nC.TXT\r\nBOOK.TXT\r\nD.TXT\r\n",
        "A.TXT\r\nBOOK.TXT\r\n",
    };
};

// Each test gets a fresh library directory with the five lists of Library. Keys are pushed before
// the editor starts, so a script has to hold every key the run will ask for.
class Editor : public MachineTest {
  protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        Here = std::make_unique<InDirectory>(Dir);
        Dir.MakeDirs({"MARKS"});
        Dir.Write("TEXT/BOOK.TXT", "Text.\r\n");
        for (int k = 0; k < 5; ++k)
            Dir.WriteList(Lists[k], Start.Texts[k], Start.Names[k]);
        // Cleared so that a true value afterwards shows that the run set it.
        Interactive = false;
    }
    void TearDown() override
    {
        Here.reset();
        MachineTest::TearDown();
    }
    // Returns what RunUntilHalt reports: the tests expect -1 when EditEntries comes back after x,
    // and the halt code, such as 1, when it stops the program.
    int Edit(const std::string& keys)
    {
        PushKeys(keys);
        return RunUntilHalt([] { EditEntries(); });
    }
    bool ScreenShows(const std::string& text)
    {
        for (int row = 1; row <= ScreenRows; ++row)
            if (Contains(ScreenRowText(row), text))
                return true;
        return false;
    }
    LibraryDir Dir;
    std::unique_ptr<InDirectory> Here;
    Library Start;
};

TEST_F(Editor, EditsAndSaves)
{
    struct Case {
        const char* What;
        // The fields are 1 to 5 in list order and Done is 6. In the second case the name is
        // followed by Enter (1 to 2), New title (2 to 3), Enter (3 to 4), Subj (4 to 5), Enter (5
        // to 6), Enter on Done, Enter at the save question, then x.
        std::string Keys;
        // The .LST files afterwards, in list order.
        std::vector<std::string> Texts;
    };
    const Library s;
    // Category gains a line end wherever a case saves and stays without one after x or n, which
    // tells a save without changes from no save. The backspace case goes Abc, A, Axy, empty, z. In
    // the control byte case the literals are split because a hex escape would swallow a following
    // B or C as another digit.
    const Case cases[] = {
        {"x leaves at once", "x\r", {s.Texts[0], s.Texts[1], s.Texts[2], s.Texts[3], s.Texts[4]}},
        {"a name without extension; typed text replaces; Enter keeps; Enter saves",
         "book\r"
         "\r"
         "New title\r"
         "\r"
         "Subj\r"
         "\r"
         "\r"
         "\r"
         "x\r",
         {s.Texts[0], "Alpha\r\nBeta\r\nNew title\r\n", s.Texts[2], "S1\r\nS2\r\nSubj\r\nS4\r\n",
          "C1\r\nBook category\r\n"}},
        {"n writes nothing",
         "BOOK.TXT\r"
         "\r"
         "New title\r"
         "\r"
         "Subj\r"
         "\r"
         "\r"
         "n"
         "X\r",
         {s.Texts[0], s.Texts[1], s.Texts[2], s.Texts[3], s.Texts[4]}},
        {"up from the first field is Done; every list is rewritten",
         "B*\r" + Up +
             "\r"
             "Y"
             "x\r",
         {s.Texts[0], s.Texts[1], s.Texts[2], s.Texts[3], "C1\r\nBook category\r\n"}},
        {"down from Done is the first field",
         "book.txt\r" + Up + Down + "New desc" + Up +
             "\r\r"
             "x\r",
         {"First desc\r\nNew desc\r\nThird desc\r\n", s.Texts[1], s.Texts[2], s.Texts[3],
          "C1\r\nBook category\r\n"}},
        {"backspace takes back typed characters",
         "book\r" + Down + "Abc\b\bxy\b\b\bz" + Up + Up +
             "\r\r"
             "x\r",
         {s.Texts[0], "Alpha\r\nBeta\r\nz\r\n", s.Texts[2], s.Texts[3], "C1\r\nBook category\r\n"}},
        {"fields take 74 and 30 characters",
         "book\r" + std::string(80, 'd') + "\r" + std::string(40, 't') + Up + Up +
             "\r\r"
             "x\r",
         {"First desc\r\n" + std::string(74, 'd') + "\r\nThird desc\r\n",
          "Alpha\r\nBeta\r\n" + std::string(30, 't') + "\r\n", s.Texts[2], s.Texts[3],
          "C1\r\nBook category\r\n"}},
        {"control bytes are not taken into a field (a Ctrl-Z would end the list there)",
         "book\r" + Down +
             "A\x1a"
             "B\x01\x7f\x1b"
             "C" +
             Up + Up +
             "\r\r"
             "x\r",
         {s.Texts[0], "Alpha\r\nBeta\r\nABC\r\n", s.Texts[2], s.Texts[3],
          "C1\r\nBook category\r\n"}},
        {"a key on Done is ignored",
         "book\r" + Up +
             "zz\r\r"
             "x\r",
         {s.Texts[0], s.Texts[1], s.Texts[2], s.Texts[3], "C1\r\nBook category\r\n"}},
        {"two books in one session",
         "book\r"
         "\r"
         "One\r"
         "\r\r\r\r\r"
         "book\r"
         "\r\r"
         "Two\r"
         "\r\r\r\r"
         "x\r",
         {s.Texts[0], "Alpha\r\nBeta\r\nOne\r\n", "Two\r\nOther author\r\n", s.Texts[3],
          "C1\r\nBook category\r\n"}},
    };
    for (const Case& c : cases) {
        for (int k = 0; k < 5; ++k)
            Dir.WriteList(Lists[k], Start.Texts[k], Start.Names[k]);
        Interactive = false;
        EXPECT_EQ(Edit(c.Keys), -1) << c.What;
        EXPECT_TRUE(Interactive) << c.What;
        for (int k = 0; k < 5; ++k) {
            EXPECT_EQ(Dir.Read(std::string("BOOKS/") + Lists[k] + ".LST"), c.Texts[k])
                << c.What << " " << Lists[k];
            // An edit changes a text where it stands; the names must keep their lines, or texts
            // and books would no longer match.
            EXPECT_EQ(Dir.Read(std::string("BOOKS/") + Lists[k] + ".FNS"), Start.Names[k])
                << c.What;
        }
        EXPECT_FALSE(Dir.Exists("BOOKS/TMP$SAVE.TMP")) << c.What;
        EXPECT_FALSE(KeyPressed()) << c.What << ": keys left over";
        // EXPECT lets the loop go on after a failure, so left keys are drained here and cannot
        // spill into the next case.
        while (KeyPressed())
            ReadKey();
    }
}

TEST_F(Editor, ANameThatFindsNothingIsReportedAndAskedAgain)
{
    EXPECT_EQ(Edit("nosuch\r"
                   "\r"
                   "x\r"),
              -1);
    // The doubled backslash is one DOS path separator on the screen, not the start of a line feed
    // escape; the name appears as it was typed.
    EXPECT_TRUE(ScreenShows("Unable to locate TEXT\\nosuch"));
    EXPECT_TRUE(ScreenShows("Book filename to edit (x to exit):"));
}

TEST_F(Editor, TheFormShowsTheFiveTexts)
{
    PushKeys("book\r");
    EditedBook book;
    LoadEntry("BOOK.TXT", book);
    // Positions are line numbers counted from 1: BOOK.TXT is on the first line of AUTHOR.FNS and
    // on the third, the last, of TITLE.FNS.
    const uint32_t positions[] = {2, 3, 1, 3, 2};
    const char* const fields[] = {"Book desc", "Book title", "Book author", "Book subject",
                                  "Book category"};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(book.Position[k], positions[k]) << k;
        EXPECT_EQ(book.Field[k], fields[k]) << k;
    }
    while (KeyPressed())
        ReadKey();
    PushKeys(Up + "\rn");
    EditEntry("BOOK.TXT");
    // The form stays on the screen above the save question's answer.
    EXPECT_TRUE(ScreenShows("Entry in ALLBOOK:"));
    EXPECT_TRUE(ScreenShows("Title: Book title"));
    EXPECT_TRUE(ScreenShows("Category: Book category"));
    EXPECT_TRUE(ScreenShows("No changes made."));
}

TEST_F(Editor, ABookMissingFromAListEndsWithCodeOneAndWritesNothing)
{
    struct Case {
        const char* What;
        int List;
        std::string Names;
    };
    // Typing book finds BOOK.TXT, yet the line in the .FNS must match that name to the letter, so
    // a lower-case line counts as missing.
    const Case cases[] = {
        {"not in Author", 2, "A.TXT\r\nC.TXT\r\n"},
        {"in lower case in Category", 4, "A.TXT\r\nbook.txt\r\n"},
    };
    for (const Case& c : cases) {
        for (int k = 0; k < 5; ++k)
            Dir.WriteList(Lists[k], Start.Texts[k], Start.Names[k]);
        Dir.Write(std::string("BOOKS/") + Lists[c.List] + ".FNS", c.Names);
        EXPECT_EQ(Edit("book\r"), 1) << c.What;
        const std::string listName = c.List == 2 ? "Author" : "Category";
        EXPECT_TRUE(ScreenShows("Error! BOOK.TXT not found in " + listName + "!")) << c.What;
        EXPECT_TRUE(ScreenShows("Run Shelver/I to fix this problem.")) << c.What;
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ(Dir.Read(std::string("BOOKS/") + Lists[k] + ".LST"), Start.Texts[k])
                << c.What;
    }
}

TEST(EditorFields, MovesBetweenFields)
{
    struct Case {
        int Field;
        // Tells an arrow from a typed letter: 72 is both the second byte of Up and the code of a
        // capital H.
        bool Extended;
        uint8_t Key;
        int Next;
    };
    // The arrows move in a ring with Done as 6: up from 1 gives 6, down from 6 gives 1. Enter goes
    // forward without wrapping, so on Done it gives 7, past the form. Left (75), letters and
    // backspace keep the field.
    const Case cases[] = {
        {1, true, 72, 6},  {6, true, 80, 1},   {3, true, 72, 2},
        {3, true, 80, 4},  {2, true, 75, 2},   {1, false, 13, 2},
        {6, false, 13, 7}, {4, false, 'a', 4}, {4, false, 8, 4},
    };
    // The key is printed as an int because a uint8_t would come out as a character.
    for (const Case& c : cases)
        EXPECT_EQ(NextField(c.Field, c.Extended, c.Key), c.Next) << c.Field << " " << int(c.Key);
}

}   // namespace
