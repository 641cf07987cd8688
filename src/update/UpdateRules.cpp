/*
 * Holds the updater's pure decisions: when to check, what query to send, whether a version is
 * newer, how localised text and file names are formed, which names and contents count as code or
 * data, which program to restart, refusal messages and the signer key check. The functions share
 * no state beyond read-only tables and use only their arguments and the system's locale and
 * conversion calls. IsSafeFileName, with its device-name test, is also the check behind the
 * journal's path rule.
 */
#include "update/UpdateRules.h"

#include <string.h>
#include <wctype.h>

#include <string>

#include "common/Sha256.h"
#include "platform/ShellFolders.h"

namespace {

const DWORD SevenDays = 604800;
// A stored value equal to this asks only for a reset, never a check.
const DWORD NeverMark = 0xFFFFFFFF;

bool IsSeparator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

// Examples: "con.txt" has base "CON" and matches; "com1 .log" loses its trailing blank to "COM1"
// and matches; "console" has a seven-character base that is in no list and does not match.
bool IsDeviceName(const wchar_t* component, int length)
{
    // The part before the first dot, without trailing blanks, is what the system compares.
    int base = 0;
    while (base < length && component[base] != L'.') base++;
    while (base > 0 && component[base - 1] == L' ') base--;
    wchar_t upper[8];
    // Bases shorter than three or longer than seven characters cannot match, and that bound keeps
    // the eight-slot buffer within range.
    if (base < 3 || base > 7) return false;
    for (int i = 0; i < base; i++) {
        wchar_t c = component[i];
        // Only ASCII letters are upper-cased; every other character compares as it is.
        upper[i] = (c >= L'a' && c <= L'z') ? (wchar_t)(c - 32) : c;
    }
    upper[base] = 0;
    static const wchar_t* const names[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    for (const wchar_t* name : names)
        if (wcscmp(upper, name) == 0) return true;
    // The system counts the superscript digits one to three as port numbers as well.
    wchar_t digit = upper[3];
    // For a three-character base upper[3] is the terminator, so only four-character names reach
    // the COM and LPT test.
    bool portNumber = (digit >= L'1' && digit <= L'9') || digit == 0x00B9 || digit == 0x00B2 || digit == 0x00B3;
    if (base == 4 && (wcsncmp(upper, L"COM", 3) == 0 || wcsncmp(upper, L"LPT", 3) == 0) && portNumber) return true;
    return false;
}

// Compares with towlower and treats either separator as a backslash, so "Bin/A.exe" equals
// "bin\a.exe"; both strings must end at the same place.
bool SameName(const wchar_t* a, const wchar_t* b)
{
    for (;; a++, b++) {
        wchar_t x = IsSeparator(*a) ? L'\\' : *a, y = IsSeparator(*b) ? L'\\' : *b;
        if (towlower(x) != towlower(y)) return false;
        if (!x) return true;
    }
}

}  // namespace

// Skips while the stored time plus seven days is at or after now. With stored 1000 the due time is
// 605800, so now 605000 skips and now 605801 checks.
CheckTiming DecideCheckTiming(DWORD stored, DWORD now)
{
    if (stored == NeverMark) return CheckTiming::ResetOnly;
    DWORD due = stored + SevenDays;  // 32-bit sum, as stored
    if (due >= now) return CheckTiming::Skip;
    return CheckTiming::Check;
}

void BuildQueryAddress(const wchar_t* queryAddress, DWORD options, const wchar_t* versionText,
                       const wchar_t* identity, const wchar_t* language, const wchar_t* itemType,
                       const wchar_t* itemName, WideString& address)
{
    if (!queryAddress) queryAddress = L"";
    // Parameters go after "?", or after "&" when the address already holds a query; null arguments
    // become empty text, except language, which becomes "en".
    wchar_t separator = wcschr(queryAddress, L'?') ? L'&' : L'?';
    if (options & UpdateOptions::Inventory)
        address.Format(L"%s%ca=updates&d=0&f=16&l=%s&g=%s&i=<Larchmere><Inventory><Item Type=\"%s\" Name=\"%s\" "
                       L"Version=\"%s\" /></Inventory></Larchmere>",
                       queryAddress, separator, language ? language : L"en", identity ? identity : L"",
                       itemType ? itemType : L"", itemName ? itemName : L"", versionText ? versionText : L"");
    else
        address.Format(L"%s%cv=%s&id=%s", queryAddress, separator, versionText ? versionText : L"",
                       identity ? identity : L"");
}

void UserLanguageName(WideString& name)
{
    LANGID language = NormaliseUserLanguage(GetUserDefaultLangID());
    wchar_t buffer[16] = {0};
    // Falls back to "en" when the locale call fails or gives an empty name.
    if (GetLocaleInfoW(MAKELCID(language, SORT_DEFAULT), LOCALE_SISO639LANGNAME, buffer, 16) > 0 && buffer[0])
        name = buffer;
    else
        name = L"en";
}

bool IsNewerVersion(unsigned runningMajor, unsigned runningMinor, unsigned offeredMajor, unsigned offeredMinor)
{
    // The major number decides unless it is equal: running 2.9 against offered 3.0 is newer, and
    // running 2.10 against offered 2.9 is not.
    if (offeredMajor != runningMajor) return offeredMajor > runningMajor;
    return offeredMinor > runningMinor;
}

// Each character may carry one UTF-8 byte. A character above 0xFF means the text is already
// decoded, and it is kept as is. Otherwise any byte of 0x80 or above triggers UTF-8 decoding, so
// the characters 0xC3 0xA9 become one é. Plain ASCII, invalid UTF-8, or no buffer from text all
// keep the raw text.
void DecodeLocalisedText(const wchar_t* raw, WideString& text)
{
    if (!raw) raw = L"";
    std::string bytes;
    bool high = false;
    for (const wchar_t* c = raw; *c; c++) {
        if (*c > 0xFF) {  // the component decoded it: the text is final
            text = raw;
            return;
        }
        if (*c >= 0x80) high = true;
        bytes += (char)(BYTE)*c;
    }
    if (high) {
        int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), (int)bytes.size(), nullptr, 0);
        if (length > 0) {
            wchar_t* buffer = text.Buffer(length + 1);
            if (buffer) {
                MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), (int)bytes.size(), buffer, length);
                buffer[length] = 0;
                text.SyncLength();
                return;
            }
        }
    }
    text = raw;
}

