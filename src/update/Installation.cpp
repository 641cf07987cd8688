#include "update/Installation.h"

#include <limits.h>

#include <algorithm>

#include "archive/ExtractArchive.h"
#include "common/ModuleVersion.h"
#include "common/Timing.h"
#include "net/HttpClient.h"
#include "update/UpdateLimits.h"

namespace {

// A path in the ANSI code page, refused when a character has no exact form there.
bool ToAnsi(const wchar_t* path, std::string& ansi)
{
    BOOL lossy = FALSE;
    int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path, -1, nullptr, 0, nullptr, &lossy);
    if (size <= 0 || lossy) return false;
    ansi.assign((size_t)size, '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path, -1, &ansi[0], size, nullptr, &lossy);
    ansi.resize((size_t)size - 1);
    return !lossy;
}

// Every file and folder below `root + relative`, as paths relative to `root`, looking at
// no more than `budget` entries. Links to elsewhere (reparse points) are not entered: only
// the tree itself is walked.
void ListBelow(const std::wstring& root, const std::wstring& relative, std::vector<std::wstring>& files,
               std::vector<std::wstring>& folders, int& budget)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((root + relative + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    std::vector<std::wstring> below;
    do {
        if (--budget < 0) break;
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            folders.push_back(relative + name);
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) below.push_back(relative + name + L"\\");
        } else {
            files.push_back(relative + name);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    for (const std::wstring& folder : below)
        if (budget > 0) ListBelow(root, folder, files, folders, budget);
}

// A file another program has open (a virus scanner looking at a new program, an indexer, a
// backup) lets go of it in time: what fails so is tried again for as long as it takes.
bool IsHeldError(DWORD error)
{
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
}

enum class UndoResult { Done, PassedOver, Stopped };

// Does `action` until it works. A held file is waited for with growing pauses until `stop`
// says to end (and a last two seconds after that); any other failure is tried a few times
// and then passed over, as a step that cannot be put back by waiting.
template <class Action, class Stop>
UndoResult Persist(Action action, Stop stop)
{
    const DWORD FirstPause = 50, LongestPause = 1000, LastWhile = 2000;
    const int OtherFailures = 20;
    DWORD pause = FirstPause;
    int others = 0;
    ULONGLONG stopping = 0;
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        if (action()) return UndoResult::Done;
        if (!IsHeldError(GetLastError()) && ++others >= OtherFailures) return UndoResult::PassedOver;
        if (stop()) {
            ULONGLONG now = TickCount64();
            if (!stopping) stopping = now;
            if (now - stopping >= LastWhile) return UndoResult::Stopped;
        }
        Sleep(pause);
        pause = pause * 2 > LongestPause ? LongestPause : pause * 2;
    }
}

void RemoveTreeWith(InstallSystem& system, const std::wstring& folder)
{
    std::vector<std::wstring> files, folders;
    system.List(folder.c_str(), files, folders);
    for (const std::wstring& file : files) system.Delete((folder + file).c_str());
    std::reverse(folders.begin(), folders.end());
    for (const std::wstring& below : folders) system.RemoveFolder((folder + below).c_str());
    system.RemoveFolder(folder.substr(0, folder.size() - 1).c_str());
}

// Whether a failed call left things as they should be anyway; keeps the call's error.
template <class Check>
bool AlreadySo(Check check)
{
    DWORD error = GetLastError();
    bool so = check();
    SetLastError(error);
    return so;
}

// Carries out one action of a roll-back or of the end of an installation (absolute paths).
template <class Stop>
UndoResult Carry(InstallSystem& system, UndoAction action, const std::wstring& path, const std::wstring& to, Stop stop)
{
    const wchar_t* at = path.c_str();
    switch (action) {
    case UndoAction::Nothing:
        return UndoResult::Done;
    case UndoAction::MoveBack:
        return Persist(
            [&] {
                return system.Move(to.c_str(), at) != 0 ||
                       AlreadySo([&] { return system.Exists(at) && !system.Exists(to.c_str()); });
            },
            stop);
    case UndoAction::Delete:
        return Persist([&] { return system.Delete(at) != 0 || AlreadySo([&] { return !system.Exists(at); }); }, stop);
    case UndoAction::RemoveFolder:
        return Persist([&] { return system.RemoveFolder(at) != 0 || AlreadySo([&] { return !system.Exists(at); }); },
                       stop);
    case UndoAction::RemoveTree:
        return Persist(
            [&] {
                RemoveTreeWith(system, path + L"\\");
                return !system.Exists(at);
            },
            stop);
    }
    return UndoResult::Done;
}

}  // namespace

