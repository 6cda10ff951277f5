// Book intake: which books are asked about, the questions, the length rule, and what
// is appended to the lists. Answers come on standard input.
#include <cstring>
#include <map>
#include "tests/support/process_io.h"
#include "tests/tool/tool_support.h"

using namespace tooltest;

namespace {

// The names of the files on disk. Messages write the last four in mixed case, so a test that looks
// for them keeps a table of its own.
const char* const Lists[] = {"ALLBOOK", "TITLE", "AUTHOR", "SUBJECT", "CATEGORY"};

// The question as the program draws it: the prompt, a field of blanks as long as the longest entry
// allowed, then a carriage return alone, which puts the cursor back at the field's start. For a
// title that is 30 blanks.
std::string Question(const std::string& book, const std::string& prompt, size_t length)
{
    return "Please enter " + book + "'s " + prompt + ": \r\n" + std::string(length, ' ') + "\r";
}

// A library with empty lists and the given books in TEXT.
void EmptyLibrary(const LibraryDir& dir)
{
    dir.MakeDirs({"MARKS", "TEXT"});
    for (const char* list : Lists)
        dir.WriteList(list, "", "");
}

TEST(AddNewBooks, ANewBookIsAskedForEveryListInOrder)
{
    LibraryDir dir;
    EmptyLibrary(dir);
    dir.Write("TEXT/BOOK.TXT", "A short book.\r\n");
    RunResult run =
        RunShelver(dir, {"/I"}, "A fine book\rIts Title\rIts Author\rIts Subject\rIts Category\r");
    EXPECT_EQ(run.Code, 0);
    EXPECT_EQ(CountOf(run.Output, "The book BOOK.TXT is missing information.\r\n"), 1u);
    EXPECT_EQ(CountOf(run.Output, "Checking BOOK.TXT's text format...\r\n"), 1u);
    // The position moves forward through the output, so finding each text after the one before
    // also proves the order: format check, question, added message, next question.
    size_t at = run.Output.find("Checking BOOK.TXT's text format...");
    const std::pair<const char*, size_t> prompts[] = {{"entry for the ALLBOOK list", 74},
                                                      {"title", 30},
                                                      {"author", 30},
                                                      {"subject", 30},
                                                      {"category", 30}};
    const char* const names[] = {"ALLBOOK", "Title", "Author", "Subject", "Category"};
    for (size_t k = 0; k < 5; ++k) {
        const size_t question =
            run.Output.find(Question("BOOK.TXT", prompts[k].first, prompts[k].second), at);
        ASSERT_NE(question, std::string::npos) << prompts[k].first << "\n" << run.Output;
        at = run.Output.find(
            "The book has been added to the " + std::string(names[k]) + " list.\r\n", question);
        ASSERT_NE(at, std::string::npos) << names[k];
    }
    const char* const entries[] = {"A fine book", "Its Title", "Its Author", "Its Subject",
                                   "Its Category"};
    for (size_t k = 0; k < 5; ++k) {
        EXPECT_EQ(dir.Read(std::string("BOOKS/") + Lists[k] + ".FNS"), "BOOK.TXT\r\n") << Lists[k];
        EXPECT_EQ(dir.Read(std::string("BOOKS/") + Lists[k] + ".LST"),
                  std::string(entries[k]) + "\r\n")
            << Lists[k];
    }
    EXPECT_EQ(dir.Read("TEXT/BOOK.TXT"), "A short book.\r\n");
}

TEST(AddNewBooks, ControlBytesAreNotTakenIntoAnEntry)
{
    LibraryDir dir;
    EmptyLibrary(dir);
    dir.Write("TEXT/BOOK.TXT", "A short book.\r\n");
    // Dropping a byte must keep the characters around it: A, 0x7f and a blank give A and a blank.
    // 0x1a matters most, because a Ctrl-Z in a list is taken as its end.
    RunResult run = RunShelver(dir, {"/I"},
                               "A\x7f fine\x1a book\rIts\x01 Title\x1b\rIts Author\rIts "
                               "Subject\x7f\rIts Category\r");
    EXPECT_EQ(run.Code, 0);
    const char* const entries[] = {"A fine book", "Its Title", "Its Author", "Its Subject",
                                   "Its Category"};
    for (size_t k = 0; k < 5; ++k)
        EXPECT_EQ(dir.Read(std::string("BOOKS/") + Lists[k] + ".LST"),
                  std::string(entries[k]) + "\r\n")
            << Lists[k];
}

TEST(AddNewBooks, ABookMissingFromOneListIsAskedOnlyForIt)
{
    LibraryDir dir;
    EmptyLibrary(dir);
    dir.Write("TEXT/BOOK.TXT", "Text.\r\n");
    for (const char* list : {"ALLBOOK", "AUTHOR", "SUBJECT", "CATEGORY"})
        dir.WriteList(list, "Known\r\n", "BOOK.TXT\r\n");
    // TITLE names another book, so it alone lacks BOOK.TXT and a single answer is enough for the
    // run.
    dir.WriteList("TITLE", "Another\r\n", "OTHER.TXT\r\n");
    RunResult run = RunShelver(dir, {"/I"}, "Zed\r");
    EXPECT_EQ(run.Code, 0);
    EXPECT_EQ(CountOf(run.Output, "Please enter"), 1u) << run.Output;
    EXPECT_TRUE(Contains(run.Output, Question("BOOK.TXT", "title", 30)));
    EXPECT_TRUE(Contains(run.Output, "The book BOOK.TXT is missing information."));
    // Zed comes after Another in the alphabet as well, so sorting the list after the intake leaves
    // the appended line last.
    EXPECT_EQ(dir.Read("BOOKS/TITLE.LST"), "Another\r\nZed\r\n");
    EXPECT_EQ(dir.Read("BOOKS/TITLE.FNS"), "OTHER.TXT\r\nBOOK.TXT\r\n");
    for (const char* list : {"ALLBOOK", "AUTHOR", "SUBJECT", "CATEGORY"})
        EXPECT_EQ(dir.Read(std::string("BOOKS/") + list + ".FNS"), "BOOK.TXT\r\n") << list;
}

// Lists a sysop edited by hand or brought from DOS: the new book gets a line of its own
// in both files, so that both books stay in the list.
TEST(AddNewBooks, AppendsEndAnUnendedLastLineAndReplaceACtrlZ)
{
    // Texts is the start of TITLE.LST and Names that of TITLE.FNS, with the same ending in both.
    // Bytes simply added at the end would go wrong each time: AnotherZed on one line in the first
    // case, the new entry behind the end mark in the second, and both at once in the third.
    struct Case {
        const char* Name;
        const char* Texts;
        const char* Names;
    } cases[] = {
        {"no line end", "Another", "OTHER.TXT"},
        {"Ctrl-Z", "Another\r\n\x1a", "OTHER.TXT\r\n\x1a"},
        {"unended line and Ctrl-Z", "Another\x1a", "OTHER.TXT\x1a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        LibraryDir dir;
        EmptyLibrary(dir);
        dir.Write("TEXT/BOOK.TXT", "Text.\r\n");
        for (const char* list : {"ALLBOOK", "AUTHOR", "SUBJECT", "CATEGORY"})
            dir.WriteList(list, "Known\r\n", "BOOK.TXT\r\n");
        dir.WriteList("TITLE", c.Texts, c.Names);
        RunResult run = RunShelver(dir, {"/I"}, "Zed\r");
        EXPECT_EQ(run.Code, 0) << run.Output;
        // The same bytes result from all three starts: the line end is supplied where it was
        // lacking, the Ctrl-Z is gone and none is put back.
        EXPECT_EQ(dir.Read("BOOKS/TITLE.LST"), "Another\r\nZed\r\n");
        EXPECT_EQ(dir.Read("BOOKS/TITLE.FNS"), "OTHER.TXT\r\nBOOK.TXT\r\n");
    }
}

TEST(AddNewBooks, WhichBooksCountAsPresent)
{
    struct Case {
        const char* What;
        std::string FileName;   // in TEXT
        std::string FnsLine;    // in all five .FNS files
        bool Asked;
    };
    // A name matches without regard to case but otherwise to the byte, so BOOK.TXT with a blank
    // after it is another name. The last two files are in no list either, and are passed over
    // because of their own names.
    const Case cases[] = {
        {"named exactly", "BOOK.TXT", "BOOK.TXT", false},
        {"named in lower case", "BOOK.TXT", "book.txt", false},
        {"a lower-case host file named in upper case", "book.txt", "BOOK.TXT", false},
        {"named with a trailing blank", "BOOK.TXT", "BOOK.TXT ", true},
        {"a hidden file is never offered", ".HIDDEN", "OTHER.TXT", false},
        {"the checker's repair file is never offered", "TMP$ADD.TMP", "OTHER.TXT", false},
    };
    for (const Case& c : cases) {
        LibraryDir dir;
        EmptyLibrary(dir);
        for (const char* list : Lists)
            dir.WriteList(list, "Some text\r\n", c.FnsLine + "\r\n");
        dir.Write("TEXT/" + c.FileName, "Text.\r\n");
        // The five answers are given in all cases: one that asks has enough, and one that does not
        // ask ends with them unread.
        RunResult run = RunShelver(dir, {"/I"}, "a\rb\rc\rd\re\r");
        EXPECT_EQ(run.Code, 0) << c.What;
        EXPECT_EQ(Contains(run.Output, "Please enter"), c.Asked) << c.What;
        EXPECT_EQ(Contains(run.Output, "'s text format..."), c.Asked) << c.What;
        EXPECT_EQ(Contains(run.Output, "is missing information."), c.Asked) << c.What;
    }
}

TEST(AddNewBooks, EntriesLongerThanTheListAllowsAreAskedAgain)
{
    LibraryDir dir;
    EmptyLibrary(dir);
    dir.Write("TEXT/BOOK.TXT", "Text.\r\n");
    const std::string d74(74, 'd');
    const std::string t30(30, 't');
    // Capitals mark the entries that are refused. For ALLBOOK 75 characters are one too many and
    // 74 are taken; for the title 31 and 40 are refused and 30 taken. Then come an empty author, a
    // subject with blanks at both ends and a category.
    const std::string answers = std::string(75, 'D') + "\r" + d74 + "\r" + std::string(31, 'T') +
                                "\r" + std::string(40, 'T') + "\r" + t30 + "\r" + "\r" +
                                "  blanks kept  \r" + "Cat\r";
    RunResult run = RunShelver(dir, {"/I"}, answers);
    EXPECT_EQ(run.Code, 0);
    EXPECT_EQ(CountOf(run.Output, "Sorry, your entry must be 74 characters or less.\r\n" +
                                      Question("BOOK.TXT", "entry for the ALLBOOK list", 74)),
              1u);
    EXPECT_EQ(CountOf(run.Output, "Sorry, your entry must be 30 characters or less.\r\n" +
                                      Question("BOOK.TXT", "title", 30)),
              2u);
    EXPECT_EQ(CountOf(run.Output, "Sorry"), 3u);
    EXPECT_EQ(dir.Read("BOOKS/ALLBOOK.LST"), d74 + "\r\n");
    EXPECT_EQ(dir.Read("BOOKS/TITLE.LST"), t30 + "\r\n");
    // An empty entry is accepted and still takes a line, which keeps the list's texts level with
    // its names.
    EXPECT_EQ(dir.Read("BOOKS/AUTHOR.LST"), "\r\n");
    EXPECT_EQ(dir.Read("BOOKS/SUBJECT.LST"), "  blanks kept  \r\n");
    EXPECT_EQ(dir.Read("BOOKS/CATEGORY.LST"), "Cat\r\n");
    for (const char* list : Lists)
        EXPECT_EQ(dir.Read(std::string("BOOKS/") + list + ".FNS"), "BOOK.TXT\r\n") << list;
}

TEST(AddNewBooks, AFileWhoseNameIsNoDosNameIsNamedOnceAndSkipped)
{
    LibraryDir dir;
    EmptyLibrary(dir);
    dir.Write("TEXT/a long file name.txt", "Text.\r\n");
    dir.Write("TEXT/BOOK.TXT", "Text.\r\n");
    // BOOK.TXT is in all the lists, so a question could come from the long name alone; the run
    // gets no answers for one.
    for (const char* list : Lists)
        dir.WriteList(list, "Known\r\n", "BOOK.TXT\r\n");
    RunResult run = RunShelver(dir, {"/I"});
    EXPECT_EQ(run.Code, 0);
    EXPECT_EQ(
        CountOf(run.Output, "Skipping TEXT\\a long file name.txt: not a DOS 8.3 file name.\r\n"),
        1u)
        << run.Output;
    EXPECT_FALSE(Contains(run.Output, "Please enter"));
    for (const char* list : Lists)
        EXPECT_EQ(dir.Read(std::string("BOOKS/") + list + ".FNS"), "BOOK.TXT\r\n") << list;
}

TEST(AddNewBooks, ABookAddedInTheRunCountsAsPresentForTheRestOfIt)
{
    // Two host files the directory search shows by one DOS name: the second meets the
    // lists the first has just grown, and is asked nothing.
    LibraryDir dir;
    EmptyLibrary(dir);
    dir.Write("TEXT/book.txt", "Text.\r\n");
    dir.Write("TEXT/BOOK.TXT", "Text.\r\n");
    // Enough answers for one book. If the second were asked about too, the input would run out and
    // the code would not be 0.
    RunResult run = RunShelver(dir, {"/I"}, "d\rt\ra\rs\rc\r");
    EXPECT_EQ(run.Code, 0) << run.Output;
    EXPECT_EQ(CountOf(run.Output, "The book BOOK.TXT is missing information."), 1u) << run.Output;
    for (const char* list : Lists)
        EXPECT_EQ(dir.Read(std::string("BOOKS/") + list + ".FNS"), "BOOK.TXT\r\n") << list;
}

TEST(AddNewBooks, SeveralNewBooksEachGetTheirOwnAnnouncement)
{
    LibraryDir dir;
    EmptyLibrary(dir);
    for (const char* book : {"ONE.TXT", "TWO.TXT", "THREE.TXT"})
        dir.Write(std::string("TEXT/") + book, "Text.\r\n");
    std::string answers;
    // Three books times five lists. The answers are alike, so the order in which the directory
    // yields the books does not matter.
    for (int i = 0; i < 15; ++i)
        answers += "Same\r";
    RunResult run = RunShelver(dir, {"/I"}, answers);
    EXPECT_EQ(run.Code, 0);
    EXPECT_EQ(CountOf(run.Output, "is missing information."), 3u);
    EXPECT_EQ(CountOf(run.Output, "Please enter"), 15u);
    for (const char* list : Lists)
        EXPECT_EQ(Lines(dir.Read(std::string("BOOKS/") + list + ".FNS")).size(), 3u) << list;
}

}   // namespace

// A scripted run that runs out of answers must end, not wait for ever for a key that
// can no longer come; nothing half-entered reaches the lists.
TEST(AddNewBooks, AScriptThatRunsOutOfAnswersEndsTheRun)
{
    LibraryDir dir;
    EmptyLibrary(dir);
    dir.Write("TEXT/BOOK.TXT", "A short book.\r\n");
    // Two of the five answers: the input ends at the author question.
    RunResult run = RunShelver(dir, {"/I"}, "A fine book\rIts Title\r");
    EXPECT_NE(run.Code, 0);
    EXPECT_NE(run.Output.find("End of input: no key left to read."), std::string::npos)
        << run.Output;
    EXPECT_EQ(dir.Read("BOOKS/AUTHOR.FNS"), "");
    EXPECT_EQ(dir.Read("BOOKS/AUTHOR.LST"), "");
}

namespace {

// SHELVER /I on pipes, answered one question at a time.
struct TypedRun {
    // Stays -1 when a pipe or the fork failed, which the caller tests before it uses the rest.
    pid_t Pid = -1;
    // The parent's ends of the pipes: In feeds the child's standard input, Out carries its
    // standard output.
    int In = -1;
    int Out = -1;
    // The output so far and a position in it, kept here so that both last from one wait to the
    // next.
    std::string Received;
    size_t From = 0;
};

TypedRun StartTyped(const LibraryDir& dir, const std::vector<std::string>& args)
{
    int in[2];
    int out[2];
    TypedRun run;
    if (pipe(in) != 0 || pipe(out) != 0)
        return run;
    run.Pid = fork();
    if (run.Pid == 0) {
        // The change of directory is made in the child, so the test's own working directory stays.
        // _exit ends the child without running the exit handlers or flushing the buffers it copied
        // from the test process.
        if (chdir(dir.Path.c_str()) != 0)
            _exit(127);
        dup2(in[0], 0);
        dup2(out[1], 1);
        // Were the child to keep the write end of its own input, it would never see the end of
        // that input.
        close(in[1]);
        close(out[0]);
        setenv("LECTERN_CONSOLE", "stream", 1);
        std::vector<char*> argv{const_cast<char*>(SHELVER_BIN)};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(SHELVER_BIN, argv.data());
        _exit(127);
    }
    close(in[0]);
    // With this end open here, the read loop in EndTyped would wait for ever after the child has
    // ended.
    close(out[1]);
    run.In = in[1];
    run.Out = out[0];
    return run;
}

// Ends the run and returns its exit code, or 128 plus the signal number: a child ended by signal 9
// gives 137.
int EndTyped(TypedRun& run)
{
    // Closed before waiting, so a child that still wants a key meets the end of input instead of
    // hanging.
    close(run.In);
    char buffer[4096];
    // The output is read to its end before waitpid: a child blocked on a full pipe could not exit.
    while (read(run.Out, buffer, sizeof buffer) > 0) {
    }
    close(run.Out);
    int status = 0;
    waitpid(run.Pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}   // namespace

// While the sysop is at any question, no list has the book yet: a reader who opens a
// list and its partner finds both without it (appended list by list, ALLBOOK had it and
// TITLE not, and the reader's call ended with "missing a description"). Once the last
// answer is in, every list has it.
TEST(AddNewBooks, NoListHasTheBookUntilEveryAnswerIsIn)
{
    LibraryDir dir;
    dir.MakeDirs({"MARKS", "TEXT"});
    for (const char* list : Lists)
        dir.WriteList(list, "Old entry\r\n", "OLD.TXT\r\n");
    dir.Write("TEXT/NEWBOOK.TXT", "A new book.\r\n");
    TypedRun run = StartTyped(dir, {"/I"});
    ASSERT_GT(run.Pid, 0);
    const char* const prompts[] = {"entry for the ALLBOOK list", "title", "author", "subject",
                                   "category"};
    const char* const answers[] = {"desc\r", "title\r", "author\r", "subject\r", "category\r"};
    for (int k = 0; k < 5; ++k) {
        // Once the question is out, the program waits for the answer that is sent below, so the
        // lists can be read here without a race.
        ASSERT_TRUE(ReadUntilText(run.Out, run.Received, run.From,
                                  std::string("Please enter NEWBOOK.TXT's ") + prompts[k],
                                  std::chrono::seconds(60)))
            << run.Received;
        for (const char* list : Lists) {
            EXPECT_EQ(dir.Read(std::string("BOOKS/") + list + ".FNS"), "OLD.TXT\r\n")
                << list << " at the " << prompts[k] << " question";
            EXPECT_EQ(dir.Read(std::string("BOOKS/") + list + ".LST"), "Old entry\r\n");
        }
        ASSERT_EQ(write(run.In, answers[k], strlen(answers[k])), ssize_t(strlen(answers[k])));
    }
    EXPECT_EQ(EndTyped(run), 0);
    for (int k = 0; k < 5; ++k) {
        const std::string base = std::string("BOOKS/") + Lists[k];
        // The last byte, the carriage return that stands for Enter, is no part of the entry: five
        // bytes typed give the four of desc.
        const std::string entry = std::string(answers[k], strlen(answers[k]) - 1);
        // Sorted after the intake: the new entry's place follows its text.
        EXPECT_TRUE(Contains(dir.Read(base + ".FNS"), "NEWBOOK.TXT\r\n")) << Lists[k];
        EXPECT_TRUE(Contains(dir.Read(base + ".LST"), entry + "\r\n")) << Lists[k];
    }
}

// A disk that fills at any of a book's ten appends (the first file, the last, one between)
// leaves all five lists as they were: the appends made are cut back.
TEST(AddNewBooks, AFullDiskAtAnyListLeavesEveryListAsItWas)
{
    // Six bytes are left. The additions tried are NEWBOOK.TXT with its line end, 13 bytes, author
    // with its own, 8, and category, 10, so none of them fits.
    const std::string full = std::string(1016, 'x') + "\r\n";   // 1018 of the 1024 allowed
    struct Case {
        const char* What;
        const char* List;
        const char* File;
    } cases[] = {
        {"the first file", "ALLBOOK", ".FNS"},
        {"one between", "AUTHOR", ".LST"},
        {"the last file", "CATEGORY", ".LST"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        LibraryDir dir;
        dir.MakeDirs({"MARKS", "TEXT"});
        for (const char* list : Lists)
            dir.WriteList(list, "Old entry\r\n", "OLD.TXT\r\n");
        // The other nine files stay small, so the limit is met at this one.
        dir.Write(std::string("BOOKS/") + c.List + c.File, full);
        std::map<std::string, std::string> before;
        for (const char* list : Lists) {
            for (const char* ext : {".LST", ".FNS"}) {
                const std::string file = std::string("BOOKS/") + list + ext;
                before[file] = dir.Read(file);
            }
        }
        dir.Write("TEXT/NEWBOOK.TXT", "A new book.\r\n");
        // An ignored signal stays ignored across exec, so a write past the limit fails and the
        // program can handle the error; otherwise SIGXFSZ would end it. exec also puts the program
        // in the shell's place, so run.Code is its own.
        RunResult run =
            RunProgram(dir.Path, {"-c", "trap '' XFSZ; ulimit -f 2; exec " SHELVER_BIN " /I"},
                       "description\rtitle\rauthor\rsubject\rcategory\r", "/bin/sh");
        EXPECT_EQ(run.Code, 101) << run.Output;
        for (const auto& [file, bytes] : before)
            EXPECT_TRUE(dir.Read(file) == bytes) << file;
        EXPECT_FALSE(dir.Exists("BOOKS/TMP$PAIR.CMT"));
    }
}