void AddNameSuffix(const wchar_t* path, const wchar_t* suffix, WideString& result)
{
    if (!path) path = L"";
    int length = (int)wcslen(path);
    int dot = -1;
    for (int i = length - 1; i >= 0; i--) {
        if (IsSeparator(path[i])) break;  // a dot in a folder's name is no extension
        if (path[i] != L'.') continue;
        wchar_t next = path[i + 1];
        // A dot followed by a blank or a separator starts no extension, and the scan goes on
        // leftwards.
        if (next == L' ' || IsSeparator(next)) continue;
        dot = i;
        break;
    }
    if (dot < 0) {
        // Without a dot in the last component the suffix is simply appended: "bin\setup" with "-1"
        // gives "bin\setup-1".
        result.Format(L"%s%s", path, suffix);
        return;
    }
    int end = dot;
    while (end < length && path[end] != L'?') end++;
    WideString extension;
    extension.Assign(path + dot, end - dot);
    if (dot >= length - 4) {
        // With the extension's dot among the last four characters, the suffix goes before it:
        // "setup.exe" with "-1" gives "setup-1.exe".
        result.Assign(path, dot);
        result.Append(suffix);
        result.Append(extension);
        result.Append(path + end);
    } else {
        result.Format(L"%s%s%s", path, suffix, extension.Text());
    }
}

// Takes the text after the first "=" if there is one, then the part after its last separator
// unless that separator ends the text. "x?file=dl/setup.exe" gives "setup.exe", while "a/b/" stays
// "a/b/".
void SetupProgramName(const wchar_t* address, WideString& name)
{
    if (!address) address = L"";
    const wchar_t* text = address;
    if (const wchar_t* equals = wcschr(address, L'=')) text = equals + 1;
    const wchar_t* last = nullptr;
    for (const wchar_t* c = text; *c; c++)
        if (IsSeparator(*c)) last = c;
    if (last && last[1]) text = last + 1;
    name = text;
}

