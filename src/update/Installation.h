// Installing the files of an update next to the running program: download every file,
// move the current ones aside, put the new ones in place. Every change to the program's
// folder is recorded, so that a failure at any step puts the folder back as it was.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "common/WideString.h"
#include "platform/Authenticode.h"
#include "platform/FileHolder.h"
#include "update/UpdateJournal.h"
#include "update/UpdateRules.h"

class HttpClient;

// One "url" entry of the answer's file list.
struct UpdateFileEntry {
    WideString address;
    WideString name;  // relative to the program's folder; none: a setup program
    WideString zip;   // the download is a zip archive of this name
    WideString size;  // the file's size in bytes, as the answer states it
    bool hasName = false;
    bool hasZip = false;
    bool hasSize = false;
};

// The file operations of an installation, so that tests can make any of them fail.
class InstallSystem {
public:
    virtual ~InstallSystem() {}
    // Fails once the download passes `limit` bytes.
    virtual int Download(const wchar_t* address, const wchar_t* target, ULONGLONG limit) = 0;
    virtual bool Exists(const wchar_t* path) = 0;
    virtual bool IsFolder(const wchar_t* path) = 0;
    // Renames; refused when the target exists.
    virtual int Move(const wchar_t* from, const wchar_t* to) = 0;
    // Clears the attributes first.
    virtual int Delete(const wchar_t* path) = 0;
    virtual int Extract(const wchar_t* archive, const wchar_t* folder) = 0;
    virtual int CreateFolder(const wchar_t* path) = 0;
    // Removes an empty folder.
    virtual int RemoveFolder(const wchar_t* path) = 0;
    // Every file and folder below `folder` (ending in a backslash), relative to it,
    // folders before what they hold.
    virtual int List(const wchar_t* folder, std::vector<std::wstring>& files, std::vector<std::wstring>& folders) = 0;
    // Opens a file to judge it, and keeps it from being changed until it is used.
    virtual int Hold(const wchar_t* path, HeldFile& file) { return file.Open(path); }
    // Moves a held file; it stays held at its new name where the system can rename
    // through the handle (elsewhere it is let go and moved by name).
    virtual int MoveHeld(HeldFile& file, const wchar_t* from, const wchar_t* to);
    virtual DWORD Attributes(const wchar_t* path) { return GetFileAttributesW(path); }
};

// The system's file functions, downloads through an HttpClient.
class SystemInstallSystem : public InstallSystem {
public:
    // `stop`, set from another thread, ends an unpacking within a block.
    explicit SystemInstallSystem(HttpClient& http, const volatile LONG* stop = nullptr) : m_http(http), m_stop(stop) {}
    int Download(const wchar_t* address, const wchar_t* target, ULONGLONG limit) override;
    bool Exists(const wchar_t* path) override;
    bool IsFolder(const wchar_t* path) override;
    int Move(const wchar_t* from, const wchar_t* to) override;
    int Delete(const wchar_t* path) override;
    int Extract(const wchar_t* archive, const wchar_t* folder) override;
    int CreateFolder(const wchar_t* path) override;
    int RemoveFolder(const wchar_t* path) override;
    int List(const wchar_t* folder, std::vector<std::wstring>& files, std::vector<std::wstring>& folders) override;

private:
    HttpClient& m_http;
    const volatile LONG* m_stop;
};

// Whether code may be put in place or started: asked for every program, library and
// installer package an update would install, and for a setup program, while they are
// still outside the folder; `file` is the caller's open handle of it.
class UpdateTrust {
public:
    virtual ~UpdateTrust() {}
    virtual bool Accepts(const wchar_t* path, HANDLE file) = 0;
};

// Told when an installation starts to wait on the network, where it may be ended from
// outside, and when it goes back to work on files, where it must not be. EndWait does not
// return when the installation was ended meanwhile.
class InstallGuard {
public:
    virtual ~InstallGuard() {}
    virtual void BeginWait() = 0;
    virtual void EndWait() = 0;
    // Whether the program is ending: putting the folder back then stops waiting for a file
    // another program holds, and leaves what is left to the journal and the next start.
    virtual bool MustStop() { return false; }
};

