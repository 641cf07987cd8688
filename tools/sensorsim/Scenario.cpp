/*
 * Parses a scenario's text, one line at a time, into sensor definitions, a timeline of timed
 * changes and replay requests, all held by Scenario. A `sensor` line opens a block that the
 * following setting lines fill through the `current` pointer, and a `replay` or `at` line closes
 * it; an `at` line can name only a sensor defined above it. Values, constant properties and
 * timeline property changes all pass through ParseValue, the latter two by building the words of a
 * `value ... const` line. Any error clears everything parsed and gives the line number, and the
 * timeline is sorted by time at the end.
 */
#include "Scenario.h"

#include <math.h>
#include <stdlib.h>
#include <wchar.h>

#include <algorithm>

#include "sensors/PropertyKeyNames.h"

namespace {

// Splits a line into blank-separated words; double quotes keep blanks in one word.
bool SplitWords(const std::wstring& line, std::vector<std::wstring>& words)
{
    // Words are runs of non-blank characters. A double quote at the start of a word begins a
    // quoted word that runs to the next quote, with no escape for a quote inside it; an unclosed
    // one fails the whole line.
    words.clear();
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && iswspace(line[i])) i++;
        if (i >= line.size()) break;
        std::wstring word;
        if (line[i] == L'"') {
            size_t end = line.find(L'"', i + 1);
            if (end == std::wstring::npos) return false;
            word = line.substr(i + 1, end - i - 1);
            i = end + 1;
            words.push_back(word);
            // The mark lets callers tell `name "none"`, a name of that text, from `name none`, and
            // lets `replay` insist on a quoted path. An empty quoted word is the mark alone.
            words.back().insert(0, 1, L'\x1');  // marks a quoted word
            continue;
        }
        while (i < line.size() && !iswspace(line[i])) word += line[i++];
        words.push_back(word);
    }
    return true;
}

bool IsQuoted(const std::wstring& word)
{
    return !word.empty() && word[0] == L'\x1';
}

std::wstring Unquoted(const std::wstring& word)
{
    return IsQuoted(word) ? word.substr(1) : word;
}

// wcstod must consume the whole text, so "12ms" fails while forms such as "1e3" and "-0.5" pass;
// "NaN" is matched exactly first.
bool ParseNumber(const std::wstring& text, double& value)
{
    if (text.empty()) return false;
    // Not every C library reads it; a number too large for a double gives the infinities.
    if (text == L"NaN") {
        value = NAN;
        return true;
    }
    wchar_t* end = nullptr;
    value = wcstod(text.c_str(), &end);
    return end && *end == L'\0';
}

bool ParseUnsigned(const std::wstring& text, DWORD& value)
{
    double number;
    // Goes through a double, so a text is taken if its value is whole and within 0..4294967295:
    // "1e3" gives 1000, while "2.5" and "-1" fail.
    if (!ParseNumber(text, number) || number < 0 || number > 4294967295.0 || number != (DWORD)number) return false;
    value = (DWORD)number;
    return true;
}

bool ParseNamedGuid(const std::wstring& text, GUID& guid)
{
    // A braced GUID text is tried first; any other text is looked up by name through GuidByName.
    if (ParseGuidText(text, guid)) return true;
    return GuidByName(text.c_str(), guid);
}

struct TypeName {
    const wchar_t* name;
    VARTYPE type;
};

// The type words of `value` and `property` lines. The `[]` types keep number lists in elements,
// and "values" keeps a list of key=number pairs in keys and elements.
const TypeName TypeNames[] = {
    {L"r4", VT_R4},
    {L"r8", VT_R8},
    {L"lpwstr", VT_LPWSTR},
    {L"i1", VT_I1},
    {L"ui1", VT_UI1},
    {L"i2", VT_I2},
    {L"ui2", VT_UI2},
    {L"i4", VT_I4},
    {L"ui4", VT_UI4},
    {L"i8", VT_I8},
    {L"ui8", VT_UI8},
    {L"cy", VT_CY},
    {L"decimal", VT_DECIMAL},
    {L"date", VT_DATE},
    {L"bool", VT_BOOL},
    {L"error", VT_ERROR},
    {L"filetime", VT_FILETIME},
    {L"clsid", VT_CLSID},
    {L"empty", VT_EMPTY},
    {L"ui1[]", VT_VECTOR | VT_UI1},
    {L"r8[]", VT_VECTOR | VT_R8},
    {L"ui4[]", VT_VECTOR | VT_UI4},
    {L"values", VT_UNKNOWN},
};