// Checks each component as a separator or the end is reached. "bin\tool.exe" passes, while
// "bin\..\x", "c:\x", "bin\" and "nul.txt" fail; with singleName, any second component fails.
bool IsSafeFileName(const wchar_t* name, bool singleName)
{
    if (!name || !name[0] || IsSeparator(name[0])) return false;
    const wchar_t* component = name;
    for (const wchar_t* c = name;; c++) {
        if (*c && !IsSeparator(*c)) {
            // Control characters and the reserved punctuation, including the ":" of a drive or
            // stream, are refused anywhere in the name.
            if (*c < 0x20 || wcschr(L"<>:\"|?*", *c)) return false;
            continue;
        }
        int length = (int)(c - component);
        if (length == 0) return false;  // empty step, or a trailing separator
        wchar_t last = component[length - 1];
        if (last == L'.' || last == L' ') return false;  // ".", "..", and names the system would strip
        if (IsDeviceName(component, length)) return false;
        if (!*c) break;
        if (singleName) return false;
        component = c + 1;
    }
    return true;
}

bool IsWebAddress(const wchar_t* address)
{
    if (!address) return false;
    size_t scheme = 0;
    if (_wcsnicmp(address, L"http://", 7) == 0)
        scheme = 7;
    else if (_wcsnicmp(address, L"https://", 8) == 0)
        scheme = 8;
    else
        return false;
    const wchar_t* host = address + scheme;
    if (!*host || *host == L'/' || *host == L'\\') return false;
    // Nothing the shell or a command line could read as a second argument or a quote.
    for (const wchar_t* c = address; *c; c++)
        if (*c <= L' ' || *c == L'"' || *c == 0x7F) return false;
    return true;
}

DWORD PeHeaderOffset(const BYTE* head, size_t headSize)
{
    if (!head || headSize < 0x40 || head[0] != 'M' || head[1] != 'Z') return 0;
    // A little-endian 32-bit value read at 0x3C; 0 stands for input that is too short or does not
    // start with "MZ".
    return (DWORD)head[0x3C] | (DWORD)head[0x3D] << 8 | (DWORD)head[0x3E] << 16 | (DWORD)head[0x3F] << 24;
}

