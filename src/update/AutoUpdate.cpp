#include "update/AutoUpdate.h"

#include <shlobj.h>
#include <time.h>

#include <new>

#include "common/Timing.h"
#include "platform/ShellFolders.h"
#include "update/FolderLock.h"
#include "sysinfo/MachineIdentity.h"
#include "ui/Hyperlink.h"

namespace {

// How long the end of the program waits for a check that no longer answers: enough to
// finish moving files, far below any network time-out.
const DWORD ShutdownWait = 5000;
const DWORD ShutdownPoll = 200;
// No honest answer comes near this: a longer one is refused whole, so that no sender can
// make the check hold an answer of any size (nor parse a truncated one).
const DWORD AnswerByteLimit = 1024 * 1024;
// How long the start of the program waits for a file another program holds while it puts
// back an installation that did not end; after that the journal waits for the next start.
const DWORD StartPatience = 3000;
// In the environment of a program started by a hand-over.
const wchar_t HandOverMark[] = L"ORVANE_HANDED_OVER";

struct EntryCollector {
    std::vector<UpdateFileEntry>* entries;
};

int CollectEntry(int kind, XmlNode node, const wchar_t* name, const wchar_t* value, void* data,
                 XmlDocument* document)
{
    if (kind != 0 || !name || _wcsicmp(name, L"url") != 0) return 0;
    EntryCollector* collector = static_cast<EntryCollector*>(data);
    UpdateFileEntry entry;
    entry.address = value ? value : L"";
    entry.hasName = document->GetValue(L"name", entry.name, node) != 0;
    entry.hasZip = document->GetValue(L"zip", entry.zip, node) != 0;
    entry.hasSize = document->GetValue(L"size", entry.size, node) != 0;
    collector->entries->push_back(entry);
    return 0;
}

}  // namespace

AutoUpdate::AutoUpdate()
    : m_owner(nullptr), m_updateMessage(0), m_hook(SubclassTag::AutoUpdate), m_stepResult(0), m_questionShowing(0),
      m_options(0), m_phase(PhaseWaiting), m_checkState(CheckDone), m_ending(0), m_recoveryOwner(nullptr),
      m_recoveryMessage(0), m_recoveryCalledOff(0)
{
}

AutoUpdate::~AutoUpdate()
{
    Shutdown();
}

void AutoUpdate::Start(const wchar_t* queryAddress, HWND owner, HKEY root, const wchar_t* keyPath,
                       const wchar_t* valueName, DWORD options, const wchar_t* itemName, const wchar_t* itemType)
{
    if (m_worker.Running() || Ending()) return;
    Stop();
    m_questionShowing = 0;
    m_queryAddress = queryAddress ? queryAddress : L"";
    m_owner = owner;
    m_valueName = valueName ? valueName : L"";
    m_options = options;
    m_itemName = itemName ? itemName : L"";
    m_itemType = itemType ? itemType : L"";
    m_store.Open((options & UpdateOptions::IniStore) ? SettingsBackend::Ini : SettingsBackend::Registry, root, keyPath);

    if (!m_valueName.IsEmpty()) {
        DWORD now = (DWORD)time(nullptr);
        switch (DecideCheckTiming(m_store.ReadNumber(m_valueName, 0), now)) {
        case CheckTiming::ResetOnly:
            m_store.WriteNumber(m_valueName, 0);
            return;
        case CheckTiming::Skip:
            return;
        case CheckTiming::Check:
            // Stored before the check runs: a failed check waits its seven days too.
            m_store.WriteNumber(m_valueName, now);
            break;
        }
    }
    m_updateMessage = RegisterWindowMessageW(L"_C_AutoUpdate");
    m_hook.Attach(owner, HookProc, this);
    if (options & UpdateOptions::NoWorker) return;
    InterlockedExchange(&m_checkState, CheckRunning);
    if (!m_worker.Start(CheckRoutine, this, 0)) InterlockedExchange(&m_checkState, CheckDone);
}

