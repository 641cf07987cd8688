// The installation passes on real folders, with downloads taken from local files and any
// one file operation made to fail.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <map>
#include <string>

#include "harness/Harness.h"
#include "net/HttpClient.h"
#include "update/Installation.h"

namespace {

// Maps each path, relative to the folder read, to its file's bytes; as the expected trees below
// show, a folder is a key ending in a backslash with empty contents, and std::map keeps the keys
// sorted, so two trees compare equal only when every path and every byte match.
typedef std::map<std::wstring, std::string> Tree;

Tree ReadTree(const std::wstring& folder)
{
    return harness::ReadFolderTree(folder);
}

// Builds a failure message only: each wide character is narrowed by a plain cast, and each file's
// contents are cut to their first 24 bytes so a long file cannot swamp the output.
std::string Describe(const Tree& tree)
{
    std::string text;
    for (const auto& entry : tree) {
        for (wchar_t c : entry.first) text += (char)c;
        text += "=" + entry.second.substr(0, 24) + "; ";
    }
    return text;
}

// Downloads copy "<source><address>"; the n-th call of the chosen operation fails.
class TestSystem : public SystemInstallSystem {
public:
    // None is the starting choice of m_failing, and no override ever asks Fails about None, so a
    // system without a FailAt call never makes anything fail.
    enum Operation { None, DownloadOp, MoveOp, ExtractOp, CreateFolderOp };
    TestSystem(const std::wstring& source) : SystemInstallSystem(m_http), m_source(source) {}
    // The call count is 1-based and restarts here, so one system can be set up afresh. Example:
    // FailAt(MoveOp, 3) lets the first two moves go through to the real system and makes the third
    // return 0.
    void FailAt(Operation operation, int call)
    {
        m_failing = operation;
        m_failAt = call;
        m_calls = 0;
        m_failed = false;
        m_stopped = false;
    }
    bool Failed() const { return m_failed; }
    // The size argument is ignored: the served folder is local, so the address is appended to it
    // and the file copied, overwriting any file already at the target.
    int Download(const wchar_t* address, const wchar_t* target, ULONGLONG) override
    {
        if (Fails(DownloadOp)) {
            // A download that breaks off leaves no file, as the client's does.
            DeleteFileW(target);
            return 0;
        }
        // A copy that really fails, such as one of an address with no served file, is passed to
        // Seen, which stops any later injected failure.
        return Seen(CopyFileW((m_source + address).c_str(), target, FALSE) ? 1 : 0);
    }
    int Move(const wchar_t* from, const wchar_t* to) override
    {
        // Every override below has the same shape: an injected failure returns 0 without touching
        // the disk; otherwise the real operation runs and its result passes through Seen.
        return Fails(MoveOp) ? 0 : Seen(SystemInstallSystem::Move(from, to));
    }
    int Extract(const wchar_t* archive, const wchar_t* folder) override
    {
        return Fails(ExtractOp) ? 0 : Seen(SystemInstallSystem::Extract(archive, folder));
    }
    int CreateFolder(const wchar_t* path) override
    {
        return Fails(CreateFolderOp) ? 0 : Seen(SystemInstallSystem::CreateFolder(path));
    }

private:
    // Only the installation's first failure is made here: what comes after it is the
    // putting back, which must find the operations working.
    bool Fails(Operation operation)
    {
        // Counts only calls of the chosen operation, and only before the first failure of any
        // kind, so each run of Run meets at most one injected failure.
        if (m_failed || m_stopped || operation != m_failing) return false;
        // Example: with m_failAt 2 the first matching call makes m_calls 1 and passes; the second
        // makes it 2, which is not below 2, so that call fails.
        if (++m_calls < m_failAt) return false;
        m_failed = true;
        return true;
    }
    // A real failure marks the system stopped, so the roll-back that follows it is never disturbed
    // and Failed() stays false. The failure loop below then reads that run as the plan's own
    // outcome.
    int Seen(int result)
    {
        if (!result) m_stopped = true;
        return result;
    }
    // Handed to the base class by reference; the Download override here copies files and never
    // goes through it.
    HttpClient m_http;
    std::wstring m_source;
    Operation m_failing = None;
    int m_failAt = 0;
    int m_calls = 0;
    bool m_failed = false;
    bool m_stopped = false;
};

// A null name leaves hasName false, the form a setup program's entry takes, which the tests below
// expect to land on the desktop; zip is set only when given.
UpdateFileEntry Entry(const wchar_t* address, const wchar_t* name, const wchar_t* zip = nullptr)
{
    UpdateFileEntry entry;
    entry.address = address;
    if (name) {
        entry.hasName = true;
        entry.name = name;
    }
    if (zip) {
        entry.hasZip = true;
        entry.zip = zip;
    }
    return entry;
}

// The archive replaces the tool and the table and brings a new folder; made once.
std::wstring PackArchive()
{
    // Built once per process and then copied into each served folder, so the zip command runs only
    // on the first call.
    static std::wstring archive;
    if (!archive.empty()) return archive;
    std::wstring pack = harness::ScratchDir(L"install-pack") + L"pack\\";
    CreateDirectoryW(pack.c_str(), nullptr);
    CreateDirectoryW((pack + L"data").c_str(), nullptr);
    CreateDirectoryW((pack + L"fonts").c_str(), nullptr);
    harness::WriteFileBytes(pack + L"tool.exe", "tool 1.08 zipped");
    harness::WriteFileBytes(pack + L"data\\table.bin", "table 1.08");
    harness::WriteFileBytes(pack + L"fonts\\face.ttf", "face");
    // The shell command needs the folder in Unix form; the path is widened back character by
    // character and quoted, so it must hold no single quote.
    std::string unix = harness::UnixPath(pack);
    EXPECT_EQ(0, harness::RunUnix(L"cd '" + std::wstring(unix.begin(), unix.end()) +
                                  L"' && zip -q -r ../pack.zip tool.exe data fonts"));
    // The command ran inside pack and wrote ../pack.zip, so the archive sits beside the pack
    // folder, in the scratch folder itself.
    archive = pack + L"..\\pack.zip";
    return archive;
}

// A program folder as an earlier update left it, and the files of the next one.
struct ProgramFolders {
    // Each path ends in a backslash so that file names can be appended directly.
    std::wstring folder;
    std::wstring source;
    std::wstring desktop;
    explicit ProgramFolders(const wchar_t* name)
    {
        std::wstring root = harness::ScratchDir(name);
        folder = root + L"program\\";
        source = root + L"served\\";
        desktop = root + L"desktop\\";
        for (const std::wstring& path : {folder, source, desktop, folder + L"data\\"})
            CreateDirectoryW(path.c_str(), nullptr);
        // tool_old.exe stands for an earlier update's leftover; the plain test below expects it
        // overwritten with the current tool, while the failure test expects it back byte for byte.
        harness::WriteFileBytes(folder + L"tool.exe", "tool 1.07");
        harness::WriteFileBytes(folder + L"tool_old.exe", "tool 1.06");
        harness::WriteFileBytes(folder + L"help.html", "help 1.07");
        harness::WriteFileBytes(folder + L"data\\table.bin", "table 1.07");
        harness::WriteFileBytes(source + L"tool.exe", "tool 1.08");
        harness::WriteFileBytes(source + L"help.html", "help 1.08");
        harness::WriteFileBytes(source + L"setup.exe", "setup 1.08");
        CopyFileW(PackArchive().c_str(), (source + L"pack.zip").c_str(), FALSE);
        // Begins like a zip file but holds no archive, so only the extraction step can fail on it.
        harness::WriteFileBytes(source + L"broken.zip", "PK\x03\x04 not really an archive");
    }
};

}  // namespace