int RemoveSetAsideFiles(const wchar_t* programFolder)
{
    // A program folder holds a few dozen files: this many entries is a folder that is not one.
    const int SetAsideScanLimit = 4096;
    if (!programFolder || !programFolder[0]) return 0;
    std::wstring folder = programFolder;
    if (folder.back() != L'\\') folder += L'\\';
    std::vector<std::wstring> files, folders;
    int budget = SetAsideScanLimit, removed = 0;
    ListBelow(folder, L"", files, folders, budget);
    for (const std::wstring& file : files) {
        size_t slash = file.rfind(L'\\');
        if (!IsSetAsideName(file.c_str() + (slash == std::wstring::npos ? 0 : slash + 1))) continue;
        std::wstring path = folder + file;
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (DeleteFileW(path.c_str())) removed++;
    }
    return removed;
}

int SystemInstallSystem::Download(const wchar_t* address, const wchar_t* target, ULONGLONG limit)
{
    return m_http.DownloadFile(address, L"AutoUpdate", target, 0, ApproveAll, nullptr, L"Accept: */*\r\n\r\n", -1,
                               nullptr, (DWORD)-1, 0, nullptr, limit);
}

bool SystemInstallSystem::Exists(const wchar_t* path)
{
    return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

bool SystemInstallSystem::IsFolder(const wchar_t* path)
{
    DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

int SystemInstallSystem::Move(const wchar_t* from, const wchar_t* to)
{
    return MoveFileW(from, to) ? 1 : 0;
}

int SystemInstallSystem::Delete(const wchar_t* path)
{
    SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
    return DeleteFileW(path) ? 1 : 0;
}

int SystemInstallSystem::Extract(const wchar_t* archive, const wchar_t* folder)
{
    std::string ansiArchive, ansiFolder;
    if (!ToAnsi(archive, ansiArchive) || !ToAnsi(folder, ansiFolder)) return 0;
    return ExtractArchive(ansiArchive.c_str(), ansiFolder.c_str(), m_stop);
}

int SystemInstallSystem::CreateFolder(const wchar_t* path)
{
    return CreateDirectoryW(path, nullptr) ? 1 : 0;
}

int SystemInstallSystem::RemoveFolder(const wchar_t* path)
{
    SetFileAttributesW(path, FILE_ATTRIBUTE_DIRECTORY);
    return RemoveDirectoryW(path) ? 1 : 0;
}

int SystemInstallSystem::List(const wchar_t* folder, std::vector<std::wstring>& files,
                              std::vector<std::wstring>& folders)
{
    files.clear();
    folders.clear();
    int budget = INT_MAX;
    ListBelow(folder, L"", files, folders, budget);
    return 1;
}

void InstalledPath(const wchar_t* folder, const wchar_t* name, WideString& path)
{
    path.Format(L"%s%s", folder, name);
}

void NewPath(const wchar_t* folder, const wchar_t* name, WideString& path)
{
    WideString installed;
    InstalledPath(folder, name, installed);
    AddNameSuffix(installed, L"_new", path);
}

void OldPath(const wchar_t* folder, const wchar_t* name, WideString& path)
{
    WideString installed;
    InstalledPath(folder, name, installed);
    AddNameSuffix(installed, L"_old", path);
}

int InstallSystem::MoveHeld(HeldFile& file, const wchar_t* from, const wchar_t* to)
{
    int renamed = file.Rename(to);
    if (renamed >= 0) return renamed;
    // A system without renaming through a handle: the hold ends a moment before the move.
    file.Close();
    return Move(from, to);
}

bool SignerTrust::Accepts(const wchar_t* path, HANDLE file)
{
    SignerIdentity signer;
    return ReadFileSigner(path, signer, nullptr, file) && signer.Same(m_signer);
}

UpdateInstallation::UpdateInstallation(InstallSystem& system, const wchar_t* programFolder,
                                       const wchar_t* desktopFolder, UpdateTrust* trust, InstallGuard* guard)
    : m_system(system), m_trust(trust), m_guard(guard), m_folder(programFolder ? programFolder : L""),
      m_desktop(desktopFolder ? desktopFolder : L"")
{
    if (!m_folder.empty() && m_folder.back() != L'\\') m_folder += L'\\';
    if (!m_desktop.empty() && m_desktop.back() != L'\\') m_desktop += L'\\';
}

bool UpdateInstallation::EntriesAreSafe(const std::vector<UpdateFileEntry>& entries)
{
    for (const UpdateFileEntry& entry : entries) {
        if (entry.hasName) {
            if (!IsSafeFileName(entry.name, false)) return false;
            if (entry.hasZip && !IsSafeFileName(entry.zip, false)) return false;
        } else {
            WideString name;
            if (entry.hasZip)
                name = entry.zip;
            else
                SetupProgramName(entry.address, name);
            if (!IsSafeFileName(name, true)) return false;
        }
    }
    return true;
}

int UpdateInstallation::Run(const std::vector<UpdateFileEntry>& entries, volatile LONG& stepResult,
                            WideString& installerPath)
{
    InterlockedExchange(&stepResult, 0);
    if (entries.empty() || !EntriesAreSafe(entries)) return 0;
    m_records.clear();
    m_setAside.clear();
    m_staging.clear();
    m_targets.assign(entries.size(), std::wstring());
    m_staged.assign(entries.size(), Staged());
    m_installed.clear();
    m_refused.clear();
    m_reason = Refusal::None;
    m_held.clear();
    // Before anything in the folder changes, the journal: each change is written to it
    // before it is made. One left by an installation that did not end is for the next
    // start to carry out; until then nothing is installed.
    m_journalSteps = 0;
    if (!m_journal.Begin(m_folder)) return 0;
    // Everything is downloaded, unpacked and checked before the first file of the
    // program's folder moves.
    if (Download(entries, stepResult, installerPath) && Unpack(entries, stepResult) && Check(entries) &&
        MoveAside(entries, stepResult) && PutInPlace(entries, stepResult)) {
        Commit();
        return 1;
    }
    InterlockedExchange(&stepResult, 0);
    RollBack();
    m_installed.clear();
    return 0;
}

bool UpdateInstallation::Download(const std::vector<UpdateFileEntry>& entries, volatile LONG& stepResult,
                                  WideString& installerPath)
{
    for (size_t index = 0; index < entries.size(); index++) {
        const UpdateFileEntry& entry = entries[index];
        InterlockedExchange(&stepResult, 0);
        WideString target;
        if (entry.hasName) {
            NewPath(m_folder.c_str(), entry.hasZip ? entry.zip : entry.name, target);
        } else {
            WideString name;
            if (entry.hasZip)
                name = entry.zip;
            else
                SetupProgramName(entry.address, name);
            // A file of the user's own with that name stays: the download takes a free one.
            target.Format(L"%s%s", m_desktop.c_str(), name.Text());
            for (unsigned n = 2; m_system.Exists(target) && n < 1000; n++) {
                WideString suffix, free;
                suffix.Format(L" (%u)", n);
                AddNameSuffix(name, suffix, free);
                target.Format(L"%s%s", m_desktop.c_str(), free.Text());
            }
            installerPath = target;
        }
        if (!SetAside(target.Text())) return false;
        // A failed download leaves no file behind; what it wrote is ours to remove later.
        if (!Plan(JournalStepKind::Create, target.Text())) return false;
        m_targets[index] = target.Text();
        if (m_guard) m_guard->BeginWait();
        int downloaded = m_system.Download(entry.address, target, DownloadLimitOf(entry.hasSize, entry.size));
        if (m_guard) m_guard->EndWait();
        if (!downloaded) return false;
        InterlockedExchange(&stepResult, 1);
    }
    return true;
}

bool UpdateInstallation::Unpack(const std::vector<UpdateFileEntry>& entries, volatile LONG& stepResult)
{
    // An archive is unpacked beside the program first: only a whole, sound archive that
    // holds the file its entry names reaches the program's files.
    for (size_t index = 0; index < entries.size(); index++) {
        const UpdateFileEntry& entry = entries[index];
        if (!entry.hasName || !entry.hasZip) continue;
        InterlockedExchange(&stepResult, 0);
        Staged& staged = m_staged[index];
        staged.folder = FreeName(m_folder + L"~update") + L"\\";
        if (!Plan(JournalStepKind::Staging, staged.folder.substr(0, staged.folder.size() - 1))) return false;
        if (!m_system.CreateFolder(staged.folder.substr(0, staged.folder.size() - 1).c_str())) return false;
        m_staging.push_back(staged.folder);
        bool unpacked = m_system.Extract(m_targets[index].c_str(), staged.folder.c_str()) != 0;
        m_system.Delete(m_targets[index].c_str());
        if (!unpacked || !m_system.List(staged.folder.c_str(), staged.files, staged.folders)) return false;
        if (FindName(staged.files, entry.name) < 0) return false;
        InterlockedExchange(&stepResult, 1);
    }
    return true;
}

void UpdateInstallation::Expect(const wchar_t* offered, const wchar_t* programName, const wchar_t* execute)
{
    m_expecting = true;
    m_offeredText = offered ? offered : L"";
    m_programName = programName ? programName : L"";
    m_execute = execute ? execute : L"";
}

bool UpdateInstallation::Check(const std::vector<UpdateFileEntry>& entries)
{
    // Whatever the build: an archive brings plain files into the folder, under names that
    // are files.
    for (size_t index = 0; index < entries.size(); index++)
        if (entries[index].hasName && entries[index].hasZip && !CheckArchiveEntries(m_staged[index])) return false;
    if (!m_trust) return true;

    // Every file that will be in the folder, by the name it will have there: the program
    // started after the installation is chosen among them.
    std::vector<std::wstring> names;
    bool hasSetup = false;
    for (size_t index = 0; index < entries.size(); index++) {
        const UpdateFileEntry& entry = entries[index];
        if (!entry.hasName)
            hasSetup = true;
        else if (!entry.hasZip)
            names.push_back(entry.name.Text());
        else
            names.insert(names.end(), m_staged[index].files.begin(), m_staged[index].files.end());
    }
    // Without a setup program, the program named by execute is started, else the program
    // itself: either must be a program.
    WideString started;
    if (!hasSetup) {
        ChooseRestartProgram(m_execute.c_str(), names, started);
        if (started.IsEmpty() && m_expecting) ChooseRestartProgram(m_programName.c_str(), names, started);
    }
    auto isStarted = [&](const std::wstring& name) { return !started.IsEmpty() && FindName({name}, started) == 0; };

    for (size_t index = 0; index < entries.size(); index++) {
        const UpdateFileEntry& entry = entries[index];
        if (!entry.hasName) {
            // A setup program, whether named by its address or by the zip value, is started.
            const std::wstring& path = m_targets[index];
            size_t slash = path.rfind(L'\\');
            if (!Judge(path, slash == std::wstring::npos ? path : path.substr(slash + 1), true)) return false;
        } else if (!entry.hasZip) {
            if (!Judge(m_targets[index], entry.name.Text(), isStarted(entry.name.Text()))) return false;
        } else {
            for (const std::wstring& file : m_staged[index].files)
                if (!Judge(m_staged[index].folder + file, file, isStarted(file))) return false;
        }
    }
    if (m_expecting && !hasSetup && FindName(names, m_programName.c_str()) < 0) return Refuse(Refusal::NoProgram, L"");
    return true;
}

bool UpdateInstallation::CheckArchiveEntries(const Staged& staged)
{
    for (const std::vector<std::wstring>* list : {&staged.folders, &staged.files}) {
        for (const std::wstring& name : *list) {
            DWORD attributes = m_system.Attributes((staged.folder + name).c_str());
            if (!IsSafeFileName(name.c_str(), false) || attributes == INVALID_FILE_ATTRIBUTES ||
                (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)))
                return Refuse(Refusal::UnsafeEntry, name);
        }
    }
    return true;
}

bool UpdateInstallation::Judge(const std::wstring& path, const std::wstring& shownName, bool started)
{
    HeldFile held;
    if (!m_system.Hold(path.c_str(), held)) return Refuse(started ? Refusal::NotAProgram : Refusal::NotSigned, shownName);
    BYTE head[64] = {0}, peHeader[24] = {0};
    DWORD headSize = held.ReadAt(0, head, sizeof(head));
    DWORD at = PeHeaderOffset(head, headSize);
    DWORD peHeaderSize = at ? held.ReadAt(at, peHeader, sizeof(peHeader)) : 0;
    FileContent content = ClassifyContent(head, headSize, peHeader, peHeaderSize);
    if (content.image || content.compound) {
        // Code, whatever its name: only the publisher's, only in the version offered.
        if (!m_trust->Accepts(path.c_str(), held.Handle())) return Refuse(Refusal::NotSigned, shownName);
        if (started && !content.program) return Refuse(Refusal::NotAProgram, shownName);
        if (!IsCodeFileName(shownName.c_str(), content, started))
            return Refuse(started ? Refusal::NotAProgram : Refusal::NotAllowed, shownName);
        if (content.image && m_expecting && !HasOfferedVersion(path)) return Refuse(Refusal::WrongVersion, shownName);
        m_held.emplace_back(path, std::move(held));
        return true;
    }
    if (started) return Refuse(Refusal::NotAProgram, shownName);
    if (!IsDataFileName(shownName.c_str())) return Refuse(Refusal::NotAllowed, shownName);
    return true;
}

bool UpdateInstallation::HasOfferedVersion(const std::wstring& path)
{
    // The text as the answer gives it, to the letter: a pre-release or a debug build that
    // only begins like it ("1.08-rc1", "1.8.9.9") is another build.
    ModuleVersion version;
    WideString text;
    return version.LoadFile(path.c_str()) && version.GetString(L"FileVersion", text) &&
           text.Equals(m_offeredText.c_str());
}

bool UpdateInstallation::Refuse(Refusal reason, const std::wstring& shownName)
{
    m_reason = reason;
    m_refused = shownName;
    return false;
}

bool UpdateInstallation::MoveAside(const std::vector<UpdateFileEntry>& entries, volatile LONG& stepResult)
{
    for (const UpdateFileEntry& entry : entries) {
        InterlockedExchange(&stepResult, 0);
        if (entry.hasName) {
            WideString installed, old;
            InstalledPath(m_folder.c_str(), entry.name, installed);
            OldPath(m_folder.c_str(), entry.name, old);
            // The former update's "_old" file goes; it comes back should this one fail.
            if (!SetAside(old.Text())) return false;
            if (!Move(installed.Text(), old.Text())) return false;
        }
        InterlockedExchange(&stepResult, 1);
    }
    return true;
}

bool UpdateInstallation::PutInPlace(const std::vector<UpdateFileEntry>& entries, volatile LONG& stepResult)
{
    for (size_t index = 0; index < entries.size(); index++) {
        const UpdateFileEntry& entry = entries[index];
        InterlockedExchange(&stepResult, 0);
        if (entry.hasName) {
            if (entry.hasZip) {
                if (!PlaceStaged(m_staged[index])) return false;
            } else {
                WideString installed;
                InstalledPath(m_folder.c_str(), entry.name, installed);
                if (!SetAside(installed.Text())) return false;
                if (!Move(m_targets[index], installed.Text())) return false;
                m_installed.push_back(entry.name.Text());
            }
        }
        InterlockedExchange(&stepResult, 1);
    }
    return true;
}

bool UpdateInstallation::PlaceStaged(const Staged& staged)
{
    // Every file the archive replaces is set aside, so that it can be put back.
    for (const std::wstring& folder : staged.folders)
        if (!MakeFolders(m_folder, folder)) return false;
    for (const std::wstring& file : staged.files) {
        std::wstring target = m_folder + file;
        size_t slash = file.rfind(L'\\');
        if (slash != std::wstring::npos && !MakeFolders(m_folder, file.substr(0, slash))) return false;
        if (!SetAside(target)) return false;
        if (!Move(staged.folder + file, target)) return false;
        m_installed.push_back(file);
    }
    return true;
}

bool UpdateInstallation::SetAside(const std::wstring& path)
{
    if (!m_system.Exists(path.c_str())) return true;
    if (m_system.IsFolder(path.c_str())) return false;
    std::wstring aside = FreeName(path + L".~aside");
    if (!Move(path, aside)) return false;
    m_setAside.push_back(aside);
    return true;
}

bool UpdateInstallation::Move(const std::wstring& from, const std::wstring& to)
{
    // Its target never exists before: a move that was written but not made needs no undoing.
    if (!Plan(JournalStepKind::Move, from, to)) return false;
    bool moved = false, held = false;
    for (auto& file : m_held) {
        if (file.first != from) continue;
        held = true;
        moved = m_system.MoveHeld(file.second, from.c_str(), to.c_str()) != 0;
        if (moved) file.first = to;
        break;
    }
    if (!held) moved = m_system.Move(from.c_str(), to.c_str()) != 0;
    return moved;
}

bool UpdateInstallation::MakeFolders(const std::wstring& folder, const std::wstring& relative)
{
    size_t start = 0;
    while (start <= relative.size()) {
        size_t end = relative.find(L'\\', start);
        if (end == std::wstring::npos) end = relative.size();
        std::wstring path = folder + relative.substr(0, end);
        if (!m_system.IsFolder(path.c_str())) {
            if (m_system.Exists(path.c_str())) return false;
            if (!Plan(JournalStepKind::MakeFolder, path) || !m_system.CreateFolder(path.c_str())) return false;
        }
        start = end + 1;
    }
    return true;
}

void UpdateInstallation::RemoveTree(const std::wstring& folder)
{
    RemoveTreeWith(m_system, folder);
}

bool UpdateInstallation::Plan(JournalStepKind kind, const std::wstring& path, const std::wstring& to)
{
    Record record = {kind, path, to, -1};
    // What lies outside the program's folder (a setup program on the desktop) is put back
    // by this run only; the journal names only what is in the folder.
    bool inFolder = path.size() > m_folder.size() && _wcsnicmp(path.c_str(), m_folder.c_str(), m_folder.size()) == 0;
    if (inFolder) {
        JournalStep step;
        step.kind = kind;
        step.path = path.substr(m_folder.size());
        if (!to.empty()) step.to = to.substr(m_folder.size());
        if (!m_journal.Append(JournalStepLine(step))) return false;
        record.journalIndex = m_journalSteps++;
    }
    m_records.push_back(record);
    return true;
}

std::wstring UpdateInstallation::FreeName(const std::wstring& base)
{
    for (unsigned n = 1;; n++) {
        std::wstring name = base + std::to_wstring(n);
        if (!m_system.Exists(name.c_str())) return name;
    }
}

void UpdateInstallation::Commit()
{
    // From the finished mark on, the next start would remove what was set aside rather
    // than put anything back. Without the mark (a full disk) what was set aside stays,
    // for the journal should it stay too, else for the clean-up at the next start.
    if (m_journal.Append(JournalFinishedLine())) {
        for (const std::wstring& aside : m_setAside) m_system.Delete(aside.c_str());
        for (const std::wstring& staging : m_staging) RemoveTree(staging);
    }
    m_journal.Remove();
    m_records.clear();
    m_setAside.clear();
    m_staging.clear();
}

bool UpdateInstallation::RollBack()
{
    m_held.clear();  // what was held must be free to move back
    auto stop = [this] { return m_guard && m_guard->MustStop(); };
    bool whole = true;
    for (auto record = m_records.rbegin(); record != m_records.rend(); ++record) {
        JournalStep step;
        step.kind = record->kind;
        bool pathExists = m_system.Exists(record->path.c_str());
        bool toExists = !record->to.empty() && m_system.Exists(record->to.c_str());
        UndoAction action = DecideUndo(step, pathExists, toExists);
        if (action == UndoAction::Nothing) continue;
        UndoResult result = Carry(m_system, action, record->path, record->to, stop);
        if (result == UndoResult::Stopped) {
            whole = false;
            break;
        }
        if (result == UndoResult::PassedOver) {
            // Not put back: the journal keeps the step for the next start.
            whole = false;
            continue;
        }
        // Put back: a later start must not undo it again (the file now there is the user's).
        // A mark says that every step from it on is back: not past one that is not.
        if (whole && record->journalIndex >= 0) m_journal.Append(JournalUndoneLine((size_t)record->journalIndex));
    }
    if (whole) {
        for (const std::wstring& staging : m_staging) RemoveTree(staging);
        // Every step is back: so marked before the journal goes, in case it cannot go.
        if (m_journalSteps > 0) m_journal.Append(JournalUndoneLine(0));
        m_journal.Remove();
    } else {
        m_journal.Close();  // the rest is the next start's
    }
    m_records.clear();
    m_setAside.clear();
    m_staging.clear();
    return whole;
}

namespace {

// Whether any part of `relative` below `folder` (which ends in a backslash) is a link.
bool CrossesLink(InstallSystem& system, const std::wstring& folder, const std::wstring& relative)
{
    for (size_t end = 0; end < relative.size(); end++) {
        end = relative.find(L'\\', end);
        if (end == std::wstring::npos) end = relative.size();
        DWORD attributes = system.Attributes((folder + relative.substr(0, end)).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
    }
    return false;
}

}  // namespace

Recovery UpdateInstallation::Recover(InstallSystem& system, const wchar_t* programFolder, DWORD patience,
                                     const wchar_t* self, std::wstring* handOver)
{
    std::wstring folder = programFolder ? programFolder : L"";
    if (folder.empty()) return Recovery::Nothing;
    if (folder.back() != L'\\') folder += L'\\';
    if (!system.Exists(UpdateJournal::PathIn(folder).c_str())) return Recovery::Nothing;
    UpdateJournal journal;
    std::string bytes;
    JournalContent content;
    JournalReading reading = JournalReading::Unreadable;
    // An installation writes its journal as a plain file. A link under the journal's name
    // leads elsewhere, where opening it to read (and to cut a last line short) could
    // change a file that is not ours: it is not opened, only put aside as unread.
    if (!CrossesLink(system, folder, UpdateJournalName) && !system.IsFolder(UpdateJournal::PathIn(folder).c_str())) {
        // A journal that cannot be opened now (another program reads it) is there next time.
        if (!journal.OpenExisting(folder, bytes)) return Recovery::Kept;
        reading = ReadJournal(bytes, content);
    }
    if (reading == JournalReading::Readable && content.steps.empty()) reading = JournalReading::Empty;
    // A name that passes through a link (a junction or a symbolic link below the folder)
    // could lead a move or a deletion out of the folder: no installation of ours made
    // one, so such a journal is not carried out.
    if (reading == JournalReading::Readable)
        for (const JournalStep& step : content.steps)
            if (CrossesLink(system, folder, step.path) || CrossesLink(system, folder, step.to)) {
                reading = JournalReading::Unreadable;
                break;
            }
    switch (reading) {
    case JournalReading::Empty:
        journal.Remove();  // ended before its first change
        return Recovery::Nothing;
    case JournalReading::Unreadable: {
        // Nothing in it is trusted, and nothing is thrown away: it may be all that tells
        // which of the files beside it are the program as it was. It goes under a name
        // of its own; a journal that cannot be moved yet waits.
        journal.Close();
        for (unsigned number = 0; number < 100; number++) {
            std::wstring kept = folder + UnreadJournalNameNumbered(number);
            if (system.Exists(kept.c_str())) continue;
            if (!system.Move(UpdateJournal::PathIn(folder).c_str(), kept.c_str())) break;
            return Recovery::Unreadable;
        }
        return Recovery::Kept;
    }
    case JournalReading::Readable:
        break;
    }
    // Every step is back already: a journal carried out before whose removal failed.
    // It is removed now if it can be, and not told of again.
    if (!content.finished &&
        std::all_of(content.steps.begin(), content.steps.end(), [](const JournalStep& step) { return step.undone; })) {
        journal.Remove();
        return Recovery::Nothing;
    }
    // A program the installation brought cannot take itself out: the one it replaced can.
    std::wstring replaced;
    auto exists = [&](const std::wstring& relative) { return system.Exists((folder + relative).c_str()); };
    if (!content.finished && self && *self && handOver &&
        BroughtByInstallation(content, self, exists, replaced) && IsHandOverName(self, replaced)) {
        journal.Close();
        *handOver = folder + replaced;
        return Recovery::HandOver;
    }
    ULONGLONG start = TickCount64();
    auto stop = [&] { return TickCount64() - start >= patience; };
    if (content.finished) {
        for (const JournalStep& step : content.steps) {
            std::wstring path = folder + step.path, to = step.to.empty() ? std::wstring() : folder + step.to;
            UndoAction action = DecideFinish(step, system.Exists(path.c_str()), !to.empty() && system.Exists(to.c_str()));
            // What was set aside is deleted by its own name.
            const std::wstring& target = action == UndoAction::Delete ? to : path;
            if (Carry(system, action, target, std::wstring(), stop) == UndoResult::Stopped) return Recovery::Kept;
        }
        journal.Remove();
        return Recovery::Finished;
    }
    bool whole = true;
    for (size_t index = content.steps.size(); index-- > 0;) {
        const JournalStep& step = content.steps[index];
        std::wstring path = folder + step.path, to = step.to.empty() ? std::wstring() : folder + step.to;
        UndoAction action = DecideUndo(step, system.Exists(path.c_str()), !to.empty() && system.Exists(to.c_str()));
        if (action == UndoAction::Nothing) continue;
        UndoResult result = Carry(system, action, path, to, stop);
        if (result == UndoResult::Stopped) return Recovery::Kept;
        // The running program was a file the installation set aside (the user started the
        // old program): it has its former name again, which its caller must start.
        // (Only from a name an installation sets a file aside under: a file the installation
        // brought, moved back into its staging folder, is no program to start.)
        if (result != UndoResult::PassedOver && action == UndoAction::MoveBack && self && *self && handOver &&
            _wcsicmp(step.to.c_str(), self) == 0 && IsHandOverName(step.path.c_str(), step.to))
            *handOver = path;
        // A step that could not be put back is not told as undone: it is tried again next time.
        if (result == UndoResult::PassedOver) {
            whole = false;
            continue;
        }
        // A mark says that every step from it on is back: not past one that is not.
        if (whole) journal.Append(JournalUndoneLine(index));
    }
    if (!whole) return Recovery::Kept;
    // Every step is back: so marked before the journal goes, in case it cannot go.
    journal.Append(JournalUndoneLine(0));
    journal.Remove();
    return Recovery::Undone;
}

bool MayRemoveSetAside(Recovery recovery, bool unreadJournalKept)
{
    if (unreadJournalKept) return false;
    return recovery != Recovery::Kept && recovery != Recovery::Unreadable && recovery != Recovery::HandOver;
}

bool HoldsUnreadJournal(const std::wstring& folder)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + UnreadJournalName + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    bool holds = false;
    do {
        if (IsUnreadJournalName(found.cFileName)) holds = true;
    } while (!holds && FindNextFileW(search, &found));
    FindClose(search);
    return holds;
}

DWORD RecoveryRetryPause(unsigned attempt)
{
    const DWORD FirstPause = 1000, LongestPause = 8000;
    DWORD pause = FirstPause;
    for (unsigned i = 0; i < attempt && pause < LongestPause; i++) pause *= 2;
    return pause < LongestPause ? pause : LongestPause;
}

bool IsHandOverName(const wchar_t* self, const std::wstring& replaced)
{
    if (!self || !*self || replaced.empty()) return false;
    // Only where an installation sets a file aside: its own old name, or a numbered one.
    if (IsSetAsideName(replaced.c_str())) return replaced.find(L'\\') == std::wstring::npos;
    WideString old;
    OldPath(L"", self, old);
    return _wcsicmp(old.Text(), replaced.c_str()) == 0;
}

std::wstring RecoveryNotice(Recovery recovery, const std::wstring& programFolder)
{
    std::wstring folder = programFolder;
    if (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
    switch (recovery) {
    case Recovery::Undone:
        return L"An update of the program was interrupted. It was undone: the program is as it was before the update.";
    case Recovery::Unreadable:
        return L"An update of the program was interrupted, and it could not be undone automatically: its record of "
               L"the changes could not be read. Nothing was deleted. The program's files are in \"" +
               folder + L"\", with the files the update set aside (their names end in \".~aside\" and a number, or "
               L"in \"_old\"); the record was kept there as \"" + UnreadJournalName + L"\".";
    default:
        return std::wstring();
    }
}
