// The installation's journal: what it says, how a cut-off or foreign one is read, what
// putting a step back means; and a roll-back that the program's end interrupts, carried
// to its end at the next start.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <map>
#include <string>

#include "harness/Harness.h"
#include "net/HttpClient.h"
#include "update/Installation.h"
#include "update/UpdateJournal.h"

namespace {

JournalStep Step(JournalStepKind kind, const wchar_t* path, const wchar_t* to = L"")
{
    JournalStep step;
    step.kind = kind;
    step.path = path;
    step.to = to;
    return step;
}

std::string Journal(const std::string& lines)
{
    return JournalHeaderLine() + lines;
}

}  // namespace

TEST(UpdateJournal, WhatIsWrittenIsReadBackAndACutOffLineWasNeverBegun)
{
    std::string text = JournalHeaderLine();
    text += JournalStepLine(Step(JournalStepKind::Create, L"orvane_new.exe"));
    text += JournalStepLine(Step(JournalStepKind::Staging, L"~update1"));
    text += JournalStepLine(Step(JournalStepKind::MakeFolder, L"d\u00e4ta"));
    text += JournalStepLine(Step(JournalStepKind::Move, L"orvane.exe", L"orvane_old.exe"));
    text += JournalStepLine(Step(JournalStepKind::Move, L"~update1\\d\u00e4ta\\f 1.txt", L"d\u00e4ta\\f 1.txt"));
    JournalContent content;
    ASSERT_EQ(JournalReading::Readable, ReadJournal(text, content));
    ASSERT_EQ(5u, content.steps.size());
    EXPECT_FALSE(content.finished);
    EXPECT_EQ(JournalStepKind::Staging, content.steps[1].kind);
    EXPECT_EQ(L"d\u00e4ta", content.steps[2].path);
    EXPECT_EQ(L"~update1\\d\u00e4ta\\f 1.txt", content.steps[4].path);
    EXPECT_EQ(L"d\u00e4ta\\f 1.txt", content.steps[4].to);
    for (const JournalStep& step : content.steps) EXPECT_FALSE(step.undone);

    // The last line was being written when the process ended: its step was not begun.
    std::string cut = text + "move\torvane.exe\torva";
    ASSERT_EQ(JournalReading::Readable, ReadJournal(cut, content));
    EXPECT_EQ(5u, content.steps.size());
    // Nothing whole after the first line, or not even that: nothing was changed.
    EXPECT_EQ(JournalReading::Empty, ReadJournal(JournalHeaderLine().substr(0, 10), content));
    EXPECT_EQ(JournalReading::Empty, ReadJournal("", content));
    EXPECT_EQ(JournalReading::Unreadable, ReadJournal("settings=1", content)) << "no line, and not the header's start";

    // A roll-back's marks: everything from the lowest on is back.
    std::string marked = text + JournalUndoneLine(4) + JournalUndoneLine(2);
    ASSERT_EQ(JournalReading::Readable, ReadJournal(marked, content));
    EXPECT_FALSE(content.steps[0].undone);
    EXPECT_FALSE(content.steps[1].undone);
    EXPECT_TRUE(content.steps[2].undone);
    EXPECT_TRUE(content.steps[3].undone);
    EXPECT_TRUE(content.steps[4].undone);
    ASSERT_EQ(JournalReading::Readable, ReadJournal(text + JournalFinishedLine(), content));
    EXPECT_TRUE(content.finished);
}