// Two plain files, no archive and no setup program: step goes from 7 to 1, installer stays empty,
// and each former file is kept under its _old name, as the expected tree spells out.
TEST(Installation, PlainFilesGoInPlaceAndTheFormerOnesAside)
{
    ProgramFolders setup(L"install-plain");
    TestSystem system(setup.source);
    UpdateInstallation installation(system, setup.folder.c_str(), setup.desktop.c_str());
    std::vector<UpdateFileEntry> entries = {Entry(L"tool.exe", L"tool.exe"), Entry(L"help.html", L"help.html")};
    volatile LONG step = 7;
    WideString installer;
    ASSERT_EQ(1, installation.Run(entries, step, installer));
    EXPECT_EQ(1, step);
    EXPECT_TRUE(installer.IsEmpty());
    Tree expected = {{L"data\\", ""},
                     {L"data\\table.bin", "table 1.07"},
                     {L"help.html", "help 1.08"},
                     {L"help.html_old.html", "help 1.07"},
                     {L"tool.exe", "tool 1.08"},
                     {L"tool_old.exe", "tool 1.07"}};
    EXPECT_EQ(expected, ReadTree(setup.folder)) << Describe(ReadTree(setup.folder));
}

// The archive's files overwrite their counterparts: only tool.exe, the entry's name, keeps a
// tool_old.exe copy, table.bin is replaced with no old copy, the fonts folder is new, and
// help.html is left as it was.
TEST(Installation, ArchivesAreUnpackedWithTheirFolders)
{
    ProgramFolders setup(L"install-zip");
    TestSystem system(setup.source);
    UpdateInstallation installation(system, setup.folder.c_str(), setup.desktop.c_str());
    std::vector<UpdateFileEntry> entries = {Entry(L"pack.zip", L"tool.exe", L"pack.zip")};
    volatile LONG step = 0;
    WideString installer;
    ASSERT_EQ(1, installation.Run(entries, step, installer));
    Tree expected = {{L"data\\", ""},
                     {L"data\\table.bin", "table 1.08"},
                     {L"fonts\\", ""},
                     {L"fonts\\face.ttf", "face"},
                     {L"help.html", "help 1.07"},
                     {L"tool.exe", "tool 1.08 zipped"},
                     {L"tool_old.exe", "tool 1.07"}};
    EXPECT_EQ(expected, ReadTree(setup.folder)) << Describe(ReadTree(setup.folder));
}

