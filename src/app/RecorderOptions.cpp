/*
 * Parses the console recorder's command line, turns a --sensor text into a selector that matches a
 * sensor by ID or by name, and tells whether an output path names a device. ParseRecorderArguments
 * resets the options and walks the arguments once, consuming the value after --sensor, --seconds
 * and --interval, and stops at the first problem with one sentence in `problem`. The checks that
 * tie options together run only after the walk. A selector made by MakeSelector is then tried by
 * SelectorMatches against a sensor's ID and name.
 */
#include "app/RecorderOptions.h"

#include "sensors/SensorDetails.h"

// The text printed by --help; its limits (1 to 31622400 seconds, 0 to 4294967295 ms) are the ones
// ParseRecorderArguments enforces through MostSeconds and ParseWhole.
const wchar_t RecorderUsage[] =
    L"Usage:\n"
    L"  orvane-record --list\n"
    L"  orvane-record [--sensor <ID or name>]... [--seconds N] [--interval MS] [--stats] [--force] <file.csv | ->\n"
    L"\n"
    L"Records every data report of the chosen sensors (all of them when none is named) to a\n"
    L"CSV file in the viewer's format, sensors that arrive meanwhile included when they match.\n"
    L"\"-\" writes to standard output. Ctrl+C, Ctrl+Break or closing the console end the\n"
    L"recording with whole rows.\n"
    L"\n"
    L"  --list           list every sensor: ID, name, type, category, state, current and\n"
    L"                   minimum report interval\n"
    L"  --sensor S       record the sensor of this ID, or of this friendly name (repeatable)\n"
    L"  --seconds N      stop after N seconds (1 to 31622400)\n"
    L"  --interval MS    ask each chosen sensor for this report interval while recording (0:\n"
    L"                   its default; not below a chosen sensor's minimum); its former\n"
    L"                   interval is put back at the end\n"
    L"  --stats          at the end, print each chosen sensor's report health and verdict\n"
    L"  --force          replace an existing file\n"
    L"  --help           this text\n"
    L"\n"
    L"Progress (rows written and dropped, reports a second per sensor) goes to standard error.\n"
    L"\n"
    L"Exit codes:\n"
    L"  0  done\n"
    L"  1  a chosen sensor failed its verdict (with --stats)\n"
    L"  2  bad arguments (nothing was changed or written)\n"
    L"  3  no sensor matched\n"
    L"  4  the file could not be written (the rows written stay whole)\n"
    L"  5  the sensor platform is not available\n";

namespace {

bool IsOption(const wchar_t* argument, const wchar_t* name)
{
    // Exact, case-sensitive comparison: "--Help" is no option and ends in the unknown-option
    // branch.
    return wcscmp(argument, name) == 0;
}

// A whole number from `low` to `high`, nothing else.
bool ParseWhole(const wchar_t* text, unsigned long long low, unsigned long long high, DWORD& value)
{
    // Null or empty text fails; no sign, space or other character is taken, though leading zeros
    // are ("007" gives 7).
    if (!text || !*text) return false;
    unsigned long long number = 0;
    for (const wchar_t* at = text; *at; at++) {
        if (*at < L'0' || *at > L'9') return false;
        number = number * 10 + (unsigned)(*at - L'0');
        // Checking after each digit keeps `number` from overflowing, since `high` fits 32 bits:
        // "4294967296" for --interval fails on its last digit.
        if (number > high) return false;
    }
    // `low` is checked only once the whole text is read, so "0" for --seconds fails here.
    if (number < low) return false;
    // Both callers' `high` fits a DWORD, so the cast loses nothing.
    value = (DWORD)number;
    return true;
}

}  // namespace