void AutoUpdate::Stop()
{
    if (m_worker.Running()) m_worker.Wait(0);
    m_hook.Detach();
}

void AutoUpdate::Shutdown()
{
    // An earlier called-off log-off asked the check to let checks run again as it left:
    // this end takes that back.
    InterlockedCompareExchange(&m_checkState, CheckRunning, CheckResumeAsked);
    InterlockedExchange(&m_ending, 1);
    m_http.Cancel();
    if (m_recoveryWorker.Running()) {
        m_recoveryStop.Set();
        m_recoveryWorker.WaitWithoutMessages(0);  // an attempt ends within a few seconds, and whole
        m_recoveryStop.Reset();
    }
    // Asked while a question is up on this thread (the system's end-of-session question
    // comes through the question's own loop): the check waits for that answer, which comes
    // only once this call has returned, so waiting for the check here would wait out the
    // whole patience and then cut the thread off inside its question. Nothing moves while
    // a question is up: the question is ended (answered No), and the check ends by itself
    // once it has its answer. A later call (the end of the program) waits for it.
    if (m_questionShowing && m_owner && GetWindowThreadProcessId(m_owner, nullptr) == GetCurrentThreadId()) {
        EndQuestion();
        return;
    }
    ULONGLONG start = TickCount64();
    while (m_worker.Running() && !m_worker.Wait(ShutdownPoll)) {
        if (TickCount64() - start < ShutdownWait) continue;
        // Files are being moved or put back: that ends soon, and it must end whole.
        if (InterlockedCompareExchange(&m_phase, PhaseEnded, PhaseWaiting) != PhaseWaiting) continue;
        // The system's internet library did not let go of the call (closing its handles
        // ends a blocked call on Windows, not always elsewhere). The process is ending:
        // end the thread, and keep the library it was inside of loaded.
        LoadLibraryW(L"wininet.dll");  // a reference that is never given back
        m_worker.Stop();
        InterlockedExchange(&m_checkState, CheckDone);
        // It waited on a download of its installation: what that had done goes back.
        if (m_installation) m_installation->RollBack();
        break;
    }
    // A check that had been asked to let checks run again, and did so as this call began,
    // does not undo this end.
    InterlockedExchange(&m_ending, 1);
    m_hook.Detach();
}

void AutoUpdate::Resume()
{
    if (!Ending()) return;
    // The check that was ended may still be on its way out. It may even wait for this very
    // thread: the log-off can be called off while the check's question (ended, but still
    // on the stack below) runs its message loop here, and the check waits for its answer.
    // So nothing waits for it: while it runs, it lets later checks run as it leaves.
    // (A check that Shutdown cut off never reaches its end: it runs no more. A check asked
    // already by an earlier called-off log-off is left to do it.)
    LONG check = m_worker.Running() ? InterlockedCompareExchange(&m_checkState, CheckResumeAsked, CheckRunning)
                                    : CheckDone;
    if (check == CheckDone) FinishResume();
    // The tries to put back an interrupted installation go on where they were.
    if (InterlockedExchange(&m_recoveryCalledOff, 0) && !m_recoveryWorker.Running())
        m_recoveryWorker.Start(RecoveryRoutine, this, 0);
}

void AutoUpdate::FinishResume()
{
    m_http.Resume();
    InterlockedExchange(&m_ending, 0);
}