bool IsNumeric(VARTYPE type)
{
    // The types the sine, walk, counter and spike generators may drive; cy and decimal are not
    // among them.
    return type == VT_R4 || type == VT_R8 || type == VT_I1 || type == VT_UI1 || type == VT_I2 || type == VT_UI2 ||
           type == VT_I4 || type == VT_UI4 || type == VT_I8 || type == VT_UI8 || type == VT_DATE || type == VT_BOOL ||
           type == VT_ERROR;
}

// Types whose constants are kept digit for digit: a double cannot hold every 64-bit
// integer, currency or decimal.
bool IsExact(VARTYPE type)
{
    return type == VT_I1 || type == VT_UI1 || type == VT_I2 || type == VT_UI2 || type == VT_I8 || type == VT_UI8 ||
           type == VT_CY || type == VT_DECIMAL;
}

// "-123.4500" as a decimal: at most 28 digits after the point, a magnitude below 2^96.
bool ParseDecimal(const std::wstring& text, DECIMAL& value)
{
    // The value is zeroed first so scale, sign and the high part start at 0; one leading '+' or
    // '-' is allowed.
    ZeroMemory(&value, sizeof(value));
    size_t at = 0;
    if (at < text.size() && (text[at] == L'-' || text[at] == L'+')) {
        if (text[at] == L'-') value.sign = DECIMAL_NEG;
        at++;
    }
    // The 96-bit magnitude is built as three 32-bit parts. Each digit multiplies every part by 10
    // from the least significant (index 2) upward, adding the digit at the bottom and passing the
    // carry up; a carry out of the top means the magnitude reached 2^96 and the text is refused.
    ULONG parts[3] = {0, 0, 0};  // most significant first
    bool digits = false, point = false;
    for (; at < text.size(); at++) {
        if (text[at] == L'.' && !point) {
            point = true;
            continue;
        }
        if (text[at] < L'0' || text[at] > L'9') return false;
        // Each digit after the point raises scale, and a 29th fails. "-123.4500" gives magnitude
        // 1234500, scale 4 and DECIMAL_NEG.
        if (point && ++value.scale > 28) return false;
        ULONGLONG carry = (ULONGLONG)(text[at] - L'0');
        for (int i = 2; i >= 0; i--) {
            ULONGLONG product = (ULONGLONG)parts[i] * 10 + carry;
            parts[i] = (ULONG)product;
            carry = product >> 32;
        }
        if (carry) return false;
        digits = true;
    }
    value.Hi32 = parts[0];
    value.Lo64 = ((ULONGLONG)parts[1] << 32) | parts[2];
    // At least one digit is needed, so "", "-" and "." fail while "5." and ".5" pass; a second
    // point is not a digit and fails.
    return digits;
}

// Whether a decimal fits the type whose constant it is.
bool FitsExact(VARTYPE type, const DECIMAL& value)
{
    // Currency is checked as its value times 10^4: "1.5" (15 at scale 1) becomes 15000 at scale 4,
    // each step refused if Lo64 would overflow. More than four decimals fail.
    DECIMAL scaled = value;
    if (type == VT_CY) {
        // Currency keeps four decimals.
        if (scaled.scale > 4) return false;
        for (; scaled.scale < 4; scaled.scale++) {
            if (scaled.Hi32 || scaled.Lo64 > 0xFFFFFFFFFFFFFFFFull / 10) return false;
            scaled.Lo64 *= 10;
        }
    } else if (type != VT_DECIMAL && scaled.scale) {
        return false;
    }
    if (type == VT_DECIMAL) return true;
    if (scaled.Hi32) return false;
    // A negative zero counts as non-negative, so "-0" fits even an unsigned type. Negatives may
    // reach limit + 1, such as -128 for i1 and -2^63 for i8, and unsigned types refuse any other
    // negative. Currency's scaled value is held to the i8 limits.
    bool negative = scaled.sign == DECIMAL_NEG && scaled.Lo64;
    ULONGLONG limit = type == VT_I1 ? 127 : type == VT_UI1 ? 255 : type == VT_I2 ? 32767 : type == VT_UI2 ? 65535 :
                      type == VT_UI8 ? 0xFFFFFFFFFFFFFFFFull : 0x7FFFFFFFFFFFFFFFull;
    bool isUnsigned = type == VT_UI1 || type == VT_UI2 || type == VT_UI8;
    if (negative) return !isUnsigned && scaled.Lo64 <= limit + 1;
    return scaled.Lo64 <= limit;
}