TEST(UpdateJournal, AJournalNotOfOursMovesNothingOutsideTheFolder)
{
    const char* const hostile[] = {
        "move\t..\\orvane.exe\tx.exe\n",
        "move\tx.exe\t..\\..\\Windows\\x.exe\n",
        "create\tC:\\Windows\\win.ini\n",
        "create\t\\\\server\\share\\file\n",
        "create\t\\Windows\\win.ini\n",
        "create\tdata/../../x\n",
        "create\tdata\\..\\..\\x\n",
        "create\tCON\n",
        "create\tdata\\nul.txt\n",
        "create\torvane.exe:stream\n",
        "create\t.\n",
        "create\t\n",
        "folder\tdata\\\n",
        "staging\tdata\n",
        "staging\t~update1\\..\\..\n",
        "move\tonly-one-path\n",
        "create\ta\tb\n",
        "delete\tx.exe\n",
        "undone\t0\n",   // no step 0
        "undone\t-1\n",
        "create\t\xff\xfe\n",  // not UTF-8
        "create\torvane.update-journal\n",
    };
    JournalContent content;
    for (const char* line : hostile) {
        SCOPED_TRACE(line);
        EXPECT_EQ(JournalReading::Unreadable, ReadJournal(Journal(line), content));
    }
    EXPECT_EQ(JournalReading::Unreadable, ReadJournal("orvane update journal 2\ncreate\tx\n", content));
    EXPECT_EQ(JournalReading::Unreadable, ReadJournal("\n", content)) << "a first line that is not the header";
    // Nothing but marks after a roll-back began, nothing at all after the end.
    EXPECT_EQ(JournalReading::Unreadable, ReadJournal(Journal("create\ta\nundone\t0\ncreate\tb\n"), content));
    EXPECT_EQ(JournalReading::Unreadable, ReadJournal(Journal("create\ta\nfinished\ncreate\tb\n"), content));
    EXPECT_EQ(JournalReading::Unreadable, ReadJournal(Journal("create\ta\nundone\t0\nfinished\n"), content));
}

TEST(UpdateJournal, PuttingAStepBackDependsOnlyOnWhatIsThere)
{
    JournalStep move = Step(JournalStepKind::Move, L"a", L"b");
    // Taken: the file is at its new name and not at its old one.
    EXPECT_EQ(UndoAction::MoveBack, DecideUndo(move, false, true));
    // Written but not taken, or put back already.
    EXPECT_EQ(UndoAction::Nothing, DecideUndo(move, true, false));
    EXPECT_EQ(UndoAction::Nothing, DecideUndo(move, true, true));
    EXPECT_EQ(UndoAction::Nothing, DecideUndo(move, false, false));
    move.undone = true;
    EXPECT_EQ(UndoAction::Nothing, DecideUndo(move, false, true)) << "a roll-back marked it back";
    EXPECT_EQ(UndoAction::Delete, DecideUndo(Step(JournalStepKind::Create, L"a"), true, false));
    EXPECT_EQ(UndoAction::Nothing, DecideUndo(Step(JournalStepKind::Create, L"a"), false, false));
    EXPECT_EQ(UndoAction::RemoveFolder, DecideUndo(Step(JournalStepKind::MakeFolder, L"a"), true, false));
    EXPECT_EQ(UndoAction::RemoveTree, DecideUndo(Step(JournalStepKind::Staging, L"~update1"), true, false));
    // Finishing removes what was set aside and the staging folders, nothing else.
    EXPECT_EQ(UndoAction::Delete, DecideFinish(Step(JournalStepKind::Move, L"a.dll", L"a.dll.~aside3"), false, true));
    EXPECT_EQ(UndoAction::Nothing, DecideFinish(Step(JournalStepKind::Move, L"a.exe", L"a_old.exe"), false, true));
    EXPECT_EQ(UndoAction::Nothing, DecideFinish(Step(JournalStepKind::Create, L"a_new.exe"), true, false));
    EXPECT_EQ(UndoAction::RemoveTree, DecideFinish(Step(JournalStepKind::Staging, L"~update2"), true, false));
}