int ParseRecorderArguments(int count, const wchar_t* const* arguments, RecorderOptions& options, WideString& problem)
{
    // Fresh options and an empty problem, so nothing from an earlier call remains and success
    // leaves `problem` empty.
    options = RecorderOptions();
    problem.Clear();
    for (int i = 0; i < count; i++) {
        const wchar_t* argument = arguments[i];
        // The next argument, used only by options that take a value; those skip it with i++.
        const wchar_t* value = i + 1 < count ? arguments[i + 1] : nullptr;
        if (IsOption(argument, L"--help") || IsOption(argument, L"-h") || IsOption(argument, L"/?")) {
            options.help = true;
        } else if (IsOption(argument, L"--list")) {
            options.list = true;
        } else if (IsOption(argument, L"--stats")) {
            options.stats = true;
        } else if (IsOption(argument, L"--force")) {
            options.force = true;
        } else if (IsOption(argument, L"--sensor")) {
            // An option in its place is a forgotten value, not a sensor's name.
            if (!value || !*value || (value[0] == L'-' && value[1] == L'-')) {
                problem.Assign(L"--sensor needs a sensor's ID or name.");
                return 0;
            }
            options.sensors.push_back(WideString(value));
            i++;
        } else if (IsOption(argument, L"--seconds")) {
            if (!value) {
                problem.Assign(L"--seconds needs a number of seconds.");
                return 0;
            }
            // "--seconds 0" or "--seconds 1.5" fail; a value is taken even if it looks like an
            // option, and then fails here with its text quoted.
            if (!ParseWhole(value, 1, MostSeconds, options.seconds)) {
                problem.Format(L"--seconds must be a whole number from 1 to %lu, not \"%ls\".", (unsigned long)MostSeconds,
                               value);
                return 0;
            }
            options.hasSeconds = true;
            i++;
        } else if (IsOption(argument, L"--interval")) {
            if (!value) {
                problem.Assign(L"--interval needs a number of milliseconds.");
                return 0;
            }
            // 0 is allowed: the usage gives it as the sensor's default interval.
            if (!ParseWhole(value, 0, 0xFFFFFFFFull, options.interval)) {
                problem.Format(L"--interval must be a whole number of milliseconds from 0 to 4294967295, not \"%ls\".",
                               value);
                return 0;
            }
            options.hasInterval = true;
            i++;
        } else if (argument[0] == L'-' && argument[1] != L'\0') {
            problem.Format(L"Unknown option \"%ls\".", argument);
            return 0;
        } else {
            // Leading spaces are skipped only to test for an empty name; the file is kept as
            // given, spaces included.
            const wchar_t* at = argument;
            while (*at == L' ') at++;
            if (!*at) {
                problem.Assign(L"The file's name is empty.");
                return 0;
            }
            if (options.hasFile) {
                problem.Format(L"Only one file can be recorded to (\"%ls\" and \"%ls\" were given).", options.file.Text(),
                               argument);
                return 0;
            }
            options.file.Assign(argument);
            options.hasFile = true;
        }
    }
    // Help skips the checks below, such as a missing file, but not the errors already returned
    // during the walk.
    if (options.help) return 1;
    if (options.list) {
        // --force is not checked, so "--list --force" is accepted.
        if (options.hasFile || options.hasSeconds || options.hasInterval || options.stats || !options.sensors.empty()) {
            problem.Assign(L"--list takes no other options and no file.");
            return 0;
        }
        return 1;
    }
    if (!options.hasFile) {
        problem.Assign(L"Name the file to record to (\"-\" for standard output).");
        return 0;
    }
    return 1;
}

SensorSelector MakeSelector(const wchar_t* text)
{
    // `byName` keeps its default of true, so every selector can match by name as well.
    SensorSelector selector;
    selector.text.Assign(text);
    // The ID as the list prints it, or without its braces.
    WideString braced;
    // Both "{…}" and the bare ID are accepted; 38 is the 36 characters of an ID plus two braces.
    // `text` must not be null.
    if (text[0] == L'{')
        braced.Assign(text);
    else
        braced.Format(L"{%ls}", text);
    GUID id;
    // A text that does not parse as an ID stays a name only.
    if (braced.Length() == 38 && SUCCEEDED(CLSIDFromString((LPOLESTR)braced.Text(), &id))) {
        selector.byId = true;
        selector.id = id;
    }
    return selector;
}

bool SelectorMatches(const SensorSelector& selector, const GUID& id, const wchar_t* name)
{
    // When the IDs differ, an ID-shaped text still goes on to be compared as a name.
    if (selector.byId && IsEqualGUID(selector.id, id)) return true;
    // A text shaped like an ID may still be a sensor's name.
    if (!selector.byName || !name) return false;
    // Any case of any letter ("éclairage" for "Éclairage"); a system without the wide
    // comparison folds the plain letters only.
    int compared = CompareStringW(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, selector.text.Text(), -1, name, -1);
    // CompareStringW answers 0 on failure, and then the plain case-insensitive comparison decides.
    return compared ? compared == CSTR_EQUAL : selector.text.EqualsNoCase(name);
}

bool IsDeviceName(const wchar_t* path)
{
    // Two slashes, one character, a slash: "\\.\X" is a device, while "\\?\…" and a one-character
    // server name such as "\\a\share" are not.
    if (!path) return false;
    // "\\.\NUL" is the device namespace; behind "\\?\" names are taken as they are
    // written, device names among them (a long path, "\\?\C:\...\nul", is a file).
    if ((path[0] == L'\\' || path[0] == L'/') && (path[1] == L'\\' || path[1] == L'/') && path[2] && path[3] &&
        (path[3] == L'\\' || path[3] == L'/'))
        return path[2] == L'.';
    // The name is what follows the last slash, backslash or colon: "C:\data\con.csv" gives
    // "con.csv".
    const wchar_t* name = path;
    for (const wchar_t* at = path; *at; at++)
        if (*at == L'\\' || *at == L'/' || *at == L':') name = at + 1;
    // The system takes "NUL.csv" and "nul " for the device too.
    wchar_t base[16];
    int length = 0;
    // Copies the base up to the first dot, at most 15 characters.
    while (name[length] && name[length] != L'.' && length < 15) {
        base[length] = name[length];
        length++;
    }
    // Stopping at 15 characters before a dot or the end means a base longer than any device name.
    if (name[length] && name[length] != L'.') return false;
    while (length > 0 && base[length - 1] == L' ') length--;
    base[length] = L'\0';
    static const wchar_t* const devices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$", L"CLOCK$"};
    for (const wchar_t* device : devices)
        if (!_wcsicmp(base, device)) return true;
    // Only COM1 to COM9 and LPT1 to LPT9: "COM0" fails the digit test and "COM10" the length.
    return length == 4 && (!_wcsnicmp(base, L"COM", 3) || !_wcsnicmp(base, L"LPT", 3)) && base[3] >= L'1' &&
           base[3] <= L'9';
}
