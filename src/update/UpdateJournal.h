// The journal of an installation: a small file beside the program that lists every change
// to the program's folder before it is made, so that an installation that was killed (or
// lost its power) can be put back at the next start. What a journal says, how it is read
// and what undoing a step means are plain functions here; the file itself is UpdateJournal.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "platform/FileHolder.h"

// Beside the program, whatever the program's own file is called.
extern const wchar_t* const UpdateJournalName;

// Whether a file name is one that an installation gave a file it set aside.
bool IsSetAsideName(const wchar_t* name);

// A journal that could not be read is kept beside the program under this name (a number
// added when it is taken), for whoever mends the folder by hand. It is no set-aside name:
// nothing removes it, and while one is there nothing set aside is removed either.
extern const wchar_t* const UnreadJournalName;
std::wstring UnreadJournalNameNumbered(unsigned number);
bool IsUnreadJournalName(const wchar_t* name);

// A journal larger than this was not written by an installation.
const DWORD UpdateJournalByteLimit = 16 * 1024 * 1024;

enum class JournalStepKind {
    Move,        // `path` is renamed to `to`
    Create,      // a file is made at `path` (a download)
    MakeFolder,  // an empty folder is made at `path`
    Staging,     // a folder of the installation's own (`path`), removed whole at the end
};

// One change, its paths relative to the program's folder.
struct JournalStep {
    JournalStepKind kind = JournalStepKind::Move;
    std::wstring path;
    std::wstring to;
    bool undone = false;  // put back already (by a roll-back that did not end)
};

struct JournalContent {
    std::vector<JournalStep> steps;
    bool finished = false;  // every step was taken: what remains is removing what was set aside
};

enum class JournalReading {
    Empty,       // no whole first line: written before anything was changed
    Readable,
    Unreadable,  // not a journal of ours, or a line that is not ours: nothing in it is trusted
};

// The lines of a journal (UTF-8, each ending in "\n").
std::string JournalHeaderLine();
std::string JournalStepLine(const JournalStep& step);
// A roll-back puts steps back from the last one down: its mark says that every step from
// `index` on is back (or needed nothing), so that a later start does not undo it again.
std::string JournalUndoneLine(size_t index);
std::string JournalFinishedLine();

// Reads a journal. A last line without its end was being written when the installation
// ended: the step it announces was not begun, and it is passed over. Every path must be a
// name below the program's folder (no drive, root, parent step, device or stream name);
// a staging folder must be named like the installation's own ("~update" and a number).
JournalReading ReadJournal(const std::string& bytes, JournalContent& content);

// Whether a journal path may name something in the program's folder.
bool IsJournalPath(const std::wstring& path);

// What putting a step back does, given what exists now. Every step is written before it
// is taken, and a move's target never exists before its move: a step that was written but
// not taken therefore needs nothing.
enum class UndoAction { Nothing, MoveBack, Delete, RemoveFolder, RemoveTree };
UndoAction DecideUndo(const JournalStep& step, bool pathExists, bool toExists);

// Whether the file `name` (relative to the folder) is one the installation brought, which
// putting it back would remove; if so, `replaced` names the file it replaced, where that
// was set aside to (empty when none was). `exists` answers for a relative path.
template <class Exists>
bool BroughtByInstallation(const JournalContent& content, const std::wstring& name, Exists exists,
                           std::wstring& replaced)
{
    replaced.clear();
    bool brought = false;
    for (const JournalStep& step : content.steps) {
        if (step.undone || step.kind != JournalStepKind::Move || _wcsicmp(step.to.c_str(), name.c_str()) != 0) continue;
        if (!exists(step.to) || exists(step.path)) continue;  // not (or no longer) moved there
        for (const JournalStep& origin : content.steps) {
            bool staged = origin.kind == JournalStepKind::Staging && step.path.size() > origin.path.size() &&
                          _wcsnicmp(step.path.c_str(), origin.path.c_str(), origin.path.size()) == 0 &&
                          step.path[origin.path.size()] == L'\\';
            bool downloaded = origin.kind == JournalStepKind::Create && _wcsicmp(origin.path.c_str(), step.path.c_str()) == 0;
            if (staged || downloaded) brought = true;
        }
    }
    if (!brought) return false;
    for (const JournalStep& step : content.steps)
        if (!step.undone && step.kind == JournalStepKind::Move && _wcsicmp(step.path.c_str(), name.c_str()) == 0 &&
            exists(step.to))
            replaced = step.to;
    return true;
}

// What ending a finished installation does with a step: the files it set aside (names
// ending in ".~aside" and a number) are deleted, its staging folders removed.
UndoAction DecideFinish(const JournalStep& step, bool pathExists, bool toExists);

// The journal file: each line written and flushed to the disk before the change it
// announces is made.
class UpdateJournal {
public:
    UpdateJournal() {}
    UpdateJournal(const UpdateJournal&) = delete;
    UpdateJournal& operator=(const UpdateJournal&) = delete;

    // Begins a journal in the folder (ends in a backslash); refused when one is there.
    bool Begin(const std::wstring& folder);
    // Opens the journal left in the folder and reads it whole (at most the limit).
    bool OpenExisting(const std::wstring& folder, std::string& bytes);
    bool Append(const std::string& line);
    bool IsOpen() const { return m_file.IsOpen(); }
    // Lets the file go; it stays for the next start.
    void Close() { m_file.Close(); }
    // Closes and deletes it: the last thing an installation or a recovery does.
    bool Remove();

    static std::wstring PathIn(const std::wstring& folder) { return folder + UpdateJournalName; }

private:
    FileHolder m_file;
    std::wstring m_path;
};
