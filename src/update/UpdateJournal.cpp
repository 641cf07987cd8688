/*
 * Writes and reads the installation journal as UTF-8 lines of tab-separated fields. The layout is
 * a header line, then one line per step (move, create, folder, staging), then any "undone" marks
 * from a roll-back or a single "finished" mark. The line builders produce what
 * UpdateJournal::Append writes and flushes. ReadJournal parses the bytes that OpenExisting returns
 * and rejects anything out of order or naming an unacceptable path. DecideUndo and DecideFinish
 * then turn each parsed step, together with what exists on disk now, into an action.
 */
#include "update/UpdateJournal.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "update/UpdateRules.h"

const wchar_t* const UpdateJournalName = L"orvane.update-journal";
const wchar_t* const UnreadJournalName = L"orvane.update-journal.unread";

// Number 0 gives the bare name; 3 gives the bare name followed by "3", which IsUnreadJournalName
// accepts.
std::wstring UnreadJournalNameNumbered(unsigned number)
{
    return number ? UnreadJournalName + std::to_wstring(number) : std::wstring(UnreadJournalName);
}

bool IsUnreadJournalName(const wchar_t* name)
{
    size_t length = wcslen(UnreadJournalName);
    // The prefix is compared without regard to case, and only ASCII digits may follow it; no
    // digits at all is accepted, so the bare name matches too.
    if (!name || _wcsnicmp(name, UnreadJournalName, length) != 0) return false;
    for (const wchar_t* c = name + length; *c; c++)
        if (*c < L'0' || *c > L'9') return false;
    return true;
}

bool IsSetAsideName(const wchar_t* name)
{
    // Only the first occurrence of the marker is checked. One or more digits must follow it up to
    // the end: "a.dll.~aside2" matches, while "a.~aside" and "a.~aside2x" do not.
    const wchar_t* marker = name ? wcsstr(name, L".~aside") : nullptr;
    if (!marker) return false;
    const wchar_t* digits = marker + 7;
    if (!*digits) return false;
    for (const wchar_t* c = digits; *c; c++)
        if (*c < L'0' || *c > L'9') return false;
    return true;
}

namespace {

// Must be the whole first line, byte for byte; a prefix of it without a newline counts as a header
// cut off while it was written.
const char* const HeaderText = "orvane update journal 1";

// An empty result stands both for empty input and for a failed conversion; the second call fills
// exactly the size the first one measured.
std::string Utf8(const std::wstring& text)
{
    if (text.empty()) return std::string();
    int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), (int)text.size(), nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::string();
    std::string bytes((size_t)size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), (int)text.size(), &bytes[0], size, nullptr, nullptr);
    return bytes;
}

// Invalid UTF-8 fails rather than being replaced, so ReadJournal treats such a path as unreadable;
// empty bytes give empty text and success.
bool FromUtf8(const std::string& bytes, std::wstring& text)
{
    text.clear();
    if (bytes.empty()) return true;
    int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), (int)bytes.size(), nullptr, 0);
    if (size <= 0) return false;
    text.assign((size_t)size, L'\0');
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), (int)bytes.size(), &text[0], size) == size;
}

// Always yields at least one field: "a\tb" gives two fields, "" gives one empty field, and a
// trailing tab adds an empty field, so ReadJournal's field counts catch stray tabs.
void SplitFields(const std::string& line, std::vector<std::string>& fields)
{
    fields.clear();
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
}

// Accepts "~update" followed by one to nine ASCII digits and nothing else, with the prefix
// compared case-sensitively: "~update12" passes, while "~update", "~UPDATE1" and "~update1\x"
// fail.
bool IsStagingName(const std::wstring& path)
{
    const size_t prefix = 7;  // "~update"
    if (path.size() <= prefix || path.size() > prefix + 9 || path.compare(0, prefix, L"~update") != 0) return false;
    for (size_t i = prefix; i < path.size(); i++)
        if (path[i] < L'0' || path[i] > L'9') return false;
    return true;
}

// At most nine digits keep the value below 10^9, so the accumulation cannot overflow. The value
// must also be below limit, so a mark only names a step already read: with three steps, "2" passes
// and "3" fails. Leading zeros are accepted.
bool ReadIndex(const std::string& text, size_t limit, size_t& index)
{
    if (text.empty() || text.size() > 9) return false;
    size_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (size_t)(c - '0');
    }
    if (value >= limit) return false;
    index = value;
    return true;
}

// Returns a pointer into path's own buffer, usable only while path lives unchanged; a path without
// a backslash is its own leaf.
const wchar_t* LeafName(const std::wstring& path)
{
    size_t slash = path.rfind(L'\\');
    return path.c_str() + (slash == std::wstring::npos ? 0 : slash + 1);
}

}  // namespace

std::string JournalHeaderLine()
{
    return std::string(HeaderText) + "\n";
}