Recovery AutoUpdate::TidyFolder()
{
    if (!m_module.Load()) return Recovery::Nothing;
    m_folder = m_module.Folder();
    m_self = m_module.FileName() + lstrlenW(m_module.Folder());
    // A program started by a hand-over never hands over in its turn: two programs that each
    // took the other for the one to hand over to would start each other for ever. (The mark
    // goes at once, so that no program this one starts later inherits it.)
    wchar_t mark[4] = L"";
    bool handedOver = GetEnvironmentVariableW(HandOverMark, mark, 4) > 0;
    SetEnvironmentVariableW(HandOverMark, nullptr);
    FolderLock lock;
    if (!lock.TryTake(m_module.Folder())) return Recovery::Nothing;
    SystemInstallSystem system(m_http);
    std::wstring handOver;
    Recovery recovery = UpdateInstallation::Recover(system, m_module.Folder(), StartPatience,
                                                    m_module.FileName() + lstrlenW(m_module.Folder()), &handOver);
    if (recovery == Recovery::HandOver) {
        if (handedOver) return Recovery::Kept;  // this program runs on; the journal waits
        lock.Release();  // for the program started now
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process = {};
        std::wstring line = L"\"" + handOver + L"\"";
        SetEnvironmentVariableW(HandOverMark, L"1");
        BOOL started = CreateProcessW(handOver.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr,
                                      m_module.Folder(), &startup, &process);
        SetEnvironmentVariableW(HandOverMark, nullptr);
        if (!started) return Recovery::Kept;  // this program runs on; the journal waits
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        return recovery;
    }
    if (MayRemoveSetAside(recovery, HoldsUnreadJournal(m_folder))) RemoveSetAsideFiles(m_folder.c_str());
    // The program's own file went back to its former name (the user had started the
    // set-aside program), also when another step is still waiting: it must not run on
    // under a name that is gone.
    if ((recovery == Recovery::Undone || recovery == Recovery::Kept) && !handOver.empty()) m_restoredSelf = handOver;
    return recovery;
}