// An entry without a name is a setup program: it goes to the desktop, its full path is returned in
// installer, and the program folder must stay exactly as it was.
TEST(Installation, SetupProgramsLandOnTheDesktop)
{
    ProgramFolders setup(L"install-setup");
    TestSystem system(setup.source);
    UpdateInstallation installation(system, setup.folder.c_str(), setup.desktop.c_str());
    Tree before = ReadTree(setup.folder);
    // The address's text after "=" names the file: "setup.exe" below the served folder.
    std::vector<UpdateFileEntry> entries = {Entry(L"setup.exe", nullptr)};
    volatile LONG step = 0;
    WideString installer;
    ASSERT_EQ(1, installation.Run(entries, step, installer));
    EXPECT_EQ(setup.desktop + L"setup.exe", std::wstring(installer.Text()));
    EXPECT_EQ("setup 1.08", harness::ReadFileBytes(setup.desktop + L"setup.exe"));
    EXPECT_EQ(before, ReadTree(setup.folder));

    // A file of the user's own with the setup program's name stays; the download takes
    // the next free name.
    harness::WriteFileBytes(setup.desktop + L"setup.exe", "the user's own file");
    harness::WriteFileBytes(setup.desktop + L"setup (2).exe", "another of the user's files");
    UpdateInstallation again(system, setup.folder.c_str(), setup.desktop.c_str());
    ASSERT_EQ(1, again.Run(entries, step, installer));
    EXPECT_EQ(setup.desktop + L"setup (3).exe", std::wstring(installer.Text()));
    Tree desktop = {{L"setup (2).exe", "another of the user's files"},
                    {L"setup (3).exe", "setup 1.08"},
                    {L"setup.exe", "the user's own file"}};
    EXPECT_EQ(desktop, ReadTree(setup.desktop)) << Describe(ReadTree(setup.desktop));

    // An empty list makes Run return 0 and set step back to 0.
    std::vector<UpdateFileEntry> none;
    step = 1;
    EXPECT_EQ(0, installation.Run(none, step, installer)) << "an empty file list installs nothing";
    EXPECT_EQ(0, step);
}