// Only a Move writes `to`, so the field counts match what ReadJournal requires: three for a move,
// two for the other kinds.
std::string JournalStepLine(const JournalStep& step)
{
    switch (step.kind) {
    case JournalStepKind::Move:
        return "move\t" + Utf8(step.path) + "\t" + Utf8(step.to) + "\n";
    case JournalStepKind::Create:
        return "create\t" + Utf8(step.path) + "\n";
    case JournalStepKind::MakeFolder:
        return "folder\t" + Utf8(step.path) + "\n";
    case JournalStepKind::Staging:
        return "staging\t" + Utf8(step.path) + "\n";
    }
    // Reached only for a value outside the enum; the empty line then adds nothing to the file.
    return std::string();
}

// ReadJournal keeps the lowest index among all marks, so each later, lower mark extends the
// roll-back further down.
std::string JournalUndoneLine(size_t index)
{
    return "undone\t" + std::to_string(index) + "\n";
}

std::string JournalFinishedLine()
{
    return "finished\n";
}

bool IsJournalPath(const std::wstring& path)
{
    // Backslashes only (the installation writes no other separator), no longer than a
    // path the system takes without its long-path prefix.
    if (path.empty() || path.size() >= MAX_PATH || path.find(L'/') != std::wstring::npos) return false;
    // An embedded null would cut the path short for the C-string check below, so it is refused
    // outright.
    if (path.find(L'\0') != std::wstring::npos) return false;
    // Passing false allows several components; IsSafeFileName refuses roots, drives, empty parts,
    // "." and "..", trailing dots or blanks, reserved characters and device names.
    return IsSafeFileName(path.c_str(), false);
}

JournalReading ReadJournal(const std::string& bytes, JournalContent& content)
{
    // Cleared first; on an Unreadable result it can still hold the steps read before the bad line.
    content = JournalContent();
    size_t end = bytes.find('\n');
    // A first line cut off while it was written begins the header; anything else is not ours.
    if (end == std::string::npos)
        return bytes.size() <= strlen(HeaderText) && bytes.compare(0, bytes.size(), HeaderText, bytes.size()) == 0
                   ? JournalReading::Empty
                   : JournalReading::Unreadable;
    // The length test rejects a first line that merely begins with the header and carries more
    // after it.
    if (bytes.compare(0, end, HeaderText) != 0 || end != strlen(HeaderText)) return JournalReading::Unreadable;
    std::vector<std::string> fields;
    // SIZE_MAX means no undone mark yet; after the first mark it holds the lowest index marked,
    // and from then on only further marks may follow.
    size_t undoneFrom = SIZE_MAX;
    for (size_t start = end + 1; start < bytes.size();) {
        end = bytes.find('\n', start);
        if (end == std::string::npos) break;  // cut off while it was written: that step was not begun
        std::string line = bytes.substr(start, end - start);
        start = end + 1;
        // Nothing follows the end, and only marks follow a roll-back's first mark.
        if (content.finished) return JournalReading::Unreadable;
        SplitFields(line, fields);
        // SplitFields always yields one field, so fields[0] exists even for an empty line; such a
        // line matches no word and makes the journal Unreadable.
        const std::string& word = fields[0];
        if (word == "finished" && fields.size() == 1) {
            // A roll-back that has begun cannot also be finished, so a finished mark after an
            // undone mark is rejected.
            if (undoneFrom != SIZE_MAX) return JournalReading::Unreadable;
            content.finished = true;
            continue;
        }
        if (word == "undone" && fields.size() == 2) {
            size_t index = 0;
            // After four steps, for example, "undone\t4" fails, because index 4 names no step yet.
            if (!ReadIndex(fields[1], content.steps.size(), index)) return JournalReading::Unreadable;
            if (index < undoneFrom) undoneFrom = index;
            continue;
        }
        if (undoneFrom != SIZE_MAX) return JournalReading::Unreadable;
        JournalStep step;
        // The expected field count is the word plus one path, or the word plus two paths for a
        // move.
        size_t paths = 2;
        if (word == "move") {
            step.kind = JournalStepKind::Move;
            paths = 3;
        } else if (word == "create") {
            step.kind = JournalStepKind::Create;
        } else if (word == "folder") {
            step.kind = JournalStepKind::MakeFolder;
        } else if (word == "staging") {
            step.kind = JournalStepKind::Staging;
        } else {
            return JournalReading::Unreadable;
        }
        if (fields.size() != paths || !FromUtf8(fields[1], step.path) || !IsJournalPath(step.path))
            return JournalReading::Unreadable;
        if (paths == 3 && (!FromUtf8(fields[2], step.to) || !IsJournalPath(step.to)))
            return JournalReading::Unreadable;
        if (step.kind == JournalStepKind::Staging && !IsStagingName(step.path)) return JournalReading::Unreadable;
        // No step may name the journal file itself (case ignored), so no undo or finish action
        // derived from a step ever targets the journal.
        if (_wcsicmp(step.path.c_str(), UpdateJournalName) == 0 || _wcsicmp(step.to.c_str(), UpdateJournalName) == 0)
            return JournalReading::Unreadable;
        content.steps.push_back(step);
    }
    // With undoneFrom still SIZE_MAX the loop does nothing. Otherwise every step from the lowest
    // marked index to the end is flagged: with steps 0-4 and marks 4, 3 and 2, steps 2, 3 and 4
    // are flagged.
    for (size_t index = undoneFrom; index < content.steps.size(); index++) content.steps[index].undone = true;
    return JournalReading::Readable;
}