TEST(UpdateJournal, AProgramTheInstallationBroughtHandsOverToTheOneItReplaced)
{
    JournalContent content;
    ASSERT_EQ(JournalReading::Readable,
              ReadJournal(Journal("create\tpack_new.zip\nstaging\t~update1\nmove\torvane.exe\torvane_old.exe\n"
                                  "move\t~update1\\orvane.exe\torvane.exe\ncreate\ttool_new.exe\n"
                                  "move\ttool_new.exe\ttool.exe\n"),
                          content));
    std::vector<std::wstring> there = {L"orvane.exe", L"orvane_old.exe", L"tool.exe"};
    auto exists = [&](const std::wstring& name) { return std::find(there.begin(), there.end(), name) != there.end(); };
    std::wstring replaced;
    EXPECT_TRUE(BroughtByInstallation(content, L"orvane.exe", exists, replaced)) << "unpacked from the archive";
    EXPECT_EQ(L"orvane_old.exe", replaced);
    EXPECT_TRUE(BroughtByInstallation(content, L"tool.exe", exists, replaced)) << "a download";
    EXPECT_EQ(L"", replaced) << "it replaced nothing";
    EXPECT_FALSE(BroughtByInstallation(content, L"orvane_old.exe", exists, replaced))
        << "the set-aside program goes back by a rename, which a running program allows";
    // Not yet moved in: the file there is the one the user had.
    there = {L"orvane_old.exe", L"~update1\\orvane.exe", L"orvane.exe"};
    EXPECT_FALSE(BroughtByInstallation(content, L"orvane.exe", exists, replaced));

    // A journal may name any file as the one replaced: the folder is handed over only to
    // where an installation sets a program aside.
    EXPECT_TRUE(IsHandOverName(L"orvane.exe", L"orvane_old.exe"));
    EXPECT_TRUE(IsHandOverName(L"orvane.exe", L"orvane.exe.~aside3"));
    EXPECT_TRUE(IsHandOverName(L"Orvane.EXE", L"ORVANE_OLD.exe"));
    EXPECT_FALSE(IsHandOverName(L"orvane.exe", L"other.exe"));
    EXPECT_FALSE(IsHandOverName(L"orvane.exe", L"tool_old.exe"));
    EXPECT_FALSE(IsHandOverName(L"orvane.exe", L"data\\run.exe.~aside1")) << "not beside the program";
    EXPECT_FALSE(IsHandOverName(L"orvane.exe", L"")) << "it replaced nothing";
}

