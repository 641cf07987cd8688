// The automatic update: decides whether a check is due, asks the maker's service on a
// worker thread, asks the user on the window's thread, and installs what was offered.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "common/ModuleVersion.h"
#include "common/WideString.h"
#include "net/HttpClient.h"
#include "platform/KernelObjects.h"
#include "ui/SettingsStore.h"
#include "ui/SubclassHook.h"
#include "update/Installation.h"
#include "update/UpdateRules.h"
#include "xml/XmlDocument.h"

// The questions of the update message (its wParam).
namespace UpdateQuestion {
const WPARAM UpdateNow = 0;
const WPARAM RestartNow = 1;
const WPARAM Notice = 2;  // no question: tells what went wrong (the notice text)
}  // namespace UpdateQuestion

class AutoUpdate : private InstallGuard {
public:
    AutoUpdate();
    ~AutoUpdate();
    AutoUpdate(const AutoUpdate&) = delete;
    AutoUpdate& operator=(const AutoUpdate&) = delete;

    // Starts a check when one is due. A request that comes while a check runs is dropped:
    // that check is the answer to it, and waiting for it could wait for this very thread.
    void Start(const wchar_t* queryAddress, HWND owner, HKEY root, const wchar_t* keyPath, const wchar_t* valueName,
               DWORD options, const wchar_t* itemName, const wchar_t* itemType);
    // Waits for a running check and removes the window hook.
    void Stop();
    // For the end of the program: ends a check that waits on the network at once, gives a
    // check a few seconds to finish what it does, then ends it where it waits on the
    // network (putting back what its installation did). An installation that moves files
    // is waited for until it is done or put back: the folder is never left half updated.
    void Shutdown();
    // After a Shutdown for a log-off that was then called off: the program runs on, and
    // later checks run as before (the one that was ended stays ended).
    void Resume();

    // For the start of the program, before anything else touches its folder: an
    // installation that did not end (killed, the power gone) is carried to its end, then
    // what earlier installations set aside is removed (not while a journal that could not
    // be read is kept beside the program). Neither while another copy of the
    // program installs or tidies the same folder.
    // When the program that runs is itself a file of that installation, it starts the file
    // it replaced instead (which puts the folder back) and answers HandOver: the caller ends.
    Recovery TidyFolder();
    // After TidyFolder answered Kept: tries again while the program runs, with growing
    // pauses, on a thread of its own; once the journal was carried out `owner` is posted
    // `message` with the Recovery as its wParam, and as its lParam whether the running
    // program's file went back to its former name (RestoredSelf). Shutdown ends the tries.
    void RetryRecovery(HWND owner, UINT message);
    // The program's folder, as TidyFolder found it (ends in a backslash).
    const std::wstring& ProgramFolder() const { return m_folder; }
    // After TidyFolder put the running program's own file back under its former name (the
    // user had started the set-aside old program; the rest may still wait), or a retry did:
    // the path of that name, else empty.
    const std::wstring& RestoredSelf() const { return m_restoredSelf; }
    // Starts the program under that name; answers whether it started.
    bool StartRestoredProgram();

    // An official build carries its publisher's public key (the SHA-256 of the key, in
    // hexadecimal): it takes an update only when its own signature is valid and made with
    // that key, and never falls back to trusting anything. Set before Start.
    void RequireSigner(const wchar_t* keyDigest) { m_requiredSigner = keyDigest ? keyDigest : L""; }

    bool Checking() const { return m_worker.Running(); }
    LONG StepResult() const { return m_stepResult; }

    // The localised text of a path: "<path>\<language>", else "<path>\en"; decoded.
    static int LocalisedText(XmlDocument& document, const wchar_t* path, const wchar_t* language, XmlNode context,
                             WideString& text);
    // The file entries of "update\files" below the context.
    static void ReadFileEntries(XmlDocument& document, XmlNode context, std::vector<UpdateFileEntry>& entries);

private:
    static DWORD CheckRoutine(void* self, UINT_PTR);
    static DWORD RecoveryRoutine(void* self, UINT_PTR);
    void Retry();
    static int HookProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result, void* context);
    void Check();
    void Install(XmlDocument& document, XmlNode context, const wchar_t* language, const wchar_t* offered);
    // After an installation: the restart question, then the start of the new program.
    void Restart(UpdateInstallation& installation, XmlDocument& document, XmlNode context, const wchar_t* language,
               const wchar_t* execute);
    void Tell(const wchar_t* text);
    LRESULT Ask(WPARAM question);
    bool Ending() const { return m_ending != 0; }
    // Ends the question shown on this thread, as if answered No.
    void EndQuestion();
    void BeginWait() override;
    void EndWait() override;
    bool MustStop() override { return Ending(); }
    // The worker may be ended only where it waits (the query, a question, a download).
    enum : LONG { PhaseFiles = 0, PhaseWaiting = 1, PhaseEnded = 2 };
    // Whether the check still runs, and whether a called-off log-off waits for its end.
    enum : LONG { CheckDone = 0, CheckRunning = 1, CheckResumeAsked = 2 };
    // What a called-off log-off does once no check runs: later checks run again.
    void FinishResume();

    HWND m_owner;
    WideString m_queryAddress;
    UINT m_updateMessage;
    SubclassHook m_hook;
    WideString m_application;
    WideString m_infoText;
    WideString m_restartText;
    WideString m_helpAddress;
    WideString m_noticeText;
    WideString m_installerPath;
    WideString m_itemName;
    WideString m_itemType;
    WideString m_requiredSigner;
    HttpClient m_http;
    ModuleVersion m_module;
    volatile LONG m_stepResult;
    int m_questionShowing;
    WideString m_valueName;
    DWORD m_options;
    SettingsStore m_store;
    // The installation of the last check; kept so that Shutdown can put back what an
    // installation ended in a download had done.
    std::unique_ptr<SystemInstallSystem> m_installSystem;
    std::unique_ptr<SignerTrust> m_trust;
    std::unique_ptr<UpdateInstallation> m_installation;
    volatile LONG m_phase;
    volatile LONG m_checkState;
    WorkerThread m_worker;
    volatile LONG m_ending;
    // Copies made at the start, read by the recovery's thread.
    std::wstring m_folder;
    std::wstring m_self;
    std::wstring m_restoredSelf;
    HWND m_recoveryOwner;
    UINT m_recoveryMessage;
    EventHolder m_recoveryStop;
    WorkerThread m_recoveryWorker;
    volatile LONG m_recoveryCalledOff;  // its tries were ended by a Shutdown
};