// peHeader is the bytes the caller read at the offset given by PeHeaderOffset. Any start of "MZ"
// or "ZM" marks an image, and program is set only when a PE signature sits at an offset of at
// least 0x40.
FileContent ClassifyContent(const BYTE* head, size_t headSize, const BYTE* peHeader, size_t peHeaderSize)
{
    FileContent content;
    static const BYTE CompoundMark[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    if (head && headSize >= 8 && memcmp(head, CompoundMark, 8) == 0) content.compound = true;
    // The system starts any file that begins with either order of the mark, with or
    // without a PE header (an old DOS program): all of them are code.
    if (head && headSize >= 2 && ((head[0] == 'M' && head[1] == 'Z') || (head[0] == 'Z' && head[1] == 'M')))
        content.image = true;
    if (content.image && PeHeaderOffset(head, headSize) >= 0x40 && peHeader && peHeaderSize >= 24 &&
        memcmp(peHeader, "PE\0\0", 4) == 0) {
        // The PE signature takes four bytes and the characteristics field sits at byte 18 of the
        // file header after it, so it is bytes 22 and 23.
        WORD characteristics = (WORD)(peHeader[22] | peHeader[23] << 8);
        content.program = (characteristics & IMAGE_FILE_EXECUTABLE_IMAGE) && !(characteristics & IMAGE_FILE_DLL);
    }
    return content;
}

// Judges the text after the last dot, which must lie in the last component. For compound content
// only an unstarted ".msi" counts. Otherwise ".exe" always counts, and ".dll" counts when not
// started and not a program image.
bool IsCodeFileName(const wchar_t* name, const FileContent& content, bool started)
{
    const wchar_t* dot = name ? wcsrchr(name, L'.') : nullptr;
    if (!dot || wcspbrk(dot, L"\\/")) return false;
    if (content.compound) return !started && _wcsicmp(dot, L".msi") == 0;
    if (_wcsicmp(dot, L".exe") == 0) return true;
    return !started && !content.program && _wcsicmp(dot, L".dll") == 0;
}

bool IsDataFileName(const wchar_t* name)
{
    if (!name || !name[0]) return false;
    const wchar_t* last = name;
    for (const wchar_t* c = name; *c; c++)
        if (IsSeparator(*c)) last = c + 1;
    const wchar_t* dot = wcsrchr(last, L'.');
    // A last component with no dot counts as data, so "readme" and even "dir.d\file" pass; the
    // extension is compared without regard to case.
    if (!dot) return true;
    // Text, documents of data and pictures: read by programs, never run.
    static const wchar_t* const extensions[] = {L".txt", L".md",  L".xml", L".ini", L".json",
                                                L".png", L".ico", L".bmp", L".cur"};
    for (const wchar_t* extension : extensions)
        if (_wcsicmp(dot, extension) == 0) return true;
    return false;
}

void ChooseRestartProgram(const wchar_t* execute, const std::vector<std::wstring>& installed, WideString& name)
{
    name.Clear();
    // name stays empty unless execute passes IsSafeFileName and matches an installed file. The
    // installed spelling is returned, so "bin/app.exe" matching "Bin\App.exe" gives "Bin\App.exe".
    if (!execute || !execute[0] || !IsSafeFileName(execute, false)) return;
    for (const std::wstring& file : installed) {
        if (SameName(file.c_str(), execute)) {
            name = file.c_str();
            return;
        }
    }
}

int FindName(const std::vector<std::wstring>& names, const wchar_t* name)
{
    for (size_t i = 0; i < names.size(); i++)
        if (SameName(names[i].c_str(), name)) return (int)i;
    // Gives the first match under SameName's rules, or -1 when none matches.
    return -1;
}

void RefusalText(Refusal refusal, const wchar_t* name, const wchar_t* offered, WideString& text)
{
    if (!name) name = L"";
    if (!offered) offered = L"";
    const wchar_t* const Unchanged = L" The program was not changed.";
    switch (refusal) {
    // None clears the text. Null name or offered texts read as empty, and every message ends with
    // the same unchanged-program sentence.
    case Refusal::None:
        text.Clear();
        return;
    case Refusal::NotSigned:
        text.Format(L"The update was not installed: \"%s\" does not carry the signature of this program's publisher.%s",
                    name, Unchanged);
        return;
    case Refusal::NotAllowed:
        text.Format(L"The update was not installed: \"%s\" is a kind of file that an update of this program never "
                    L"brings.%s",
                    name, Unchanged);
        return;
    case Refusal::NotAProgram:
        text.Format(L"The update was not installed: \"%s\" would be started, but it is not a program that carries the "
                    L"signature of this program's publisher.%s",
                    name, Unchanged);
        return;
    case Refusal::WrongVersion:
        text.Format(L"The update was not installed: \"%s\" is not version %s, the version offered.%s", name, offered,
                    Unchanged);
        return;
    case Refusal::NoProgram:
        text.Format(L"The update was not installed: it does not bring this program in version %s.%s", offered,
                    Unchanged);
        return;
    case Refusal::UnsafeEntry:
        text.Format(L"The update was not installed: its archive holds \"%s\", a hidden or system file or a name that "
                    L"Windows reserves for a device.%s",
                    name, Unchanged);
        return;
    case Refusal::UnverifiedSelf:
        text.Format(L"The update was not installed: this copy of the program cannot confirm its own publisher's "
                    L"signature, so it takes no update.%s",
                    Unchanged);
        return;
    }
}

bool SignerKeyMatches(const std::vector<BYTE>& publicKey, const wchar_t* digest)
{
    // Requires exactly 64 characters and compares each one, lowered, with the hex text that
    // Sha256Hex gives for the key; an empty key never matches.
    if (publicKey.empty() || !digest || wcslen(digest) != 64) return false;
    std::string actual = Sha256Hex(publicKey.data(), publicKey.size());
    for (size_t i = 0; i < 64; i++)
        if ((wchar_t)actual[i] != towlower(digest[i])) return false;
    return true;
}