namespace {

// Every move of the folder works but one: the program's set-aside file is held by another
// program from the moment the installation fails until the test lets it go.
class HeldSystem : public SystemInstallSystem {
public:
    HeldSystem(const std::wstring& source, const std::wstring& held)
        : SystemInstallSystem(m_http), m_source(source), m_heldPath(held)
    {
    }
    ~HeldSystem() override { LetGo(); }
    int Download(const wchar_t* address, const wchar_t* target, ULONGLONG) override
    {
        return CopyFileW((m_source + address).c_str(), target, FALSE) ? 1 : 0;
    }
    int Move(const wchar_t* from, const wchar_t* to) override
    {
        int moved = SystemInstallSystem::Move(from, to);
        if (!moved && m_file == INVALID_HANDLE_VALUE && !m_done) {
            m_done = true;
            m_file = CreateFileW(m_heldPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
            EXPECT_NE(INVALID_HANDLE_VALUE, m_file);
        }
        return moved;
    }
    void LetGo()
    {
        if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
        m_file = INVALID_HANDLE_VALUE;
    }

private:
    HttpClient m_http;
    std::wstring m_source;
    std::wstring m_heldPath;
    HANDLE m_file = INVALID_HANDLE_VALUE;
    bool m_done = false;
};

class EndingGuard : public InstallGuard {
public:
    void BeginWait() override {}
    void EndWait() override {}
    bool MustStop() override { return true; }
};

}  // namespace

// A program the installation brought whose set-aside program was deleted by hand puts the
// folder back itself, moving its own file into the staging folder: that is no name to
// start again under (the staging folder goes), unlike the name a program was set aside from.
TEST(UpdateJournal, AProgramMovedBackIntoTheStagingFolderIsNotStartedThere)
{
    std::wstring folder = harness::ScratchDir(L"journal-staged-self") + L"program\\";
    CreateDirectoryW(folder.c_str(), nullptr);
    CreateDirectoryW((folder + L"~update1").c_str(), nullptr);
    harness::WriteFileBytes(folder + L"orvane.exe", "orvane 1.08");
    harness::WriteFileBytes(folder + UpdateJournalName,
                            Journal("staging\t~update1\nmove\torvane.exe\torvane_old.exe\n"
                                    "move\t~update1\\orvane.exe\torvane.exe\n"));
    HttpClient http;
    SystemInstallSystem system(http);
    std::wstring handOver;
    EXPECT_EQ(Recovery::Undone, UpdateInstallation::Recover(system, folder.c_str(), 300, L"orvane.exe", &handOver));
    EXPECT_EQ(L"", handOver) << "no program to start under the staging folder's name";
}

TEST(UpdateJournal, ARollBackTheProgramsEndCutsShortIsFinishedAtTheNextStart)
{
    std::wstring root = harness::ScratchDir(L"journal-ending");
    std::wstring folder = root + L"program\\", source = root + L"served\\";
    CreateDirectoryW(folder.c_str(), nullptr);
    CreateDirectoryW(source.c_str(), nullptr);
    harness::WriteFileBytes(folder + L"tool.exe", "tool 1.07");
    harness::WriteFileBytes(folder + L"tool_old.exe", "tool 1.06");
    harness::WriteFileBytes(source + L"tool.exe", "tool 1.08");
    std::map<std::wstring, std::string> before = harness::ReadFolderTree(folder);

    // tool.exe goes aside, absent.dll cannot: the roll-back finds tool_old.exe held.
    HeldSystem system(source, folder + L"tool_old.exe");
    EndingGuard guard;
    UpdateFileEntry tool, absent;
    tool.address = L"tool.exe";
    tool.name = L"tool.exe";
    tool.hasName = true;
    absent.address = L"tool.exe";
    absent.name = L"absent.dll";
    absent.hasName = true;
    UpdateInstallation installation(system, folder.c_str(), root.c_str(), nullptr, &guard);
    volatile LONG step = 0;
    WideString installer;
    EXPECT_EQ(0, installation.Run({tool, absent}, step, installer));
    // The program ends: the step that waits stays in the journal, and nothing installs
    // over it.
    EXPECT_NE(before, harness::ReadFolderTree(folder));
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((folder + UpdateJournalName).c_str()));
    UpdateInstallation again(system, folder.c_str(), root.c_str());
    EXPECT_EQ(0, again.Run({tool}, step, installer)) << "a journal waits for the start";

    // The power went while a line was written: that line was never begun, and it goes
    // before anything is added, so that marks added now stay lines of their own.
    std::string written = harness::ReadFileBytes(folder + UpdateJournalName);
    harness::WriteFileBytes(folder + UpdateJournalName, written + "move\ttool.e");

    // Next start, the file still held: the journal waits on.
    EXPECT_EQ(Recovery::Kept, UpdateInstallation::Recover(system, folder.c_str(), 300));
    EXPECT_EQ(written, harness::ReadFileBytes(folder + UpdateJournalName).substr(0, written.size()));
    EXPECT_EQ(std::string::npos, harness::ReadFileBytes(folder + UpdateJournalName).find("tool.e\t"))
        << "no mark joined to the cut-off line";
    EXPECT_EQ('\n', harness::ReadFileBytes(folder + UpdateJournalName).back());
    system.LetGo();
    EXPECT_EQ(Recovery::Undone, UpdateInstallation::Recover(system, folder.c_str(), 300));
    EXPECT_EQ(before, harness::ReadFolderTree(folder)) << "byte for byte as before, the journal gone";
    EXPECT_EQ(Recovery::Nothing, UpdateInstallation::Recover(system, folder.c_str(), 300)) << "told once";