// Resets value first, so fields a generator does not use hold 0, GUID_NULL or nothing. The same
// fields serve every generator: number is the constant, start, base or sine offset; amplitude the
// sine amplitude, step or spike height; period the sine period or spike report number.
bool ParseValue(const std::vector<std::wstring>& words, ValueDefinition& value, std::wstring& error)
{
    // value <key> <type> <generator> [arguments] [fault]
    value = ValueDefinition();
    value.generator = Generator::Constant;
    value.number = value.amplitude = value.period = 0;
    value.guid = GUID_NULL;
    value.failAt = false;
    std::vector<std::wstring> rest(words.begin() + 1, words.end());
    // A trailing bare `fault` is taken off before anything else, so it may follow any generator
    // and its arguments.
    if (!rest.empty() && rest.back() == L"fault") {
        value.failAt = true;
        rest.pop_back();
    }
    if (rest.size() < 2) {
        error = L"value needs a key and a type";
        return false;
    }
    if (!ParseKeyText(rest[0], value.key)) {
        error = L"unknown property key " + rest[0];
        return false;
    }
    bool typed = false;
    for (const TypeName& t : TypeNames)
        if (rest[1] == t.name) {
            value.type = t.type;
            typed = true;
        }
    if (!typed) {
        error = L"unknown value type " + rest[1];
        return false;
    }
    // An empty value takes only a key and a type; with any further words the error is set and
    // false answered.
    if (value.type == VT_EMPTY) {
        if (rest.size() != 2) error = L"an empty value takes no generator";
        return rest.size() == 2;
    }
    if (rest.size() < 3) {
        error = L"value needs a generator";
        return false;
    }
    const std::wstring& generator = rest[2];
    size_t arguments = rest.size() - 3;
    // Arguments are unquoted before parsing, so a number may be written in quotes, and the error
    // shows it without its mark.
    auto number = [&](size_t i, double& out) {
        if (ParseNumber(Unquoted(rest[3 + i]), out)) return true;
        error = L"not a number: " + Unquoted(rest[3 + i]);
        return false;
    };
    if (generator == L"now") {
        if (value.type != VT_FILETIME && value.type != VT_LPWSTR) {
            error = L"now makes file times and texts only";
            return false;
        }
        value.generator = Generator::Now;
        // The comma expression sets the error and yields false only when arguments were given.
        return arguments == 0 || (error = L"now takes no arguments", false);
    }
    if (generator == L"const") {
        if (arguments != 1) {
            error = L"const takes one argument";
            return false;
        }
        std::wstring argument = Unquoted(rest[3]);
        if (value.type == VT_LPWSTR) {
            value.text = argument;
            return true;
        }
        if (value.type == VT_CLSID) {
            if (ParseNamedGuid(argument, value.guid)) return true;
            error = L"not a GUID: " + argument;
            return false;
        }
        // Exact types keep their digits in value.exact after the range check for the type, and a
        // double in value.number as well; ui8 18446744073709551615 is exact in exact but rounded
        // in number.
        if (IsExact(value.type)) {
            if (!ParseDecimal(argument, value.exact) || !FitsExact(value.type, value.exact)) {
                error = L"not a number of its type: " + argument;
                return false;
            }
            return number(0, value.number);
        }
        if (value.type == VT_UNKNOWN) {
            // <key>=<number>;<key>=<number>...
            size_t start = 0;
            while (start <= argument.size()) {
                size_t end = argument.find(L';', start);
                std::wstring piece = argument.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
                size_t equals = piece.rfind(L'=');
                PROPERTYKEY key;
                double element;
                if (equals == std::wstring::npos || !ParseKeyText(piece.substr(0, equals), key) ||
                    !ParseNumber(piece.substr(equals + 1), element)) {
                    error = L"not a list of <key>=<number>: " + argument;
                    return false;
                }
                value.keys.push_back(key);
                value.elements.push_back(element);
                if (end == std::wstring::npos) break;
                start = end + 1;
            }
            return true;
        }
        if (value.type & VT_VECTOR) {
            size_t start = 0;
            // Elements are comma-separated numbers; an empty element, as in "1,,2" or after a
            // trailing comma, fails ParseNumber.
            while (start <= argument.size()) {
                size_t comma = argument.find(L',', start);
                std::wstring piece = argument.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start);
                double element;
                if (!ParseNumber(piece, element)) {
                    error = L"not a number list: " + argument;
                    return false;
                }
                value.elements.push_back(element);
                if (comma == std::wstring::npos) break;
                start = comma + 1;
            }
            return true;
        }
        return number(0, value.number);
    }
    // Every generator below needs a numeric type, which rules out texts, GUIDs, lists, file times,
    // cy and decimal.
    if (!IsNumeric(value.type)) {
        error = generator + L" makes numbers only";
        return false;
    }
    if (generator == L"sine") {
        if (arguments < 2 || arguments > 3) {
            error = L"sine takes amplitude, period and an optional offset";
            return false;
        }
        value.generator = Generator::Sine;
        if (!number(0, value.amplitude) || !number(1, value.period)) return false;
        // A zero or negative period is refused; the offset, when given, goes to number, which
        // otherwise stays 0.
        if (value.period <= 0) {
            error = L"the period must be positive";
            return false;
        }
        return arguments < 3 || number(2, value.number);
    }
    if (generator == L"walk" || generator == L"counter") {
        if (arguments != 2) {
            error = generator + L" takes a start and a step";
            return false;
        }
        value.generator = generator == L"walk" ? Generator::Walk : Generator::Counter;
        return number(0, value.number) && number(1, value.amplitude);
    }
    if (generator == L"spike") {
        if (arguments != 3) {
            error = L"spike takes a base, a height and a report number";
            return false;
        }
        value.generator = Generator::Spike;
        return number(0, value.number) && number(1, value.amplitude) && number(2, value.period);
    }
    error = L"unknown generator " + generator;
    return false;
}