// Accepts a file whose valid signature was made by the given signer (same subject, same
// public key).
class SignerTrust : public UpdateTrust {
public:
    explicit SignerTrust(const SignerIdentity& signer) : m_signer(signer) {}
    bool Accepts(const wchar_t* path, HANDLE file) override;

private:
    SignerIdentity m_signer;
};

// Removes the files an earlier installation set aside but could not delete (a program
// still running at the time): names ending in ".~aside" and a number, in the program's
// folder and below it. Looks at no more than a few thousand entries. Answers the count.
int RemoveSetAsideFiles(const wchar_t* programFolder);


// Paths of an entry: the program's folder ends in a backslash.
void InstalledPath(const wchar_t* folder, const wchar_t* name, WideString& path);
void NewPath(const wchar_t* folder, const wchar_t* name, WideString& path);
void OldPath(const wchar_t* folder, const wchar_t* name, WideString& path);

// Whether a program an installation brought (`self`, a name in the program's folder) may
// hand its folder over to `replaced`, the file the journal says it replaced: only to a
// name an installation sets files aside under (its "_old" name, or a numbered aside name
// in the same folder), never to any other file a journal might name.
bool IsHandOverName(const wchar_t* self, const std::wstring& replaced);

// What the start of the program found of an installation that did not end.
enum class Recovery {
    Nothing,     // no journal, or one carried out before that could not be removed then
    Undone,      // every step it had taken was put back
    Finished,    // it had put everything in place: what it set aside was removed
    Kept,        // a step could not be put back yet (a file held): the journal waits
    Unreadable,  // the journal was not one of ours: nothing was moved, and it was kept
                 // under an unread journal's name
    HandOver,    // the program that runs is a file the installation brought: the file it
                 // replaced is to be started, and puts the folder back
};

// Whether the files earlier installations set aside may be removed after a recovery. Not
// while a journal waits (what it set aside is what it puts back), nor while one that
// could not be read is kept: then they may be the only copy of the program as it was.
bool MayRemoveSetAside(Recovery recovery, bool unreadJournalKept);

// Whether the folder (ending in a backslash) holds a journal kept because it could not be read.
bool HoldsUnreadJournal(const std::wstring& folder);

// While a journal waits during the run: the pause before the attempt `attempt` (from 0),
// growing from a second to a few seconds.
DWORD RecoveryRetryPause(unsigned attempt);

// What the user is told of a recovery, once; empty for none. `folder` is the program's.
std::wstring RecoveryNotice(Recovery recovery, const std::wstring& folder);

class UpdateInstallation {
public:
    // Without a trust, every file is accepted (but for an archive's unsafe entries).
    UpdateInstallation(InstallSystem& system, const wchar_t* programFolder, const wchar_t* desktopFolder,
                       UpdateTrust* trust = nullptr, InstallGuard* guard = nullptr);

    // Whether every entry names a file inside the program's folder (or, for a setup
    // program, a plain file name on the desktop). Nothing is downloaded otherwise.
    static bool EntriesAreSafe(const std::vector<UpdateFileEntry>& entries);

    // The download, unpack, check, move-aside and put-in-place passes. `stepResult` is 0
    // while an entry is worked on and 1 once it is done. Answers 1 when every pass
    // completed; on any failure the folder is put back as it was and 0 is answered.
    // `installerPath` receives the path of a setup program among the entries. An archive
    // that lacks the file its entry names fails the installation; so does a file the
    // trust refuses, before anything in the folder was moved.
    int Run(const std::vector<UpdateFileEntry>& entries, volatile LONG& stepResult, WideString& installerPath);

    // What an installation under a trust must find, given before Run: the version offered
    // (the answer's text, which every program image's FileVersion must equal),
    // the running program's own file name (relative to its folder) and the answer's execute
    // value. Every program image must be that version, the program itself must be among
    // the files (unless a setup program is), and what is started must be a signed program.
    void Expect(const wchar_t* offered, const wchar_t* programName, const wchar_t* execute);

    // Lets go of the files judged and held since the check: after they were started, or
    // when the installation is over.
    void ReleaseHeld() { m_held.clear(); }