bool AutoUpdate::StartRestoredProgram()
{
    if (m_restoredSelf.empty()) return false;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    std::wstring line = L"\"" + m_restoredSelf + L"\"";
    if (!CreateProcessW(m_restoredSelf.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, m_folder.c_str(),
                        &startup, &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

void AutoUpdate::RetryRecovery(HWND owner, UINT message)
{
    if (m_folder.empty() || m_recoveryWorker.Running() || Ending()) return;
    if (!m_recoveryStop.Handle() && !m_recoveryStop.Create(TRUE, FALSE)) return;
    m_recoveryOwner = owner;
    m_recoveryMessage = message;
    m_recoveryWorker.Start(RecoveryRoutine, this, 0);
}

DWORD AutoUpdate::RecoveryRoutine(void* self, UINT_PTR)
{
    static_cast<AutoUpdate*>(self)->Retry();
    return 0;
}

void AutoUpdate::Retry()
{
    // The running program's own file may go back to its former name in an attempt whose
    // other steps still wait: that is kept for the attempt that ends the recovery.
    std::wstring restoredPath;
    for (unsigned attempt = 0;; attempt++) {
        if (m_recoveryStop.Wait(RecoveryRetryPause(attempt))) {
            InterlockedExchange(&m_recoveryCalledOff, 1);  // by a log-off, which may be called off
            return;
        }
        FolderLock lock;
        if (!lock.TryTake(m_folder.c_str())) continue;  // another copy is at it
        SystemInstallSystem system(m_http);
        std::wstring handOver;
        // No patience beyond a moment: the end of the program waits for this attempt.
        Recovery recovery = UpdateInstallation::Recover(system, m_folder.c_str(), 0, m_self.c_str(), &handOver);
        if (recovery != Recovery::HandOver && !handOver.empty()) restoredPath = handOver;
        // A program the installation brought cannot put the folder back while it runs:
        // the next start (or another copy) does.
        if (recovery == Recovery::Kept || recovery == Recovery::HandOver) continue;
        if (MayRemoveSetAside(recovery, HoldsUnreadJournal(m_folder))) RemoveSetAsideFiles(m_folder.c_str());
        lock.Release();
        // As at the start: the running program's file has its former name again.
        bool restored = !restoredPath.empty();
        if (restored) m_restoredSelf = restoredPath;
        if (IsWindow(m_recoveryOwner)) PostMessageW(m_recoveryOwner, m_recoveryMessage, (WPARAM)recovery, restored);
        return;
    }
}

void AutoUpdate::BeginWait()
{
    InterlockedExchange(&m_phase, PhaseWaiting);
}

void AutoUpdate::EndWait()
{
    if (InterlockedCompareExchange(&m_phase, PhaseFiles, PhaseWaiting) == PhaseWaiting) return;
    // Shutdown has taken this thread over: it ends it and puts the files back itself.
    for (;;) Sleep(INFINITE);
}

DWORD AutoUpdate::CheckRoutine(void* self, UINT_PTR)
{
    AutoUpdate* update = static_cast<AutoUpdate*>(self);
    update->Check();
    // A log-off called off while this check was on its way out: later checks run again.
    if (InterlockedExchange(&update->m_checkState, CheckDone) == CheckResumeAsked) update->FinishResume();
    return 0;
}

int AutoUpdate::HookProc(HWND, UINT message, WPARAM wParam, LPARAM, LRESULT* result, void* context)
{
    AutoUpdate* self = static_cast<AutoUpdate*>(context);
    if (self->m_updateMessage && message == self->m_updateMessage) {
        *result = self->Ask(wParam);
        return 1;
    }
    if (message == WM_HELP && self->m_questionShowing) {
        if (!self->m_helpAddress.IsEmpty())
            ShellExecuteFile(self->m_helpAddress, nullptr, nullptr, SW_SHOWDEFAULT, 0, L"open");
        *result = 1;
        return 1;
    }
    return 0;
}

namespace {

struct QuestionSearch {
    HWND owner;
    HWND box;
};

BOOL CALLBACK FindQuestion(HWND window, LPARAM data)
{
    QuestionSearch* search = reinterpret_cast<QuestionSearch*>(data);
    wchar_t name[16] = {0};
    if (GetWindow(window, GW_OWNER) != search->owner || !GetClassNameW(window, name, 16) ||
        lstrcmpW(name, L"#32770") != 0)
        return TRUE;
    search->box = window;
    return FALSE;
}

}  // namespace

void AutoUpdate::EndQuestion()
{
    QuestionSearch search = {m_owner, nullptr};
    EnumThreadWindows(GetCurrentThreadId(), FindQuestion, (LPARAM)&search);
    if (search.box) EndDialog(search.box, IDNO);
}

LRESULT AutoUpdate::Ask(WPARAM question)
{
    if (m_questionShowing || Ending()) return 0;  // never two questions at once, none at the end
    UINT type = MB_YESNO | MB_ICONQUESTION;
    const wchar_t* text = m_restartText;
    if (question == UpdateQuestion::Notice) {
        text = m_noticeText;
        type = MB_OK | MB_ICONWARNING;
    } else if (question == UpdateQuestion::UpdateNow) {
        text = m_infoText;
        if (!m_helpAddress.IsEmpty()) type |= MB_HELP;
    }
    m_questionShowing = 1;
    int answer = MessageBoxW(m_owner, text, m_application, type);
    m_questionShowing = 0;
    return answer == IDYES ? 1 : 0;
}

int AutoUpdate::LocalisedText(XmlDocument& document, const wchar_t* path, const wchar_t* language, XmlNode context,
                              WideString& text)
{
    WideString localPath, raw;
    localPath.Format(L"%s\\%s", path, language);
    if (!document.GetValue(localPath, raw, context)) {
        localPath.Format(L"%s\\en", path);
        if (!document.GetValue(localPath, raw, context)) return 0;
    }
    DecodeLocalisedText(raw, text);
    return 1;
}

void AutoUpdate::ReadFileEntries(XmlDocument& document, XmlNode context, std::vector<UpdateFileEntry>& entries)
{
    entries.clear();
    EntryCollector collector = {&entries};
    document.ForEachChild(L"update\\files", CollectEntry, &collector, context);
}

void AutoUpdate::Check()
{
    InterlockedExchange(&m_phase, PhaseWaiting);
    m_installerPath.Clear();
    WideString versionText, identity, language, address, answer;
    unsigned major = 0, minor = 0;
    // Without its own full path the program could only name files relative to whatever the
    // current folder is: it does not update then.
    if (!m_module.Load()) return;
    m_module.GetString(L"FileVersion", versionText);
    ParseVersionPair(versionText, major, minor);
    MachineIdentity(identity, IdentityPurpose::UpdateQuery);
    UserLanguageName(language);
    BuildQueryAddress(m_queryAddress, m_options, versionText, identity, language, m_itemType, m_itemName, address);

    if (!m_http.FetchText(address, L"AutoUpdate", answer, AnswerByteLimit + 1, nullptr, ApproveAll, nullptr) ||
        (DWORD)answer.Length() > AnswerByteLimit)
        return;
    XmlDocument document;
    if (!document.Open(XmlOpenFlags::NoValidation | XmlOpenFlags::NoExternals) || !document.LoadText(answer)) return;
    XmlNode context = nullptr;
    if (m_options & UpdateOptions::Inventory) context = document.FindOrCreate(L"Larchmere\\Updates\\xml");

    WideString offered;
    unsigned offeredMajor = 0, offeredMinor = 0;
    m_application.Clear();
    document.GetValue(L"update\\application", m_application, context);
    bool usable = LocalisedText(document, L"update\\info", language, context, m_infoText) != 0;
    m_helpAddress.Clear();
    // Only a web address is opened: any other value could name a program to start.
    if (usable && document.GetValue(L"update\\help", m_helpAddress, context) && !IsWebAddress(m_helpAddress))
        m_helpAddress.Clear();
    usable = usable && document.GetValue(L"update\\version", offered, context) &&
             ParseVersionPair(offered, offeredMajor, offeredMinor) &&
             IsNewerVersion(major, minor, offeredMajor, offeredMinor);
    if (usable && !m_valueName.IsEmpty()) {
        WideString declinedName, declined;
        declinedName.Format(L"%sVersion", m_valueName.Text());
        if (m_store.ReadString(declinedName, declined) && declined.Equals(offered)) usable = false;
    }
    if (usable && !Ending()) {
        LRESULT agreed = SendMessageW(m_owner, m_updateMessage, UpdateQuestion::UpdateNow, 0);
        if (agreed == 1 && !Ending()) {
            Install(document, context, language, offered);
        } else if (!m_valueName.IsEmpty() && !Ending() && IsWindow(m_owner)) {
            WideString declinedName;
            declinedName.Format(L"%sVersion", m_valueName.Text());
            m_store.WriteString(declinedName, offered);
        }
    }
    if (context) context->Release();
    document.Close();
}

void AutoUpdate::Install(XmlDocument& document, XmlNode context, const wchar_t* language, const wchar_t* offered)
{
    std::vector<UpdateFileEntry> entries;
    ReadFileEntries(document, context, entries);
    wchar_t desktop[MAX_PATH] = {0};
    SpecialFolder(CSIDL_DESKTOP, desktop);
    // A signed program takes only programs signed by its own signer; a program without a
    // signature (a build of one's own) updates from anything the service offers, unless it
    // was built to require its publisher's key.
    SignerIdentity signer;
    bool signedProgram = ReadFileSigner(m_module.FileName(), signer) != 0;
    WideString text;
    if (!m_requiredSigner.IsEmpty() && !(signedProgram && SignerKeyMatches(signer.publicKey, m_requiredSigner))) {
        RefusalText(Refusal::UnverifiedSelf, nullptr, offered, text);
        Tell(text);
        return;
    }
    // An earlier installation that was interrupted is put back first (that is tried again
    // while the program runs): until then the folder is not the program's to change.
    const wchar_t* const Interrupted = L"The update was not installed: an earlier update of the program was "
                                       L"interrupted and could not be undone yet, because a file it changed is in "
                                       L"use. The program was not changed.";
    if (m_recoveryWorker.Running()) {
        Tell(Interrupted);
        return;
    }
    // The program's own file went back to its former name while it ran (it starts itself
    // under that name): the files this program would replace are not where it looks.
    if (GetFileAttributesW(m_module.FileName()) == INVALID_FILE_ATTRIBUTES) return;
    WideString execute;
    document.GetValue(L"update\\files\\execute", execute, context);
    // One installer per folder: a second copy of the program that was offered the same
    // update leaves the folder to the first.
    FolderLock lock;
    if (!lock.TryTake(m_module.Folder())) {
        Tell(L"The update was not installed: another copy of the program is updating its folder. The program was not "
             L"changed.");
        return;
    }
    // One left by a copy that ended before it could put it back waits for the next start.
    if (GetFileAttributesW(UpdateJournal::PathIn(m_module.Folder()).c_str()) != INVALID_FILE_ATTRIBUTES) {
        Tell(Interrupted);
        return;
    }
    EndWait();  // from here on files change, except while a download waits
    m_installation.reset();
    // The end of the program stops an unpacking at once; the installation then puts the
    // folder back.
    m_installSystem.reset(new (std::nothrow) SystemInstallSystem(m_http, &m_ending));
    m_trust.reset(new (std::nothrow) SignerTrust(signer));
    if (m_installSystem && m_trust)
        m_installation.reset(new (std::nothrow) UpdateInstallation(*m_installSystem, m_module.Folder(), desktop,
                                                                   signedProgram ? m_trust.get() : nullptr, this));
    if (!m_installation) {
        lock.Release();
        BeginWait();
        return;
    }
    UpdateInstallation& installation = *m_installation;
    if (signedProgram)
        installation.Expect(offered, m_module.FileName() + lstrlenW(m_module.Folder()), execute);
    int installed = installation.Run(entries, m_stepResult, m_installerPath);
    lock.Release();
    BeginWait();  // the folder is whole again, updated or as it was
    if (!installed) {
        if (installation.RefusalReason() != Refusal::None) {
            RefusalText(installation.RefusalReason(), installation.Refused().c_str(), offered, text);
            Tell(text);
        }
        return;
    }
    Restart(installation, document, context, language, execute);
    // What was held since the check is let go once it was started (or will start later).
    installation.ReleaseHeld();
}

void AutoUpdate::Restart(UpdateInstallation& installation, XmlDocument& document, XmlNode context,
                       const wchar_t* language, const wchar_t* execute)
{
    // Without a restart text in any language the new files take effect at the next start.
    if (!LocalisedText(document, L"update\\restart", language, context, m_restartText) || Ending()) return;
    if (!m_restartText.IsEmpty() && SendMessageW(m_owner, m_updateMessage, UpdateQuestion::RestartNow, 0) != 1)
        return;
    WideString started;
    if (!m_installerPath.IsEmpty()) {
        started = m_installerPath;
        if (!ShellExecuteFile(m_installerPath, nullptr, nullptr, SW_SHOWDEFAULT, 0, L"open", SEE_MASK_FLAG_NO_UI))
            started.Clear();
    } else {
        // The answer may name a program to start instead, but only one that this
        // installation put in place; anything else restarts the program itself.
        WideString name;
        ChooseRestartProgram(execute, installation.Installed(), name);
        if (name.IsEmpty())
            started = m_module.FileName();
        else
            InstalledPath(m_module.Folder(), name, started);
        if (!ShellExecuteFile(started, nullptr, m_module.Folder(), SW_SHOWDEFAULT, 0, L"open", SEE_MASK_FLAG_NO_UI))
            started.Clear();
    }
    if (started.IsEmpty()) {
        // Closing now would leave the user with no program running: this one keeps
        // running on the new files, which take effect at its next start.
        Tell(L"The update was installed, but the new version could not be started. It will run the next time "
             L"the program starts.");
        return;
    }
    PostMessageW(m_owner, WM_CLOSE, 0, 0);
}

void AutoUpdate::Tell(const wchar_t* text)
{
    if (Ending() || !IsWindow(m_owner)) return;
    m_noticeText = text;
    SendMessageW(m_owner, m_updateMessage, UpdateQuestion::Notice, 0);
}