// A timeline's new value for a property of a known type: the same rules as a constant.
bool ParseProperty(const std::wstring& key, VARTYPE type, const std::wstring& text, ValueDefinition& property,
                   std::wstring& error)
{
    // Maps a known type back to its type word and parses the text as a const of it, so a timeline
    // change obeys the same format and range rules as a declared property. Vector, list and empty
    // types have no entry and are refused.
    static const struct {
        VARTYPE type;
        const wchar_t* name;
    } Names[] = {{VT_R4, L"r4"},       {VT_R8, L"r8"},         {VT_I4, L"i4"},     {VT_UI4, L"ui4"},
                 {VT_I1, L"i1"},       {VT_UI1, L"ui1"},       {VT_I2, L"i2"},     {VT_UI2, L"ui2"},
                 {VT_I8, L"i8"},       {VT_UI8, L"ui8"},       {VT_CY, L"cy"},     {VT_DECIMAL, L"decimal"},
                 {VT_DATE, L"date"},
                 {VT_BOOL, L"bool"},   {VT_ERROR, L"error"},   {VT_LPWSTR, L"lpwstr"},
                 {VT_FILETIME, L"filetime"}, {VT_CLSID, L"clsid"}};
    for (const auto& name : Names)
        if (name.type == type) return ParseValue({L"value", key, name.name, L"const", text}, property, error);
    error = L"a property of this type cannot change: " + key;
    return false;
}

}  // namespace

// Gives a type to a few published keys that a timeline may change without a property line: the
// text names map to lpwstr, the report interval names to ui4, and any other key gets VT_EMPTY. The
// names are resolved through KeyByName on every call.
VARTYPE DefaultPropertyType(const PROPERTYKEY& key)
{
    static const wchar_t* const Texts[] = {L"SENSOR_PROPERTY_MANUFACTURER", L"SENSOR_PROPERTY_MODEL",
                                           L"SENSOR_PROPERTY_SERIAL_NUMBER"};
    static const wchar_t* const Numbers[] = {L"SENSOR_PROPERTY_MIN_REPORT_INTERVAL",
                                             L"SENSOR_PROPERTY_CURRENT_REPORT_INTERVAL"};
    PROPERTYKEY known;
    for (const wchar_t* name : Texts)
        if (KeyByName(name, known) && SameKey(known, key)) return VT_LPWSTR;
    for (const wchar_t* name : Numbers)
        if (KeyByName(name, known) && SameKey(known, key)) return VT_UI4;
    return VT_EMPTY;
}