    // A journal not of ours: nothing moved, and it is kept under a name of its own.
    std::string foreign = Journal("move\ttool.exe\t..\\tool.exe\n");
    harness::WriteFileBytes(folder + UpdateJournalName, foreign);
    EXPECT_EQ(Recovery::Unreadable, UpdateInstallation::Recover(system, folder.c_str(), 300));
    before[L"orvane.update-journal.unread"] = foreign;
    EXPECT_EQ(before, harness::ReadFolderTree(folder));
}


// The journal of an installation that was put back cannot be removed (another program has
// it open): the starts after that do not tell of an interruption again, and remove it once
// they can.
TEST(UpdateJournal, AJournalCarriedOutButNotRemovedIsNotToldAgain)
{
    std::wstring folder = harness::ScratchDir(L"journal-unremoved") + L"program\\";
    CreateDirectoryW(folder.c_str(), nullptr);
    harness::WriteFileBytes(folder + L"tool.exe.~aside1", "tool 1.07");
    // The download was announced but not made; the program was set aside.
    harness::WriteFileBytes(folder + UpdateJournalName,
                            Journal("create\ttool_new.exe\nmove\ttool.exe\ttool.exe.~aside1\n"));
    HttpClient http;
    SystemInstallSystem system(http);
    harness::OpenElsewhere held(folder + UpdateJournalName, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(INVALID_HANDLE_VALUE, held.file);
    EXPECT_EQ(Recovery::Undone, UpdateInstallation::Recover(system, folder.c_str(), 300));
    EXPECT_EQ("tool 1.07", harness::ReadFileBytes(folder + L"tool.exe"));
    ASSERT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((folder + UpdateJournalName).c_str()))
        << "held open elsewhere, it could not be removed";
    EXPECT_EQ(Recovery::Nothing, UpdateInstallation::Recover(system, folder.c_str(), 300)) << "told once";
    held.Close();
    EXPECT_EQ(Recovery::Nothing, UpdateInstallation::Recover(system, folder.c_str(), 300));
    EXPECT_EQ((std::map<std::wstring, std::string>{{L"tool.exe", "tool 1.07"}}), harness::ReadFolderTree(folder));
}

namespace {

// Moves nothing to one path while it refuses, failing as a file in the way would (not as
// a held one, which would be waited for).
class RefusingSystem : public SystemInstallSystem {
public:
    explicit RefusingSystem(const std::wstring& refused) : SystemInstallSystem(m_http), m_refused(refused) {}
    int Move(const wchar_t* from, const wchar_t* to) override
    {
        if (refusing && _wcsicmp(to, m_refused.c_str()) == 0) {
            SetLastError(ERROR_FILE_EXISTS);
            return 0;
        }
        return SystemInstallSystem::Move(from, to);
    }
    bool refusing = true;

private:
    HttpClient m_http;
    std::wstring m_refused;
};

}  // namespace

// One step cannot be put back (passed over after many tries), an earlier one can: the
// earlier one's mark must not pass for the later one, which the next start puts back.
TEST(UpdateJournal, AStepPassedOverIsPutBackAtTheNextStart)
{
    std::wstring folder = harness::ScratchDir(L"journal-passed-over") + L"program\\";
    CreateDirectoryW(folder.c_str(), nullptr);
    harness::WriteFileBytes(folder + L"a.dll.~aside1", "a as it was");
    harness::WriteFileBytes(folder + L"b.dll.~aside2", "b as it was");
    harness::WriteFileBytes(folder + UpdateJournalName,
                            Journal("move\ta.dll\ta.dll.~aside1\nmove\tb.dll\tb.dll.~aside2\n"));
    RefusingSystem system(folder + L"b.dll");
    // Patience enough for the tries that pass a step over (some fifteen seconds).
    EXPECT_EQ(Recovery::Kept, UpdateInstallation::Recover(system, folder.c_str(), 120000));
    EXPECT_EQ("a as it was", harness::ReadFileBytes(folder + L"a.dll"));
    system.refusing = false;
    EXPECT_EQ(Recovery::Undone, UpdateInstallation::Recover(system, folder.c_str(), 300));
    EXPECT_EQ((std::map<std::wstring, std::string>{{L"a.dll", "a as it was"}, {L"b.dll", "b as it was"}}),
              harness::ReadFolderTree(folder));
}