    // After Run: the files put in place, relative to the program's folder.
    const std::vector<std::wstring>& Installed() const { return m_installed; }
    // After a failed Run: the file the trust refused (its name as it would be installed,
    // or a setup program's path); empty when the failure had another cause.
    const std::wstring& Refused() const { return m_refused; }
    // Why it was refused; Refusal::None when the failure had another cause.
    Refusal RefusalReason() const { return m_reason; }

    // Puts back everything a Run did so far; for a Run whose thread was ended while its
    // guard said it waited on the network. Nothing to do after a Run that returned. A file
    // another program holds is waited for, for as long as the guard lets it; answers false
    // when the folder could not be put back whole (the journal then stays for the next start).
    bool RollBack();

    // Carries an installation that did not end (its journal in the folder, which ends in a
    // backslash) to its end: every step it took is put back in reverse, or, when it had
    // put everything in place, what it set aside is removed. The journal goes last, marked
    // as carried out first, so that one that cannot be removed is not carried out again.
    // One that cannot be read is moved to an unread journal's name, nothing else touched.
    // A file another program holds is waited for up to `patience` milliseconds.
    // `self`, the running program's file name in the folder, cannot be removed while it
    // runs: when it is a file the installation brought, nothing is done and `handOver`
    // receives the path of the file it replaced. When it is a file the installation set
    // aside, it is put back under its former name, which `handOver` receives (the answer
    // is then Undone): the program runs on under a name that is gone.
    static Recovery Recover(InstallSystem& system, const wchar_t* programFolder, DWORD patience,
                            const wchar_t* self = nullptr, std::wstring* handOver = nullptr);

private:
    // A change to the folder (or the desktop), written to the journal before it is made.
    struct Record {
        JournalStepKind kind;
        std::wstring path;
        std::wstring to;
        long journalIndex;  // -1: outside the program's folder, not in the journal
    };

    // An archive unpacked beside the program, waiting to be put in place.
    struct Staged {
        std::wstring folder;  // ends in a backslash
        std::vector<std::wstring> files;
        std::vector<std::wstring> folders;
    };

    bool Download(const std::vector<UpdateFileEntry>& entries, volatile LONG& stepResult, WideString& installerPath);
    bool Unpack(const std::vector<UpdateFileEntry>& entries, volatile LONG& stepResult);
    bool Check(const std::vector<UpdateFileEntry>& entries);
    bool CheckArchiveEntries(const Staged& staged);
    bool Judge(const std::wstring& path, const std::wstring& shownName, bool started);
    bool HasOfferedVersion(const std::wstring& path);
    bool Refuse(Refusal reason, const std::wstring& shownName);
    bool MoveAside(const std::vector<UpdateFileEntry>& entries, volatile LONG& stepResult);
    bool PutInPlace(const std::vector<UpdateFileEntry>& entries, volatile LONG& stepResult);
    bool PlaceStaged(const Staged& staged);
    // Moves an existing file out of the way to a name of its own; deleted on success.
    bool SetAside(const std::wstring& path);
    bool Move(const std::wstring& from, const std::wstring& to);
    bool MakeFolders(const std::wstring& folder, const std::wstring& relative);
    void RemoveTree(const std::wstring& folder);
    std::wstring FreeName(const std::wstring& base);
    bool Plan(JournalStepKind kind, const std::wstring& path, const std::wstring& to = std::wstring());
    void Commit();

    InstallSystem& m_system;
    UpdateTrust* m_trust;
    InstallGuard* m_guard;
    std::wstring m_folder;
    std::wstring m_desktop;
    std::vector<std::wstring> m_targets;  // where each entry was downloaded to
    std::vector<Staged> m_staged;         // per entry; empty for a plain file
    std::vector<std::wstring> m_installed;
    std::wstring m_refused;
    Refusal m_reason = Refusal::None;
    std::wstring m_offeredText;
    bool m_expecting = false;
    std::wstring m_programName;
    std::wstring m_execute;
    std::vector<std::pair<std::wstring, HeldFile>> m_held;  // by current path
    std::vector<Record> m_records;
    UpdateJournal m_journal;
    long m_journalSteps = 0;
    std::vector<std::wstring> m_setAside;
    std::vector<std::wstring> m_staging;
};