// Checks the exact braced shape, hex digits with dashes at 9, 14, 19 and 24, before
// CLSIDFromString is called, so only a 38-character braced GUID reaches it. Answers 1 or 0.
int ParseGuidText(const std::wstring& text, GUID& guid)
{
    if (text.size() != 38 || text[0] != L'{' || text[37] != L'}') return 0;
    for (size_t i = 1; i < 37; i++) {
        bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash ? text[i] != L'-' : !iswxdigit(text[i])) return 0;
    }
    std::vector<wchar_t> copy(text.begin(), text.end());
    copy.push_back(L'\0');
    return SUCCEEDED(CLSIDFromString(copy.data(), &guid)) ? 1 : 0;
}

int ParseKeyText(const std::wstring& text, PROPERTYKEY& key)
{
    // A published name is tried first. Otherwise a braced GUID must be followed by a comma and a
    // pid that ParseUnsigned takes, so a pid "1e1" reads as 10.
    if (KeyByName(text.c_str(), key)) return 1;
    size_t comma = text.find(L',');
    if (comma == std::wstring::npos) return 0;
    DWORD pid;
    if (!ParseGuidText(text.substr(0, comma), key.fmtid) || !ParseUnsigned(text.substr(comma + 1), pid)) return 0;
    key.pid = pid;
    return 1;
}

int ParseStateText(const std::wstring& text, int& state)
{
    // State names map to their position, ready 0 through error 5; any other state is a whole
    // number up to 0x7FFFFFFF, so "no-data" and "2" give the same state.
    static const wchar_t* const Names[] = {L"ready", L"not-available", L"no-data",
                                           L"initializing", L"access-denied", L"error"};
    for (int i = 0; i < 6; i++)
        if (text == Names[i]) {
            state = i;
            return 1;
        }
    DWORD number;
    if (!ParseUnsigned(text, number) || number > 0x7FFFFFFF) return 0;
    state = (int)number;
    return 1;
}

int Scenario::FindSensor(const GUID& id) const
{
    // A linear search by id, -1 when absent. Parse uses it to refuse a repeated sensor and to
    // resolve the sensor an `at` line names.
    for (size_t i = 0; i < sensors.size(); i++)
        if (IsEqualGUID(sensors[i].id, id)) return (int)i;
    return -1;
}