namespace {

// When a move fails, another program opens `busy` for a moment, sharing it only for reading,
// as a virus scanner does with a file that just changed: the roll-back meets a file that it
// cannot move back at once.
class BusyFileSystem : public TestSystem {
public:
    // The default holds the file for 500 milliseconds.
    BusyFileSystem(const std::wstring& source, const std::wstring& busy, DWORD hold = 500)
        : TestSystem(source), m_busy(busy), m_hold(hold)
    {
    }
    // Waits for the closing thread before the object goes, because CloseLater reads m_hold and
    // m_file through this pointer.
    ~BusyFileSystem() override
    {
        if (m_closer) {
            WaitForSingleObject(m_closer, INFINITE);
            CloseHandle(m_closer);
        }
    }
    // Only the first failed move opens the file, since m_closer is set then; later failures, such
    // as those of the roll-back, leave the hold alone.
    int Move(const wchar_t* from, const wchar_t* to) override
    {
        int moved = TestSystem::Move(from, to);
        if (!moved && !m_closer) {
            // Sharing only for reading blocks any open that asks for write or delete access, and a
            // rename needs delete access, so moving the file back fails until the handle is
            // closed.
            m_file = CreateFileW(m_busy.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
            EXPECT_NE(INVALID_HANDLE_VALUE, m_file) << "the file to hold is there";
            m_closer = CreateThread(nullptr, 0, CloseLater, this, 0, nullptr);
        }
        return moved;
    }

private:
    // Runs on its own thread so the installation's roll-back goes on meeting the held file for the
    // whole of m_hold milliseconds.
    static DWORD WINAPI CloseLater(void* self)
    {
        BusyFileSystem* system = static_cast<BusyFileSystem*>(self);
        Sleep(system->m_hold);
        CloseHandle(system->m_file);
        return 0;
    }
    std::wstring m_busy;
    DWORD m_hold;
    HANDLE m_file = INVALID_HANDLE_VALUE;
    HANDLE m_closer = nullptr;
};

}  // namespace

// tool.exe is first moved aside over tool_old.exe, which is the file held; the failed move of
// absent.dll starts the roll-back, which must move tool_old.exe back while it is still held.
TEST(Installation, AFileHeldOpenForAMomentStillGoesBack)
{
    // The program moves aside, then a file the folder does not have cannot be moved: the
    // installation rolls back while another program reads the moved program.
    ProgramFolders setup(L"install-busy");
    Tree before = ReadTree(setup.folder);
    BusyFileSystem system(setup.source, setup.folder + L"tool_old.exe");
    UpdateInstallation installation(system, setup.folder.c_str(), setup.desktop.c_str());
    std::vector<UpdateFileEntry> entries = {Entry(L"tool.exe", L"tool.exe"), Entry(L"help.html", L"absent.dll")};
    volatile LONG step = 0;
    WideString installer;
    EXPECT_EQ(0, installation.Run(entries, step, installer));
    EXPECT_EQ(before, ReadTree(setup.folder)) << Describe(ReadTree(setup.folder));
}

// Same plan as above, with the file held for eight seconds instead of half a second.
TEST(Installation, AFileHeldForLongStillGoesBack)
{
    // Longer than any fixed number of tries: the roll-back waits for as long as it takes.
    ProgramFolders setup(L"install-busy-long");
    Tree before = ReadTree(setup.folder);
    BusyFileSystem system(setup.source, setup.folder + L"tool_old.exe", 8000);
    UpdateInstallation installation(system, setup.folder.c_str(), setup.desktop.c_str());
    std::vector<UpdateFileEntry> entries = {Entry(L"tool.exe", L"tool.exe"), Entry(L"help.html", L"absent.dll")};
    volatile LONG step = 0;
    WideString installer;
    EXPECT_EQ(0, installation.Run(entries, step, installer));
    EXPECT_EQ(before, ReadTree(setup.folder)) << Describe(ReadTree(setup.folder));
}

// For each plan and each operation, call counts up from 1 until an installation runs with no
// injected failure, so every call of that operation fails once.
TEST(Installation, AFailureAtAnyStepPutsTheFolderBack)
{
    // Every download, move, folder and extraction of two installations is made to fail in
    // turn; each time the program folder (with an earlier update's _old file) must be
    // byte for byte what it was, with nothing left on the desktop.
    struct Plan {
        const char* what;
        std::vector<UpdateFileEntry> entries;
    } plans[] = {
        {"plain files", {Entry(L"tool.exe", L"tool.exe"), Entry(L"help.html", L"help.html"), Entry(L"setup.exe", nullptr)}},
        {"an archive and a file", {Entry(L"pack.zip", L"tool.exe", L"pack.zip"), Entry(L"help.html", L"help.html")}},
        {"a broken archive", {Entry(L"help.html", L"help.html"), Entry(L"broken.zip", L"tool.exe", L"broken.zip")}},
        {"a file that is not there", {Entry(L"tool.exe", L"tool.exe"), Entry(L"help.html", L"missing.dll")}},
        {"an archive without the named file", {Entry(L"pack.zip", L"other.exe", L"pack.zip")}},
    };
    const TestSystem::Operation operations[] = {TestSystem::DownloadOp, TestSystem::MoveOp, TestSystem::ExtractOp,
                                                TestSystem::CreateFolderOp};
    int failures = 0;
    for (const Plan& plan : plans) {
        for (TestSystem::Operation operation : operations) {
            // The limit of 39 is only a bound on the loop: each plan makes fewer calls of any one
            // operation, and the break below ends the loop first.
            for (int call = 1; call < 40; call++) {
                ProgramFolders setup(L"install-failing");
                Tree before = ReadTree(setup.folder);
                TestSystem system(setup.source);
                system.FailAt(operation, call);
                UpdateInstallation installation(system, setup.folder.c_str(), setup.desktop.c_str());
                // Starts at 1 so that the check below sees Run set it to 0 on failure.
                volatile LONG step = 1;
                WideString installer;
                int result = installation.Run(plan.entries, step, installer);
                // No injection happened: either the plan makes fewer calls of this operation, or a
                // real failure stopped the system first.
                if (!system.Failed()) {
                    // Past the last call of this operation: the plan's own outcome.
                    bool sound = std::string(plan.what) != "a broken archive" &&
                                 std::string(plan.what) != "a file that is not there" &&
                                 std::string(plan.what) != "an archive without the named file";
                    EXPECT_EQ(sound ? 1 : 0, result) << plan.what;
                    if (!sound) {
                        EXPECT_EQ(before, ReadTree(setup.folder)) << plan.what;
                    }
                    break;
                }
                failures++;
                EXPECT_EQ(0, result) << plan.what << ", operation " << operation << " call " << call;
                EXPECT_EQ(0, step);
                EXPECT_EQ(before, ReadTree(setup.folder))
                    << plan.what << ", operation " << operation << " call " << call << ": "
                    << Describe(ReadTree(setup.folder));
                // A setup program already downloaded to the desktop must be removed again when a
                // later step fails.
                EXPECT_TRUE(ReadTree(setup.desktop).empty()) << plan.what;
            }
        }
    }
    // Without this count, plans that never reached the injection point could pass without testing
    // any roll-back.
    EXPECT_GT(failures, 20) << "the failures reached every pass";
}

namespace {

// Refuses the files whose names hold a given text; each question must come while every
// file of the program's folder is still as it was.
class TestTrust : public UpdateTrust {
public:
    // The snapshot is taken before Run starts, so every later comparison is against the untouched
    // folder.
    TestTrust(const std::wstring& folder, const wchar_t* refused) : m_folder(folder), m_refused(refused)
    {
        m_before = ReadTree(folder);
    }
    // Records the asked file's name, then checks two rules: the file was held so nobody could
    // write it, and every file the folder had at the start is still there with the same bytes. New
    // files beside them are not counted as changes, since only the snapshot's entries are checked.
    bool Accepts(const wchar_t* path, HANDLE file) override
    {
        std::wstring name = path;
        // A path without a backslash gives npos, and npos plus 1 wraps to 0, so the whole path is
        // kept.
        asked.push_back(name.substr(name.find_last_of(L'\\') + 1));
        // The file is asked about while held: nobody may change it until it is used.
        if (!file || file == INVALID_HANDLE_VALUE) heldWhileAsked = false;
        // Opening for writing while sharing everything succeeds only when no handle denies write
        // sharing, so success shows the file was not held.
        HANDLE writer = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
        if (writer != INVALID_HANDLE_VALUE) {
            heldWhileAsked = false;
            CloseHandle(writer);
        }
        // Downloads and unpacked archives wait beside the files; those are all still there.
        Tree now = ReadTree(m_folder);
        for (const auto& entry : m_before) {
            auto found = now.find(entry.first);
            if (found == now.end() || found->second != entry.second) folderChanged = true;
        }
        // Matches anywhere in the full path, not only the file name; a null text refuses nothing.
        return !m_refused || name.find(m_refused) == std::wstring::npos;
    }
    std::vector<std::wstring> asked;
    bool folderChanged = false;
    bool heldWhileAsked = true;

private:
    std::wstring m_folder;
    const wchar_t* m_refused;
    Tree m_before;
};

// Files as a signed update brings them: programs by their content (whatever their names),
// data and scripts; and an archive of them, one with a hidden file, one with a file named
// like a port.
void ServeCodeAndData(const ProgramFolders& folders)
{
    const std::wstring& source = folders.source;
    harness::WriteFileBytes(folders.folder + L"readme.txt", "read me 1.07");
    harness::WriteFileBytes(folders.folder + L"tool.pif", "tool 1.07");
    // A DOS header pointing at a PE header whose file header says "executable image".
    std::string program(0x40 + 24, '\0');
    program[0] = 'M';
    program[1] = 'Z';
    program[0x3C] = 0x40;
    program.replace(0x40, 2, "PE");
    program[0x40 + 22] = IMAGE_FILE_EXECUTABLE_IMAGE;
    program += "tool 1.08";
    // The same program bytes under three names, so any check on them must go by content rather
    // than by extension.
    for (const wchar_t* name : {L"tool.exe", L"tool.pif", L"setup.exe"}) harness::WriteFileBytes(source + name, program);
    harness::WriteFileBytes(source + L"readme.txt", "read me 1.08");
    harness::WriteFileBytes(source + L"help.html", "help 1.08");
    harness::WriteFileBytes(source + L"start.vbs", "WScript.Echo 1");
    harness::WriteFileBytes(source + L"setup.vbs", "WScript.Echo 1");
    // Each archive holds tool.exe and docs/readme.txt, plus extra entries whose external
    // attributes are MS-DOS attribute bits, since create_system is 0: 0x20 is archive, 0x22 adds
    // hidden and 0x24 adds system.
    harness::WriteFileBytes(source + L"pack.py",
                            "import zipfile\n"
                            "def pack(name, extra):\n"
                            "    z = zipfile.ZipFile(name, 'w')\n"
                            "    z.write('tool.exe', 'tool.exe')\n"
                            "    z.writestr('docs/readme.txt', 'read me')\n"
                            "    for entry, attributes in extra:\n"
                            "        info = zipfile.ZipInfo(entry)\n"
                            "        info.create_system = 0\n"
                            "        info.external_attr = attributes\n"
                            "        z.writestr(info, 'x')\n"
                            "    z.close()\n"
                            "pack('signed.zip', [])\n"
                            "pack('script.zip', [('start.vbs', 0x20)])\n"
                            "pack('hidden.zip', [('notes.txt', 0x22)])\n"
                            "pack('system.zip', [('docs/notes.txt', 0x24)])\n"
                            "pack('port.zip', [('COM\\u00b9.txt', 0x20)])\n");
    std::string unix = harness::UnixPath(source);
    // The script runs inside the served folder, so every archive it writes lands beside the other
    // served files.
    EXPECT_EQ(0, harness::RunUnix(L"cd '" + std::wstring(unix.begin(), unix.end()) + L"' && python3 pack.py"));
}

}  // namespace

TEST(Installation, EveryProgramIsCheckedBeforeTheFolderChanges)
{
    struct Case {
        const char* what;
        std::vector<UpdateFileEntry> entries;
        // A download is asked about under its waiting name, such as tool_new.exe, while an
        // archive's file is asked about under its own name; scripts and pages are refused without
        // a question.
        const wchar_t* refused;  // part of the path the trust refuses
        std::vector<std::wstring> asked;
        Refusal reason;
        const wchar_t* reported;  // Refused()
    } cases[] = {
        {"a program and a text", {Entry(L"tool.exe", L"tool.exe"), Entry(L"readme.txt", L"readme.txt")}, nullptr,
         {L"tool_new.exe"}, Refusal::None, L""},
        {"a refused program", {Entry(L"readme.txt", L"readme.txt"), Entry(L"tool.exe", L"tool.exe")}, L"tool",
         {L"tool_new.exe"}, Refusal::NotSigned, L"tool.exe"},
        {"a program under a name the shell runs otherwise", {Entry(L"tool.pif", L"tool.pif")}, L"tool",
         {L"tool_new.pif"}, Refusal::NotSigned, L"tool.pif"},
        {"the publisher's program under a name the shell runs otherwise", {Entry(L"tool.pif", L"tool.pif")}, nullptr,
         {L"tool_new.pif"}, Refusal::NotAllowed, L"tool.pif"},
        {"an archive's program", {Entry(L"signed.zip", L"tool.exe", L"pack.zip")}, nullptr, {L"tool.exe"},
         Refusal::None, L""},
        {"an archive's refused program", {Entry(L"readme.txt", L"readme.txt"), Entry(L"signed.zip", L"tool.exe", L"pack.zip")},
         L"tool", {L"tool.exe"}, Refusal::NotSigned, L"tool.exe"},
        {"a page", {Entry(L"tool.exe", L"tool.exe"), Entry(L"help.html", L"help.html")}, nullptr, {L"tool_new.exe"},
         Refusal::NotAllowed, L"help.html"},
        {"a script", {Entry(L"start.vbs", L"start.vbs")}, nullptr, {}, Refusal::NotAllowed, L"start.vbs"},
        {"a script in an archive", {Entry(L"script.zip", L"tool.exe", L"pack.zip")}, nullptr, {},
         Refusal::NotAllowed, L"start.vbs"},
        {"a setup program", {Entry(L"setup.exe", nullptr)}, L"setup", {L"setup.exe"}, Refusal::NotSigned, L"setup.exe"},
        {"a setup that is no program", {Entry(L"setup.vbs", nullptr)}, nullptr, {}, Refusal::NotAProgram, L"setup.vbs"},
        {"a setup named by the zip value", {Entry(L"start.vbs", nullptr, L"OrvaneSetup.exe")}, nullptr, {},
         Refusal::NotAProgram, L"OrvaneSetup.exe"},
    };
    // Each case gets fresh folders and a fresh trust, so the asked list holds only this run's
    // questions.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramFolders setup(L"install-trust");
        ServeCodeAndData(setup);
        Tree before = ReadTree(setup.folder);
        TestSystem system(setup.source);
        TestTrust trust(setup.folder, c.refused);
        UpdateInstallation installation(system, setup.folder.c_str(), setup.desktop.c_str(), &trust);
        volatile LONG step = 0;
        WideString installer;
        int result = installation.Run(c.entries, step, installer);
        // Compared in order: a file listed earlier in the entries must not be asked about after
        // one listed later.
        EXPECT_EQ(c.asked, trust.asked);
        EXPECT_FALSE(trust.folderChanged) << "asked only while the folder was untouched";
        EXPECT_TRUE(trust.heldWhileAsked) << "nobody could write the file while it was judged";
        EXPECT_EQ((int)c.reason, (int)installation.RefusalReason());
        EXPECT_EQ(std::wstring(c.reported), installation.Refused());
        // On success the moved program must stay locked against writing until ReleaseHeld lets it
        // go.
        if (c.reason == Refusal::None) {
            EXPECT_EQ(1, result);
            // The program put in place stays held, at its new name, until it was started.
            auto writable = [&] {
                HANDLE writer = CreateFileW((setup.folder + L"tool.exe").c_str(), GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, 0, nullptr);
                if (writer == INVALID_HANDLE_VALUE) return false;
                CloseHandle(writer);
                return true;
            };
            EXPECT_FALSE(writable()) << "held after the move";
            installation.ReleaseHeld();
            EXPECT_TRUE(writable()) << "let go";
            continue;
        }
        // A refusal must leave the folder exactly as it was, nothing on the desktop, and an empty
        // list of installed files.
        EXPECT_EQ(0, result);
        EXPECT_EQ(before, ReadTree(setup.folder)) << Describe(ReadTree(setup.folder));
        EXPECT_TRUE(ReadTree(setup.desktop).empty());
        EXPECT_TRUE(installation.Installed().empty());
    }
}