namespace {

// Says that one folder below the program's is a link (a junction elsewhere), as the
// system would for a junction someone made there.
class LinkedSystem : public SystemInstallSystem {
public:
    explicit LinkedSystem(const std::wstring& link) : SystemInstallSystem(m_http), m_link(link) {}
    DWORD Attributes(const wchar_t* path) override
    {
        DWORD attributes = SystemInstallSystem::Attributes(path);
        if (_wcsicmp(path, m_link.c_str()) == 0 && attributes != INVALID_FILE_ATTRIBUTES)
            attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
        return attributes;
    }

private:
    HttpClient m_http;
    std::wstring m_link;
};

}  // namespace

// A journal whose names pass through a link could move or delete files the link leads to:
// it is kept unread and nothing is touched.
TEST(UpdateJournal, AJournalThroughALinkTouchesNothing)
{
    std::wstring folder = harness::ScratchDir(L"journal-link") + L"program\\";
    CreateDirectoryW(folder.c_str(), nullptr);
    CreateDirectoryW((folder + L"elsewhere").c_str(), nullptr);
    harness::WriteFileBytes(folder + L"elsewhere\\system.dll", "not ours");
    harness::WriteFileBytes(folder + L"tool.exe.~aside1", "tool 1.07");
    harness::WriteFileBytes(folder + UpdateJournalName,
                            Journal("move\ttool.exe\ttool.exe.~aside1\ncreate\telsewhere\\system.dll\n"));
    LinkedSystem system(folder + L"elsewhere");
    EXPECT_EQ(Recovery::Unreadable, UpdateInstallation::Recover(system, folder.c_str(), 300));
    std::map<std::wstring, std::string> after = harness::ReadFolderTree(folder);
    EXPECT_EQ("not ours", after[L"elsewhere\\system.dll"]) << "a file behind the link stays";
    EXPECT_EQ("tool 1.07", after[L"tool.exe.~aside1"]) << "nothing moved";
    EXPECT_EQ(0u, after.count(UpdateJournalName)) << "the journal went under an unread journal's name";
}

// Whatever is found under the journal's name and is not a journal of ours keeps every byte:
// a file without a line end, a file whose last line has no end (which a journal of ours
// would lose), and a journal behind a link (whose target is no file of the folder's).
TEST(UpdateJournal, AFileUnderTheJournalsNameThatIsNotOursKeepsEveryByte)
{
    struct Case {
        const char* name;
        std::string bytes;
        bool link;
    } cases[] = {
        {"no line end", "settings=1", false},
        {"a last line without its end", "line one\nline two", false},
        {"a journal behind a link", Journal("move\ttool.exe\ttool.exe.~aside1\n") + "create\tpart", true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::wstring folder = harness::ScratchDir(L"journal-foreign") + L"program\\";
        CreateDirectoryW(folder.c_str(), nullptr);
        harness::WriteFileBytes(folder + L"tool.exe.~aside1", "tool 1.07");
        harness::WriteFileBytes(folder + UpdateJournalName, test.bytes);
        LinkedSystem system(test.link ? folder + UpdateJournalName : std::wstring(L"-"));
        EXPECT_EQ(Recovery::Unreadable, UpdateInstallation::Recover(system, folder.c_str(), 300));
        std::map<std::wstring, std::string> after = harness::ReadFolderTree(folder);
        EXPECT_EQ(test.bytes, after[UnreadJournalName]) << "kept whole under an unread journal's name";
        EXPECT_EQ("tool 1.07", after[L"tool.exe.~aside1"]) << "nothing moved";
        EXPECT_EQ(0u, after.count(UpdateJournalName));
    }
}