// A move is put back only when its target exists and its source does not, meaning the rename
// happened and nothing has taken the old name since; in every other case it is left alone. Each
// other kind is removed whenever its path exists.
UndoAction DecideUndo(const JournalStep& step, bool pathExists, bool toExists)
{
    if (step.undone) return UndoAction::Nothing;
    switch (step.kind) {
    case JournalStepKind::Move:
        return toExists && !pathExists ? UndoAction::MoveBack : UndoAction::Nothing;
    case JournalStepKind::Create:
        return pathExists ? UndoAction::Delete : UndoAction::Nothing;
    case JournalStepKind::MakeFolder:
        return pathExists ? UndoAction::RemoveFolder : UndoAction::Nothing;
    case JournalStepKind::Staging:
        return pathExists ? UndoAction::RemoveTree : UndoAction::Nothing;
    }
    return UndoAction::Nothing;
}

// Does not look at `undone`. It deletes a move's target only while that target exists and its leaf
// is a set-aside name, and it removes staging folders that exist; created files and made folders
// stay.
UndoAction DecideFinish(const JournalStep& step, bool pathExists, bool toExists)
{
    if (step.kind == JournalStepKind::Move && toExists && IsSetAsideName(LeafName(step.to))) return UndoAction::Delete;
    if (step.kind == JournalStepKind::Staging && pathExists) return UndoAction::RemoveTree;
    return UndoAction::Nothing;
}

bool UpdateJournal::Begin(const std::wstring& folder)
{
    m_file.Close();
    m_path = PathIn(folder);
    // Any existing file at the journal path refuses the start, so an earlier journal, which may
    // still need recovery, is never overwritten.
    if (GetFileAttributesW(m_path.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
    if (!m_file.Open(m_path.c_str(), FileHolder::WriteNew)) return false;
    if (Append(JournalHeaderLine())) return true;
    // When the header cannot be written and flushed, the new file is deleted so that no headerless
    // journal is left behind.
    Remove();
    return false;
}

bool UpdateJournal::OpenExisting(const std::wstring& folder, std::string& bytes)
{
    m_file.Close();
    bytes.clear();
    m_path = PathIn(folder);
    if (!m_file.Open(m_path.c_str(), FileHolder::ReadWriteExisting)) return false;
    ULONGLONG size = m_file.Size();
    // The oversized file stays open and untouched; a lone newline makes ReadJournal see a first
    // line that is not the header and report Unreadable.
    if (size > UpdateJournalByteLimit) {
        bytes = "\n";  // a first line that is not the header: nothing of ours
        return true;
    }
    bytes.assign((size_t)size, '\0');
    DWORD read = 0;
    // An empty file skips the read and yields empty bytes, which ReadJournal reads as Empty; a
    // short or failed read closes the file and fails.
    if (size && (!m_file.Read(&bytes[0], (DWORD)size, &read) || read != size)) {
        m_file.Close();
        return false;
    }
    // A line cut off by the end of the process (or of the power) was never begun: it goes,
    // so that a mark appended now starts a line of its own instead of spoiling that one.
    // Only from a journal of ours: a file that does not begin with the header keeps every
    // byte, whatever it is.
    const std::string header = JournalHeaderLine();
    size_t whole = bytes.find_last_of('\n');
    // keep is the length through the last newline: for a header followed by "move\tx" without an
    // ending, the cut removes exactly "move\tx". With no newline at all keep is 0, but then the
    // bytes cannot start with the whole header line, so nothing is cut.
    size_t keep = whole == std::string::npos ? 0 : whole + 1;
    if (keep < bytes.size() && bytes.compare(0, header.size(), header) == 0) {
        // The file is truncated on disk first, then bytes, so the next Append lands right after
        // the last whole line.
        if (!m_file.Seek((LONGLONG)keep, FILE_BEGIN) || !m_file.SetEnd()) {
            m_file.Close();
            return false;
        }
        bytes.resize(keep);
    }
    return true;
}

bool UpdateJournal::Append(const std::string& line)
{
    // Seeks to the end before every write, so each line follows whatever the file holds at that
    // moment.
    if (!m_file.IsOpen() || !m_file.Seek(0, FILE_END)) return false;
    if (!m_file.Write(line.data(), (DWORD)line.size())) return false;
    // Success requires the flush to complete; only then may the change that the line announces be
    // made.
    return FlushFileBuffers(m_file.Handle()) != 0;
}

bool UpdateJournal::Remove()
{
    m_file.Close();
    // An empty m_path (neither Begin nor OpenExisting called) counts as success, and so does a
    // delete that fails with ERROR_FILE_NOT_FOUND, a journal that is already gone.
    return m_path.empty() || FileHolder::Delete(m_path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
}