// No trust is given, so these refusals come from the entries' attributes and names alone.
TEST(Installation, AnArchiveBringsNoHiddenSystemOrDeviceFilesWhateverTheBuild)
{
    struct Case {
        const char* what;
        const wchar_t* archive;
        Refusal reason;
        const wchar_t* reported;
    } cases[] = {
        {"a hidden file", L"hidden.zip", Refusal::UnsafeEntry, L"notes.txt"},
        {"a system file in a folder", L"system.zip", Refusal::UnsafeEntry, L"docs\\notes.txt"},
        // The zip engine leaves such a name out, and the archive is not whole then.
        {"a name that is a port", L"port.zip", Refusal::None, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramFolders setup(L"install-unsafe");
        ServeCodeAndData(setup);
        Tree before = ReadTree(setup.folder);
        TestSystem system(setup.source);
        UpdateInstallation installation(system, setup.folder.c_str(), setup.desktop.c_str());
        volatile LONG step = 0;
        WideString installer;
        EXPECT_EQ(0, installation.Run({Entry(c.archive, L"tool.exe", L"pack.zip")}, step, installer));
        EXPECT_EQ((int)c.reason, (int)installation.RefusalReason());
        EXPECT_EQ(std::wstring(c.reported), installation.Refused());
        EXPECT_EQ(before, ReadTree(setup.folder)) << Describe(ReadTree(setup.folder));
    }
}

// Installed lists each placed file by its path relative to the program folder, archive contents
// included and _old copies left out; it is sorted here so the check does not rest on its order.
TEST(Installation, WhatWasPutInPlaceIsWhatTheRestartMayStart)
{
    ProgramFolders setup(L"install-listed");
    TestSystem system(setup.source);
    UpdateInstallation installation(system, setup.folder.c_str(), setup.desktop.c_str());
    volatile LONG step = 0;
    WideString installer;
    ASSERT_EQ(1, installation.Run({Entry(L"help.html", L"help.html"), Entry(L"pack.zip", L"tool.exe", L"pack.zip")},
                                  step, installer));
    std::vector<std::wstring> installed = installation.Installed();
    std::sort(installed.begin(), installed.end());
    EXPECT_EQ((std::vector<std::wstring>{L"data\\table.bin", L"fonts\\face.ttf", L"help.html", L"tool.exe"}),
              installed);
}