int Scenario::Parse(const std::wstring& text, std::wstring& error)
{
    // Starts from an empty scenario, so a Scenario can be parsed again. fail clears everything
    // too, so a failed parse leaves no partial sensors, timeline or replays and answers 0.
    sensors.clear();
    timeline.clear();
    replays.clear();
    error.clear();
    size_t start = 0;
    int lineNumber = 0;
    SensorDefinition* current = nullptr;
    auto fail = [&](const std::wstring& why) {
        wchar_t prefix[32];
        swprintf(prefix, 32, L"line %d: ", lineNumber);
        error = prefix + why;
        sensors.clear();
        timeline.clear();
        replays.clear();
        return 0;
    };
    // Runs while start <= size, so a last line without a newline is still read; start then becomes
    // size + 1 and the loop ends. A trailing CR is removed so CRLF text parses alike.
    while (start <= text.size()) {
        size_t end = text.find(L'\n', start);
        std::wstring line = text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        start = end == std::wstring::npos ? text.size() + 1 : end + 1;
        lineNumber++;
        if (!line.empty() && line.back() == L'\r') line.pop_back();
        size_t first = line.find_first_not_of(L" \t");
        // Blank lines and lines whose first non-blank character is '#' are skipped but still
        // counted, so error line numbers match the text.
        if (first == std::wstring::npos || line[first] == L'#') continue;
        std::vector<std::wstring> words;
        if (!SplitWords(line, words)) return fail(L"unclosed quote");
        const std::wstring& keyword = words[0];
        size_t count = words.size();

        if (keyword == L"sensor") {
            if (count < 2 || count > 3 || (count == 3 && words[2] != L"absent")) return fail(L"sensor <id> [absent]");
            SensorDefinition sensor;
            if (!ParseGuidText(words[1], sensor.id)) return fail(L"not a GUID: " + words[1]);
            if (FindSensor(sensor.id) >= 0) return fail(L"sensor defined twice: " + words[1]);
            sensor.category = GUID_NULL;
            sensor.type = GUID_NULL;
            sensor.nameKind = NameKind::None;
            sensor.state = 0;
            sensor.interval = 0;
            sensor.present = count == 2;
            sensor.failGetData = false;
            sensor.failCollectionIndex = false;
            sensor.failProperties = false;
            sensor.jitter = sensor.drop = sensor.burstCount = sensor.burstPeriod = sensor.stampLate = 0;
            sensor.stamp = StampKind::Now;
            sensors.push_back(sensor);
            // current is taken from back() right after each push_back, so a reallocation by a
            // later sensor line never leaves it pointing at an old block. A sensor starts with
            // interval 0 and is absent only with `absent`.
            current = &sensors.back();
            continue;
        }
        if (keyword == L"replay") {
            // replay "<file>" [loop] [speed <factor>]
            ReplayRequest replay;
            replay.loop = false;
            replay.speed = 1;
            replay.line = lineNumber;
            // The path must be a quoted, non-empty word. loop and speed may each appear once, in
            // either order, and speed must lie in 0.01..100.
            if (count < 2 || !IsQuoted(words[1]) || Unquoted(words[1]).empty())
                return fail(L"replay \"<file>\" [loop] [speed <factor>]");
            replay.path = Unquoted(words[1]);
            bool speed = false;
            for (size_t i = 2; i < count; i++) {
                if (words[i] == L"loop" && !replay.loop) {
                    replay.loop = true;
                } else if (words[i] == L"speed" && !speed && i + 1 < count && ParseNumber(words[i + 1], replay.speed) &&
                           replay.speed >= 0.01 && replay.speed <= 100) {
                    speed = true;
                    i++;
                } else {
                    return fail(L"replay \"<file>\" [loop] [speed <factor>]: a factor from 0.01 to 100");
                }
            }
            replays.push_back(replay);
            // A replay line ends the open sensor block, so later setting lines need a new sensor
            // line.
            current = nullptr;
            continue;
        }
        if (keyword == L"at") {
            // at <ms> <enter|leave|state|event> <sensor id> [state|event]
            TimelineEntry entry;
            entry.state = 0;
            entry.event = GUID_NULL;
            // The time is whole milliseconds through ParseUnsigned, and FindSensor sees only
            // sensors defined on earlier lines.
            if (count < 4 || !ParseUnsigned(words[1], entry.at)) return fail(L"at <ms> <what> <sensor> [argument]");
            GUID id;
            if (!ParseGuidText(words[3], id) || (entry.sensor = FindSensor(id)) < 0)
                return fail(L"no such sensor: " + words[3]);
            const std::wstring& what = words[2];
            if (what == L"enter" || what == L"leave") {
                if (count != 4) return fail(what + L" takes no argument");
                entry.kind = what == L"enter" ? TimelineKind::Enter : TimelineKind::Leave;
            } else if (what == L"state") {
                if (count != 5 || !ParseStateText(words[4], entry.state)) return fail(L"state needs a sensor state");
                entry.kind = TimelineKind::State;
            } else if (what == L"event") {
                if (count != 5 || !ParseNamedGuid(words[4], entry.event)) return fail(L"event needs an event GUID");
                entry.kind = TimelineKind::Event;
            } else if (what == L"property") {
                // The new value takes the type the sensor's property already has.
                PROPERTYKEY key;
                if (count != 6 || !ParseKeyText(words[4], key)) return fail(L"property <sensor> <key> <value>");
                // The type comes from the sensor's own property line for the key when it has one,
                // else from DefaultPropertyType, and a key with neither is refused. Property lines
                // refuse duplicates, so at most one entry matches.
                VARTYPE type = DefaultPropertyType(key);
                for (const ValueDefinition& known : sensors[(size_t)entry.sensor].properties)
                    if (IsEqualGUID(known.key.fmtid, key.fmtid) && known.key.pid == key.pid) type = known.type;
                if (type == VT_EMPTY) return fail(L"the sensor has no property " + words[4]);
                std::wstring why;
                if (!ParseProperty(words[4], type, words[5], entry.property, why)) return fail(why);
                entry.kind = TimelineKind::Property;
            } else {
                return fail(L"unknown timeline entry " + what);
            }
            timeline.push_back(entry);
            current = nullptr;
            continue;
        }
        // Every other keyword sets something on the open block, which a sensor line must have
        // opened with no replay or at line since.
        if (!current) return fail(keyword + L" outside a sensor block");
        if (keyword == L"category" || keyword == L"type") {
            if (count != 2 || !ParseNamedGuid(words[1], keyword == L"category" ? current->category : current->type))
                return fail(keyword + L" needs a GUID or a published name");
        } else if (keyword == L"name") {
            if (count != 2) return fail(L"name \"text\" | none | fail");
            // A quoted word is a name text even when it reads none or fail; unquoted, only those
            // two words are allowed.
            if (IsQuoted(words[1])) {
                current->nameKind = NameKind::Text;
                current->name = Unquoted(words[1]);
            } else if (words[1] == L"none") {
                current->nameKind = NameKind::None;
            } else if (words[1] == L"fail") {
                current->nameKind = NameKind::Fail;
            } else {
                return fail(L"name \"text\" | none | fail");
            }
        } else if (keyword == L"state") {
            if (count != 2 || !ParseStateText(words[1], current->state)) return fail(L"unknown state");
        } else if (keyword == L"interval") {
            if (count != 2 || !ParseUnsigned(words[1], current->interval)) return fail(L"interval <milliseconds>");
        } else if (keyword == L"jitter") {
            // jitter must be above 0, drop at least 2, and a burst 1 to 1000 reports with a period
            // above 0; stamp takes none, or late with a delay above 0.
            if (count != 2 || !ParseUnsigned(words[1], current->jitter) || current->jitter == 0)
                return fail(L"jitter <milliseconds>: a whole number above 0");
        } else if (keyword == L"drop") {
            if (count != 2 || !ParseUnsigned(words[1], current->drop) || current->drop < 2)
                return fail(L"drop <n>: every n-th report, n of 2 or more");
        } else if (keyword == L"burst") {
            if (count != 3 || !ParseUnsigned(words[1], current->burstCount) || current->burstCount < 1 ||
                current->burstCount > 1000 || !ParseUnsigned(words[2], current->burstPeriod) || current->burstPeriod == 0)
                return fail(L"burst <count> <milliseconds>: count 1 to 1000, milliseconds above 0");
        } else if (keyword == L"stamp") {
            if (count == 2 && words[1] == L"none") {
                current->stamp = StampKind::None;
            } else if (count == 3 && words[1] == L"late" && ParseUnsigned(words[2], current->stampLate) &&
                       current->stampLate > 0) {
                current->stamp = StampKind::Late;
            } else {
                return fail(L"stamp late <milliseconds> | none: milliseconds above 0");
            }
        } else if (keyword == L"fault") {
            if (count == 2 && words[1] == L"getdata")
                current->failGetData = true;
            else if (count == 2 && words[1] == L"index")
                current->failCollectionIndex = true;
            else if (count == 2 && words[1] == L"properties")
                current->failProperties = true;
            else
                return fail(L"fault getdata | index | properties");
        } else if (keyword == L"value") {
            ValueDefinition value;
            std::wstring why;
            // The line's words, keyword included, go to ParseValue, which skips the first word.
            if (!ParseValue(words, value, why)) return fail(why);
            current->values.push_back(value);
        } else if (keyword == L"property") {
            // property <key> <type> <constant>, a value that never changes by itself
            if (count < 3 || count > 4) return fail(L"property <key> <type> [<value>]");
            std::vector<std::wstring> asValue = {L"value", words[1], words[2]};
            if (count == 4) {
                asValue.push_back(L"const");
                asValue.push_back(words[3]);
            }
            ValueDefinition property;
            std::wstring why;
            if (!ParseValue(asValue, property, why)) return fail(why);
            // Duplicates are found by fmtid and pid, so a key given once by name and once as
            // {GUID},pid is still a duplicate.
            for (size_t i = 0; i < current->properties.size(); i++)
                if (IsEqualGUID(current->properties[i].key.fmtid, property.key.fmtid) &&
                    current->properties[i].key.pid == property.key.pid)
                    return fail(L"property given twice: " + words[1]);
            current->properties.push_back(property);
        } else {
            return fail(L"unknown keyword " + keyword);
        }
    }
    // stable_sort orders the timeline by time and keeps file order among entries at the same
    // millisecond.
    std::stable_sort(timeline.begin(), timeline.end(),
                     [](const TimelineEntry& a, const TimelineEntry& b) { return a.at < b.at; });
    return 1;
}
