/*
 * Runs a simulated sensor platform behind COM. An engine singleton loads a scenario from the
 * SENSORSIM_SCENARIO path, a per-user registry value or a built-in resource, builds a SensorModel
 * per sensor and starts a thread for each, plus one for the timeline. Model threads generate or
 * replay reports on a schedule, keep the latest, and pass it to each subscribed SensorObject,
 * which forwards it to its client's sink. Managers make one SensorObject per model on demand.
 * Threads and client calls share each model through its critical section or interlocked fields,
 * and Stop joins every thread before freeing the models.
 */
#include "Simulator.h"

#include "Replay.h"

#include <math.h>
#include <propvarutil.h>
#include <stdio.h>

#include <algorithm>
#include <utility>

namespace {

// Answered for a missing property, an empty collection, a sensor not in a collection and a report
// without a time stamp.
const HRESULT NotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
const HRESULT NotConnected = HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
const double Pi = 3.14159265358979323846;

// Key of the event id inside an event's values.
const PROPERTYKEY EventIdKey = {SENSOR_EVENT_PARAMETER_COMMON_GUID, 2};
// A sensor that names no minimum report interval accepts nothing faster than this.
const DWORD DefaultMinimumInterval = 10;

// Advances a 64-bit linear congruential state and maps its top 53 bits, as many as a double holds
// exactly, onto [-1, 1); for example seed >> 11 equal to 2^52 gives 0.5 * 2 - 1 = 0.
double NextRandom(unsigned long long& seed)
{
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return (double)(seed >> 11) / (double)(1ull << 53) * 2.0 - 1.0;  // in [-1, 1)
}

// A set of numbers by key (VT_R8 each), in a value store of its own.
HRESULT MakeValueSet(const ValueDefinition& definition, PROPVARIANT& value)
{
    // Keys and elements are paired by position and the shorter list decides the count: 3 keys with
    // 2 elements give 2 entries. The store's reference moves into the PROPVARIANT, so
    // PropVariantClear releases it; on failure the store is released and `value` is left
    // untouched.
    ValueStore* store = new ValueStore();
    for (size_t i = 0; i < definition.keys.size() && i < definition.elements.size(); i++) {
        PROPVARIANT number;
        PropVariantInit(&number);
        number.vt = VT_R8;
        number.dblVal = definition.elements[i];
        HRESULT result = store->SetValue(definition.keys[i], &number);
        if (FAILED(result)) {
            store->Release();
            return result;
        }
    }
    value.vt = VT_UNKNOWN;
    value.punkVal = static_cast<IPortableDeviceValues*>(store);
    return S_OK;
}

HRESULT MakeVector(VARTYPE element, const std::vector<double>& values, PROPVARIANT& value)
{
    // Element size in bytes: 1 for VT_UI1, 4 for VT_UI4, 8 otherwise (VT_R8); three VT_R8 values
    // take 24 bytes.
    size_t size = element == VT_UI1 ? 1 : element == VT_UI4 ? 4 : 8;
    // An empty list gives a null pointer and a count of 0, which PropVariantClear accepts.
    void* memory = values.empty() ? nullptr : CoTaskMemAlloc(size * values.size());
    if (!values.empty() && !memory) return E_OUTOFMEMORY;
    for (size_t i = 0; i < values.size(); i++) {
        if (element == VT_UI1) ((BYTE*)memory)[i] = (BYTE)values[i];
        if (element == VT_UI4) ((ULONG*)memory)[i] = (ULONG)values[i];
        if (element == VT_R8) ((double*)memory)[i] = values[i];
    }
    value.vt = VT_VECTOR | element;
    // caub is written for every element type because all counted-array members share the same
    // count-then-pointer layout.
    value.caub.cElems = (ULONG)values.size();
    value.caub.pElems = (BYTE*)memory;
    return S_OK;
}

HRESULT MakeString(const std::wstring& text, PROPVARIANT& value)
{
    // The byte count includes the terminator: "abc" copies 8 bytes.
    size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    wchar_t* copy = (wchar_t*)CoTaskMemAlloc(bytes);
    if (!copy) return E_OUTOFMEMORY;
    memcpy(copy, text.c_str(), bytes);
    value.vt = VT_LPWSTR;
    value.pwszVal = copy;
    return S_OK;
}

HRESULT MakeGuid(const GUID& guid, PROPVARIANT& value)
{
    GUID* copy = (GUID*)CoTaskMemAlloc(sizeof(GUID));
    if (!copy) return E_OUTOFMEMORY;
    *copy = guid;
    value.vt = VT_CLSID;
    value.puuid = copy;
    return S_OK;
}

// Integer types are rounded with llround, so 2.5 becomes 3 for VT_I4, then cast to the narrower
// type; VT_BOOL is true for any nonzero number; an unlisted type leaves VT_EMPTY and answers
// E_INVALIDARG.
HRESULT MakeNumber(VARTYPE type, double number, PROPVARIANT& value)
{
    value.vt = type;
    switch (type) {
    case VT_R4: value.fltVal = (float)number; break;
    case VT_R8: value.dblVal = number; break;
    case VT_I1: value.cVal = (CHAR)llround(number); break;
    case VT_UI1: value.bVal = (BYTE)llround(number); break;
    case VT_I2: value.iVal = (SHORT)llround(number); break;
    case VT_UI2: value.uiVal = (USHORT)llround(number); break;
    case VT_I4: value.lVal = (LONG)llround(number); break;
    // A negative or zero number gives 0 instead of a converted negative.
    case VT_UI4: value.ulVal = number <= 0 ? 0 : (ULONG)llround(number); break;
    case VT_I8: value.hVal.QuadPart = llround(number); break;
    case VT_UI8: value.uhVal.QuadPart = number <= 0 ? 0 : (ULONGLONG)llround(number); break;
    case VT_DATE: value.date = number; break;
    case VT_BOOL: value.boolVal = number != 0 ? VARIANT_TRUE : VARIANT_FALSE; break;
    case VT_ERROR: value.scode = (SCODE)(LONG)llround(number); break;
    default: value.vt = VT_EMPTY; return E_INVALIDARG;
    }
    return S_OK;
}

// A constant kept digit for digit, in its own type.
HRESULT MakeExact(VARTYPE type, const DECIMAL& exact, PROPVARIANT& value)
{
    bool negative = exact.sign == DECIMAL_NEG;
    ULONGLONG magnitude = exact.Lo64;
    // Negating the unsigned magnitude and casting it gives the two's-complement negative, e.g.
    // magnitude 5 with DECIMAL_NEG gives -5.
    LONGLONG whole = negative ? (LONGLONG)(0 - magnitude) : (LONGLONG)magnitude;
    switch (type) {
    case VT_DECIMAL:
        // The decimal overlays the whole variant, its type tag included.
        value.decVal = exact;
        break;
    case VT_CY:
        // Currency holds four decimal places, so the magnitude is multiplied by 10 for each
        // missing place: 12.5 as Lo64 125 with scale 1 becomes 125000, i.e. 12.5000.
        for (BYTE scale = exact.scale; scale < 4; scale++) magnitude *= 10;
        value.cyVal.int64 = negative ? (LONGLONG)(0 - magnitude) : (LONGLONG)magnitude;
        break;
    case VT_UI8: value.uhVal.QuadPart = magnitude; break;
    case VT_I8: value.hVal.QuadPart = whole; break;
    case VT_I1: value.cVal = (CHAR)whole; break;
    case VT_UI1: value.bVal = (BYTE)whole; break;
    case VT_I2: value.iVal = (SHORT)whole; break;
    case VT_UI2: value.uiVal = (USHORT)whole; break;
    default: return E_INVALIDARG;
    }
    // The type tag is set after the switch because the VT_DECIMAL copy above overwrote it.
    value.vt = type;
    return S_OK;
}

// The types whose constants come from `exact` rather than `number`; VT_I4 and VT_UI4 are not among
// them and go through MakeNumber.
bool IsExactType(VARTYPE type)
{
    return type == VT_I1 || type == VT_UI1 || type == VT_I2 || type == VT_UI2 || type == VT_I8 || type == VT_UI8 ||
           type == VT_CY || type == VT_DECIMAL;
}

// The value of a constant: a property, which no generator moves.
HRESULT MakeConstant(const ValueDefinition& definition, PROPVARIANT& value)
{
    PropVariantInit(&value);
    switch (definition.type) {
    case VT_EMPTY:
        return S_OK;
    case VT_LPWSTR:
        return MakeString(definition.text, value);
    case VT_CLSID:
        return MakeGuid(definition.guid, value);
    case VT_UNKNOWN:
        return MakeValueSet(definition, value);
    case VT_FILETIME: {
        unsigned long long ticks = (unsigned long long)definition.number;
        value.vt = VT_FILETIME;
        value.filetime.dwLowDateTime = (DWORD)ticks;
        value.filetime.dwHighDateTime = (DWORD)(ticks >> 32);
        return S_OK;
    }
    default:
        break;
    }
    // Checked after the switch because a VT_VECTOR type never equals any case label; the element
    // type is the remaining low bits.
    if (definition.type & VT_VECTOR) return MakeVector(definition.type & ~VT_VECTOR, definition.elements, value);
    if (IsExactType(definition.type)) return MakeExact(definition.type, definition.exact, value);
    return MakeNumber(definition.type, definition.number, value);
}

// The value of one scenario value at `elapsed` milliseconds, for report number `report`
// stamped at `stamp`.
HRESULT MakeValue(SensorModel* model, size_t index, double elapsed, LONG report, const FILETIME& stamp,
                  PROPVARIANT& value)
{
    // Order matters: the fixed-type cases first, then vectors, then `exact` only for a Constant
    // generator, so a Sine or Counter on an integer type works from `number` and is rounded by
    // MakeNumber.
    const ValueDefinition& definition = model->definition.values[index];
    PropVariantInit(&value);
    switch (definition.type) {
    case VT_EMPTY:
        return S_OK;
    case VT_LPWSTR:
        // The Now generator on a string gives the local time when the report is made, formatted as
        // year-month-day hour:minute:second.
        if (definition.generator == Generator::Now) {
            SYSTEMTIME now;
            GetLocalTime(&now);
            wchar_t text[64];
            swprintf(text, 64, L"%04u-%02u-%02u %02u:%02u:%02u", now.wYear, now.wMonth, now.wDay, now.wHour,
                     now.wMinute, now.wSecond);
            return MakeString(text, value);
        }
        return MakeString(definition.text, value);
    case VT_CLSID:
        return MakeGuid(definition.guid, value);
    case VT_UNKNOWN:
        return MakeValueSet(definition, value);
    case VT_FILETIME: {
        // With the Now generator the value equals the report's own stamp; otherwise `number` is
        // read as fixed ticks.
        FILETIME time = stamp;
        if (definition.generator != Generator::Now) {
            unsigned long long ticks = (unsigned long long)definition.number;
            time.dwLowDateTime = (DWORD)ticks;
            time.dwHighDateTime = (DWORD)(ticks >> 32);
        }
        value.vt = VT_FILETIME;
        value.filetime = time;
        return S_OK;
    }
    default:
        break;
    }
    if (definition.type & VT_VECTOR) return MakeVector(definition.type & ~VT_VECTOR, definition.elements, value);
    if (definition.generator == Generator::Constant && IsExactType(definition.type))
        return MakeExact(definition.type, definition.exact, value);
    double number = definition.number;
    switch (definition.generator) {
    case Generator::Sine:
        // The period is in milliseconds: number 10, amplitude 2 and period 1000 at elapsed 250
        // give 10 + 2 * sin(pi / 2) = 12.
        number = definition.number + definition.amplitude * sin(2 * Pi * elapsed / definition.period);
        break;
    case Generator::Walk: {
        // Each call moves the walk by up to the amplitude either way and keeps the result in the
        // model; the lock is needed because GetData on a client thread can make reports while the
        // model's thread does, and both share `walk` and `seed`.
        EnterCriticalSection(&model->lock);
        model->walk[index] += definition.amplitude * NextRandom(model->seed);
        number = model->walk[index];
        LeaveCriticalSection(&model->lock);
        break;
    }
    case Generator::Counter:
        // Report numbers start at 0: start 5 and step 2 give 11 for report number 3.
        number = definition.number + definition.amplitude * (double)report;
        break;
    case Generator::Spike:
        // Only the report whose number equals `period` gets the spike height; every other report
        // gets the base, so period 4 spikes the fifth report.
        if ((double)report == definition.period) number = definition.amplitude;
        break;
    default:
        break;
    }
    return MakeNumber(definition.type, number, value);
}

// At most `limit` bytes of a file; false when it cannot be opened or read.
bool ReadFileBytes(const wchar_t* path, size_t limit, std::string& bytes, bool& cut)
{
    // `cut` tells whether the file holds more than `limit` bytes; the File wrapper closes the
    // handle on every return, the exceptional one included.
    bytes.clear();
    cut = false;
    struct File {
        HANDLE handle;
        ~File()
        {
            if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
        }
    } opened = {CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr)};
    HANDLE file = opened.handle;
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    try {
        char buffer[65536];
        for (;;) {
            DWORD read = 0;
            if (!ReadFile(file, buffer, sizeof(buffer), &read, nullptr)) {
                ok = false;
                break;
            }
            if (read == 0) break;
            // `bytes` never grows past `limit`, so `room` cannot wrap.
            size_t room = limit - bytes.size();
            bytes.append(buffer, read < room ? read : room);
            if (read > room || bytes.size() >= limit) {
                // When the file ends exactly at the limit, one more byte is read to tell a
                // full-sized file from a longer one.
                cut = read > room || (ReadFile(file, buffer, 1, &read, nullptr) && read > 0);
                break;
            }
        }
    } catch (...) {
        ok = false;
    }
    return ok;
}

std::wstring ReadScenarioFile(const wchar_t* path, bool& ok)
{
    // `ok` becomes true once the file opens, even if a read stops early; it is false only when the
    // file cannot be opened.
    ok = false;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return L"";
    std::string bytes;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0) bytes.append(buffer, read);
    CloseHandle(file);
    ok = true;
    // A UTF-16 little-endian byte order mark makes the bytes wide text as they stand; an odd
    // trailing byte is dropped by the halving.
    if (bytes.size() >= 2 && (unsigned char)bytes[0] == 0xFF && (unsigned char)bytes[1] == 0xFE)
        return std::wstring((const wchar_t*)(bytes.data() + 2), (bytes.size() - 2) / 2);
    // Otherwise the bytes are UTF-8, with a byte order mark skipped; an empty file gives empty
    // text.
    size_t skip = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    int n = MultiByteToWideChar(CP_UTF8, 0, bytes.data() + skip, (int)(bytes.size() - skip), nullptr, 0);
    std::wstring text((size_t)n, L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, bytes.data() + skip, (int)(bytes.size() - skip), &text[0], n);
    return text;
}

extern "C" IMAGE_DOS_HEADER __ImageBase;

// The scenario stored in this module's RCDATA resource named DEMO, read as UTF-8; without the
// resource the text is empty.
std::wstring BuiltInScenario()
{
    HMODULE module = (HMODULE)&__ImageBase;
    HRSRC resource = FindResourceW(module, L"DEMO", (LPCWSTR)RT_RCDATA);
    HGLOBAL loaded = resource ? LoadResource(module, resource) : nullptr;
    const char* data = loaded ? (const char*)LockResource(loaded) : nullptr;
    if (!data) return L"";
    int size = (int)SizeofResource(module, resource);
    int n = MultiByteToWideChar(CP_UTF8, 0, data, size, nullptr, 0);
    std::wstring text((size_t)n, L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, data, size, &text[0], n);
    return text;
}

}  // namespace

// The count SensorSimulatorLiveObjects reports; Prepare reads it to decide whether a reload is
// allowed.
volatile LONG g_liveObjects = 0;

// ---------------------------------------------------------------------------------------
// Engine

Engine& Engine::Instance()
{
    // A function-local static, built on the first call; every caller shares this one engine.
    static Engine engine;
    return engine;
}

Engine::Engine() : m_loaded(false), m_stop(nullptr), m_timeline(nullptr)
{
    InitializeCriticalSection(&m_reloadLock);
    InitializeCriticalSection(&m_lock);
    QueryPerformanceFrequency(&m_frequency);
    QueryPerformanceCounter(&m_start);
}

// Fractional milliseconds since m_start, which Load resets, so elapsed time, timeline moments and
// report stamps share one origin.
double Engine::ElapsedMilliseconds() const
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return (double)(now.QuadPart - m_start.QuadPart) * 1000.0 / (double)m_frequency.QuadPart;
}

void Engine::Prepare()
{
    SectionLock lock(m_reloadLock);
    // While any simulator object lives, the models it points to stay as they are; a reload happens
    // only with none alive. On the first call nothing is loaded, so Stop returns at once.
    if (m_loaded && g_liveObjects > 0) return;
    Stop();
    Load();
}

void Engine::Stop()
{
    if (!m_loaded) return;
    // m_stop is a manual-reset event, so this one signal wakes every thread and stays set until it
    // is closed.
    SetEvent(m_stop);
    std::vector<HANDLE> threads;
    if (m_timeline) threads.push_back(m_timeline);
    for (SensorModel* model : m_models)
        if (model->thread) threads.push_back(model->thread);
    // Every thread is joined before any model is freed, because the threads use the models, their
    // locks and the clocks.
    for (HANDLE thread : threads) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    for (SensorModel* model : m_models) {
        if (model->latest) model->latest->Release();
        DeleteCriticalSection(&model->lock);
        if (model->wake) CloseHandle(model->wake);
        delete model;
    }
    m_models.clear();
    for (ReplayClock* clock : m_clocks) delete clock;
    m_clocks.clear();
    CloseHandle(m_stop);
    m_stop = nullptr;
    m_timeline = nullptr;
    m_loaded = false;
}

void Engine::Load()
{
    std::wstring text;
    bool ok = true;
    wchar_t path[MAX_PATH];
    // The environment path wins; a value of MAX_PATH or more means it did not fit and the registry
    // is tried instead.
    DWORD n = GetEnvironmentVariableW(L"SENSORSIM_SCENARIO", path, MAX_PATH);
    m_folder.clear();
    if (n > 0 && n < MAX_PATH) {
        text = ReadScenarioFile(path, ok);
        m_folder = path;
    } else {
        // RegGetValueW takes the buffer size in bytes.
        DWORD size = sizeof(path);
        DWORD type = 0;
        if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\SensorSimulator", L"Scenario", RRF_RT_REG_SZ, &type, path,
                         &size) == ERROR_SUCCESS && path[0]) {
            text = ReadScenarioFile(path, ok);
            m_folder = path;
        }
        else
            text = BuiltInScenario();
    }
    size_t slash = m_folder.find_last_of(L"\\/");
    // m_folder keeps the scenario file's directory with its trailing separator, for relative
    // replay paths; the built-in scenario leaves it empty.
    m_folder = slash == std::wstring::npos ? std::wstring() : m_folder.substr(0, slash + 1);
    m_error.clear();
    m_warnings.clear();
    // On any error the scenario is replaced by an empty one, so the engine still loads with no
    // sensors, and the error is all that is reported.
    if (!ok) {
        m_error = L"cannot read the scenario file ";
        m_error += path;
        m_scenario = Scenario();
    } else if (!m_scenario.Parse(text, m_error) || !LoadReplays()) {
        m_scenario = Scenario();
    }
    if (!m_error.empty()) OutputDebugStringW((L"sensor simulator: " + m_error + L"\n").c_str());
    if (!m_error.empty()) m_warnings.clear();

    m_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    FILETIME startTime;
    GetSystemTimeAsFileTime(&startTime);
    // The counter origin and the system time are taken together, so a report made at elapsed 1500
    // ms is stamped 15,000,000 ticks after m_startTime.
    QueryPerformanceCounter(&m_start);
    m_startTime = ((ULONGLONG)startTime.dwHighDateTime << 32) | startTime.dwLowDateTime;
    for (size_t i = 0; i < m_scenario.sensors.size(); i++) {
        SensorModel* model = new SensorModel();
        model->definition = m_scenario.sensors[i];
        model->index = (int)i;
        model->present = model->definition.present ? 1 : 0;
        model->state = model->definition.state;
        model->reports = 0;
        model->latest = nullptr;
        model->clock = nullptr;
        if (model->definition.replay) {
            // The group is the index of the replay request, so sensors from one recording share
            // one clock; m_clocks grows to hold that index.
            size_t group = (size_t)model->definition.replay->group;
            while (m_clocks.size() <= group) {
                m_clocks.push_back(new ReplayClock());
            }
            model->clock = m_clocks[group];
        }
        // Each sensor gets a distinct walk seed from its index, so two sensors with the same walk
        // definition move differently.
        model->seed = 0x9E3779B97F4A7C15ull * (i + 1);
        for (const ValueDefinition& value : model->definition.values) model->walk.push_back(value.number);
        InitializeCriticalSection(&model->lock);
        model->properties = model->definition.properties;
        model->interval = (LONG)model->definition.interval;
        model->propertyChanged = 0;
        model->minimum = DefaultMinimumInterval;
        // The scenario's minimum report interval counts only as VT_UI4, and a negative one becomes
        // 0.
        for (const ValueDefinition& property : model->properties)
            if (SameKey(property.key, SENSOR_PROPERTY_MIN_REPORT_INTERVAL) && property.type == VT_UI4)
                model->minimum = property.number <= 0 ? 0 : (DWORD)property.number;
        // An auto-reset event that wakes this model's thread for property changes, new intervals
        // and new listeners.
        model->wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        model->thread = nullptr;
        m_models.push_back(model);
    }
    // Every sensor has a thread: one without an interval may be given one by a client.
    for (SensorModel* model : m_models) model->thread = CreateThread(nullptr, 0, ModelThread, model, 0, nullptr);
    // The timeline thread exists only when there are entries; Stop joins it only when the handle
    // is set.
    if (!m_scenario.timeline.empty()) m_timeline = CreateThread(nullptr, 0, TimelineThread, this, 0, nullptr);
    m_loaded = true;
}

bool Engine::LoadReplays()
{
    // Each request adds its recording's sensors to the scenario; the first failure sets m_error,
    // prefixed with the request's line, and ends the load.
    for (size_t group = 0; group < m_scenario.replays.size(); group++) {
        const ReplayRequest& replay = m_scenario.replays[group];
        wchar_t prefix[32];
        swprintf(prefix, 32, L"line %d: ", replay.line);
        std::wstring path = replay.path;
        // Absolute means a drive letter such as C: or a leading slash or backslash; any other path
        // is relative to the scenario's folder.
        bool absolute = (path.size() > 1 && path[1] == L':') || (!path.empty() && (path[0] == L'\\' || path[0] == L'/'));
        if (!absolute) path = m_folder + path;
        std::string bytes;
        bool cut = false;
        if (!ReadFileBytes(path.c_str(), ReplayMaxBytes, bytes, cut)) {
            m_error = prefix + (L"cannot read the recording " + path);
            return false;
        }
        std::vector<std::wstring> diagnostics;
        std::wstring error;
        size_t before = m_scenario.sensors.size();
        int read = 0;
        try {
            // The path as written in the scenario names the recording in messages.
            read = ReadRecording(bytes, replay.path, m_scenario, diagnostics, error);
        } catch (...) {
            error = replay.path + L": not enough memory to read it";
        }
        if (!read) {
            m_error = prefix + error;
            return false;
        }
        if (cut) diagnostics.push_back(replay.path + L": only its first 128 MB are read");
        // A loop starts over one mean report gap of its busiest sensor after its last report.
        double span = 0, gap = 1000;
        size_t busiest = 0;
        for (size_t i = before; i < m_scenario.sensors.size(); i++) {
            const ReplayTrack& track = *m_scenario.sensors[i].replay;
            if (track.reports.empty()) continue;
            span = std::max(span, track.reports.back().at);
            // On equal report counts the first such track is kept.
            if (track.reports.size() > busiest && track.reports.size() > 1) {
                busiest = track.reports.size();
                gap = (track.reports.back().at - track.reports.front().at) / (double)(track.reports.size() - 1);
            }
        }
        // A busiest track whose reports all share one moment gives a zero gap, raised to 1 ms.
        if (gap <= 0) gap = 1;
        for (size_t i = before; i < m_scenario.sensors.size(); i++) {
            ReplayTrack& track = *m_scenario.sensors[i].replay;
            track.group = (int)group;
            track.loop = replay.loop;
            track.speed = replay.speed;
            track.period = span + gap;
        }
        for (const std::wstring& line : diagnostics) {
            OutputDebugStringW((L"sensor simulator: " + line + L"\n").c_str());
            // Warnings are kept only when the whole scenario loads; Load clears them on any error.
            m_warnings += line + L"\n";
        }
    }
    return true;
}

void Engine::AddManager(ManagerObject* manager)
{
    SectionLock lock(m_lock);
    m_managers.push_back(manager);
}

void Engine::RemoveManager(ManagerObject* manager)
{
    SectionLock lock(m_lock);
    for (size_t i = 0; i < m_managers.size(); i++)
        if (m_managers[i] == manager) {
            m_managers.erase(m_managers.begin() + (ptrdiff_t)i);
            break;
        }
}

std::vector<ManagerObject*> Engine::Managers()
{
    std::vector<ManagerObject*> managers;
    SectionLock lock(m_lock);
    for (ManagerObject* manager : m_managers)
        if (manager->AddRefIfAlive()) managers.push_back(manager);
    return managers;
}

void Engine::Subscribe(SensorModel* model, SensorObject* sensor)
{
    {
        SectionLock lock(model->lock);
        for (SensorObject* existing : model->subscribers)
            if (existing == sensor) return;
        model->subscribers.push_back(sensor);
    }
    if (ReplayClock* clock = model->clock) {
        // The first listener starts the recording's time, a second on: a program that
        // subscribes to its sensors one after another and then begins to take their
        // reports misses none of the first ones. A report held for a listener goes out.
        if (InterlockedCompareExchange(&clock->running, 2, 0) == 0) {
            clock->start = ElapsedMilliseconds() + 1000;
            InterlockedExchange(&clock->running, 1);
            SetEvent(clock->started);
        }
        // Wakes this sensor's thread so a report held for a listener goes out at once.
        SetEvent(model->wake);
    }
}

void Engine::Unsubscribe(SensorModel* model, SensorObject* sensor)
{
    ISensorDataReport* latest = nullptr;
    {
        SectionLock lock(model->lock);
        for (size_t i = 0; i < model->subscribers.size(); i++)
            if (model->subscribers[i] == sensor) {
                model->subscribers.erase(model->subscribers.begin() + (ptrdiff_t)i);
                break;
            }
        // Nobody listens: the sensor keeps no reading (a released client leaves nothing alive).
        if (model->subscribers.empty()) std::swap(latest, model->latest);
    }
    // The kept report is released after leaving the lock.
    if (latest) latest->Release();
}

std::vector<SensorObject*> Engine::Subscribers(SensorModel* model)
{
    std::vector<SensorObject*> sensors;
    SectionLock lock(model->lock);
    for (SensorObject* sensor : model->subscribers)
        if (sensor->AddRefIfAlive()) sensors.push_back(sensor);
    return sensors;
}

void Engine::KeepLatest(SensorModel* model, ISensorDataReport* report)
{
    ISensorDataReport* old;
    {
        SectionLock lock(model->lock);
        // Kept only while someone listens.
        if (report && model->subscribers.empty()) report = nullptr;
        if (report) report->AddRef();
        old = model->latest;
        model->latest = report;
    }
    if (old) old->Release();
}

HRESULT Engine::CurrentReport(SensorModel* model, ISensorDataReport** report)
{
    // A sensor that reports on its own answers with its latest reading, as a device does;
    // only a sensor without events (or before its first) makes a new one for each call.
    if (model->interval > 0) {
        SectionLock lock(model->lock);
        if (model->latest) {
            *report = model->latest;
            (*report)->AddRef();
            return S_OK;
        }
    }
    // `interval` is read without the lock; a report made here also advances the report number and
    // any walk.
    return MakeReport(model, report);
}

HRESULT Engine::MakeReport(SensorModel* model, ISensorDataReport** report, double moment)
{
    *report = nullptr;
    // Report numbers start at 0 and each call takes a distinct one, even from different threads.
    LONG number = InterlockedIncrement(&model->reports) - 1;
    double elapsed = moment >= 0 ? moment : ElapsedMilliseconds();
    // The report's moment on one clock with the start's system time (so that stamps never
    // go back), which a `filetime now` value tells too; a late stamp lags it.
    ULONGLONG ticks = m_startTime + (ULONGLONG)(elapsed * 10000.0);
    // A Late stamp lags by stampLate milliseconds: 200 ms is 2,000,000 ticks.
    if (model->definition.stamp == StampKind::Late) ticks -= (ULONGLONG)model->definition.stampLate * 10000;
    FILETIME stamp;
    stamp.dwLowDateTime = (DWORD)ticks;
    stamp.dwHighDateTime = (DWORD)(ticks >> 32);
    ValueStore* store = new ValueStore();
    for (size_t i = 0; i < model->definition.values.size(); i++) {
        PROPVARIANT value;
        HRESULT result = MakeValue(model, i, elapsed, number, stamp, value);
        if (SUCCEEDED(result)) result = store->SetValue(model->definition.values[i].key, &value);
        PropVariantClear(&value);
        if (FAILED(result)) {
            // On a failed value the store is released and *report stays null.
            store->Release();
            return result;
        }
    }
    // Faults are marked by position once every value is in place (a key given twice
    // keeps its first position).
    DWORD count = 0;
    store->GetCount(&count);
    for (size_t i = 0; i < model->definition.values.size(); i++) {
        if (!model->definition.values[i].failAt) continue;
        for (DWORD at = 0; at < count; at++) {
            PROPERTYKEY key;
            if (SUCCEEDED(store->GetAt(at, &key, nullptr)) && SameKey(key, model->definition.values[i].key)) {
                // FailAt marks a position in the store, so it runs after all values are set.
                store->FailAt(at);
                break;
            }
        }
    }
    SYSTEMTIME time;
    FileTimeToSystemTime(&stamp, &time);
    *report = new DataReport(model->definition.stamp == StampKind::None ? nullptr : &time, store);
    return S_OK;
}

DWORD WINAPI Engine::ModelThread(void* parameter)
{
    SensorModel* model = static_cast<SensorModel*>(parameter);
    // A sensor built from a recording replays it; every other one generates its reports.
    if (model->definition.replay)
        Instance().RunReplay(model);
    else
        Instance().RunModel(model);
    return 0;
}

HRESULT Engine::MakeReplayReport(SensorModel* model, size_t index, double moment, ISensorDataReport** report)
{
    *report = nullptr;
    const ReplayTrack& track = *model->definition.replay;
    const ReplayReport& recorded = track.reports[index];
    // The count is kept in step with generated reports, though replayed values do not use the
    // number.
    InterlockedIncrement(&model->reports);
    // Stamped at the scheduled moment, not at delivery, so a report held for a listener keeps its
    // recorded timing.
    ULONGLONG ticks = m_startTime + (ULONGLONG)(moment * 10000.0);
    FILETIME stamp;
    stamp.dwLowDateTime = (DWORD)ticks;
    stamp.dwHighDateTime = (DWORD)(ticks >> 32);
    ValueStore* store = new ValueStore();
    // The values in the recorded order, each of its column's type.
    for (size_t i = recorded.first; i < recorded.first + recorded.count; i++) {
        const ReplayCell& cell = track.cells[i];
        const ValueDefinition& definition = model->definition.values[(size_t)cell.column];
        PROPVARIANT value;
        PropVariantInit(&value);
        HRESULT result = S_OK;
        switch (definition.type) {
        case VT_R8: value.vt = VT_R8; value.dblVal = cell.real; break;
        case VT_UI4: value.vt = VT_UI4; value.ulVal = (ULONG)cell.whole; break;
        case VT_I4: value.vt = VT_I4; value.lVal = (LONG)cell.whole; break;
        case VT_UI8: value.vt = VT_UI8; value.uhVal.QuadPart = (ULONGLONG)cell.whole; break;
        case VT_I8: value.vt = VT_I8; value.hVal.QuadPart = cell.whole; break;
        case VT_BOOL: value.vt = VT_BOOL; value.boolVal = cell.whole ? VARIANT_TRUE : VARIANT_FALSE; break;
        case VT_FILETIME:
            value.vt = VT_FILETIME;
            value.filetime.dwLowDateTime = (DWORD)(ULONGLONG)cell.whole;
            value.filetime.dwHighDateTime = (DWORD)((ULONGLONG)cell.whole >> 32);
            break;
        // A column of any other type gives its cell's text as a string.
        default: result = MakeString(cell.text, value); break;
        }
        if (SUCCEEDED(result)) result = store->SetValue(definition.key, &value);
        PropVariantClear(&value);
        if (FAILED(result)) {
            store->Release();
            return result;
        }
    }
    SYSTEMTIME time;
    FileTimeToSystemTime(&stamp, &time);
    *report = new DataReport(&time, store);
    return S_OK;
}

void Engine::TellPropertyChange(SensorModel* model)
{
    // The exchange clears the flag, so each change is told once; a change while the sensor is
    // absent is consumed without an event.
    if (!InterlockedExchange(&model->propertyChanged, 0) || !model->present) return;
    ValueStore* values = new ValueStore();
    values->SetGuidValue(EventIdKey, SENSOR_EVENT_PROPERTY_CHANGED);
    for (SensorObject* sensor : Subscribers(model)) {
        sensor->DeliverEvent(SENSOR_EVENT_PROPERTY_CHANGED, values);
        sensor->Release();
    }
    values->Release();
}

void Engine::EnterSensor(SensorModel* model)
{
    // Only a change from absent to present tells the managers, so entering twice is one event.
    if (InterlockedExchange(&model->present, 1)) return;
    for (ManagerObject* manager : Managers()) {
        manager->DeliverEnter(model);
        manager->Release();
    }
}

bool Engine::WaitUntil(SensorModel* model, double due)
{
    // Returns true once `due` is reached and false on stop; each wake from `model->wake` first
    // forwards any property change.
    HANDLE handles[2] = {m_stop, model->wake};
    for (;;) {
        TellPropertyChange(model);
        double now = ElapsedMilliseconds();
        if (now >= due) return true;
        // A wait of more than a day is infinite, so 1e300 sleeps until stop or a wake; ceil avoids
        // waking just before `due` and spinning.
        DWORD wait = due - now > 86400000.0 ? INFINITE : (DWORD)ceil(due - now);
        if (WaitForMultipleObjects(2, handles, FALSE, wait) == WAIT_OBJECT_0) return false;
    }
}

void Engine::RunReplay(SensorModel* model)
{
    // Until a program listens to this sensor, a due report waits for it this long (a
    // program subscribes to one sensor after another, and to one that arrives after its
    // arrival), then goes out late with its own time stamp.
    const double Hold = 2000;
    const ReplayTrack& track = *model->definition.replay;
    HANDLE begin[2] = {m_stop, model->clock->started};
    for (;;) {
        // Until the clock starts, the thread only forwards property changes woken by
        // `model->wake`, or ends on stop.
        DWORD woken = WaitForMultipleObjects(2, begin, FALSE, INFINITE);
        if (woken == WAIT_OBJECT_0) return;
        if (woken == WAIT_OBJECT_0 + 1) break;
        TellPropertyChange(model);
    }
    const double start = model->clock->start;
    bool heard = false;
    for (double cycle = 0;; cycle++) {
        for (size_t i = 0; i < track.reports.size(); i++) {
            // Example: start 5000, period 1300, speed 2, cycle 1, a report at 200 gives 5000 +
            // (1300 + 200) / 2 = 5750 ms.
            double due = start + (cycle * track.period + track.reports[i].at) / track.speed;
            if (!WaitUntil(model, due)) return;
            // A non-negative enterAt makes the sensor arrive with its first report.
            if (cycle == 0 && i == 0 && track.enterAt >= 0) EnterSensor(model);
            if (!model->present) continue;
            std::vector<SensorObject*> sensors = Subscribers(model);
            // Polls every 50 ms for up to Hold past the due time; once any report has gone out,
            // `heard` stays true and later reports with no listener are skipped at once.
            while (sensors.empty() && !heard && ElapsedMilliseconds() < due + Hold) {
                if (!WaitUntil(model, std::min(ElapsedMilliseconds() + 50, due + Hold))) return;
                sensors = Subscribers(model);
            }
            if (sensors.empty()) continue;
            heard = true;
            ISensorDataReport* report = nullptr;
            if (SUCCEEDED(MakeReplayReport(model, i, due, &report))) {
                KeepLatest(model, report);
                for (SensorObject* sensor : sensors) sensor->DeliverData(report);
                report->Release();
            }
            for (SensorObject* sensor : sensors) sensor->Release();
        }
        // An empty track would loop without waiting, so it ends here even with `loop` set.
        if (!track.loop || track.reports.empty()) break;
    }
    // The recording is over: the sensor keeps its last reading.
    WaitUntil(model, 1e300);
}

void Engine::PropertyChanged(SensorModel* model)
{
    // Several changes before the thread wakes become one property-changed event.
    InterlockedExchange(&model->propertyChanged, 1);
    if (model->wake) SetEvent(model->wake);
}

void Engine::RunModel(SensorModel* model)
{
    const SensorDefinition& definition = model->definition;
    // The jitter's own sequence, so that the walks go as they did without it.
    unsigned long long timing = 0xD1B54A32D192ED03ull * (unsigned long long)(model->index + 1);
    // Jitter moves each gap evenly within plus or minus `jitter`: interval 100 with jitter 20
    // gives 80 to 120, never below 0; without jitter the generator is not advanced.
    auto gap = [&](double interval) {
        double moved = interval + (double)definition.jitter * NextRandom(timing);
        return definition.jitter == 0 ? interval : moved > 0 ? moved : 0;
    };
    double interval = (double)model->interval;
    // The schedule starts one gap after the thread starts.
    double next = ElapsedMilliseconds() + gap(interval);
    // The first burst is due one burst period after the thread starts.
    double burst = ElapsedMilliseconds() + definition.burstPeriod;
    DWORD made = 0;  // reports made for events, which `drop` counts
    HANDLE handles[2] = {m_stop, model->wake};
    for (;;) {
        TellPropertyChange(model);
        // A new interval starts a new schedule from now.
        double current = (double)model->interval;
        if (current != interval) {
            interval = current;
            next = ElapsedMilliseconds() + gap(interval);
        }
        double now = ElapsedMilliseconds();
        // With no interval the thread waits only for a wake or stop; an overdue event waits 0.
        DWORD wait = interval <= 0 ? INFINITE : next > now ? (DWORD)ceil(next - now) : 0;
        DWORD woken = WaitForMultipleObjects(2, handles, FALSE, wait);
        if (woken == WAIT_OBJECT_0) return;
        // A wake only loops back to pick up new intervals and property changes; `next` stays as it
        // was.
        if (woken == WAIT_OBJECT_0 + 1 || interval <= 0) continue;
        now = ElapsedMilliseconds();
        if (now < next) continue;
        // The report carries its scheduled moment, so stamps follow the schedule rather than
        // wake-up delay.
        double due = next;
        next += gap(interval);
        // After a long stall the schedule restarts instead of firing a burst.
        if (next < now - 100 * interval) next = now + interval;
        if (!model->present) continue;
        std::vector<SensorObject*> sensors = Subscribers(model);
        if (sensors.empty()) continue;
        // The first event once a burst is due carries the burst's reports back to back.
        DWORD reports = 1;
        // Example: burstCount 3 with burstPeriod 1000 gives one event of three reports about every
        // second; a burst missed by more than a period restarts from now.
        if (definition.burstCount && now >= burst) {
            reports = definition.burstCount;
            burst += definition.burstPeriod;
            if (burst <= now) burst = now + definition.burstPeriod;
        }
        // With failGetData set, events carry no reports at all.
        for (DWORD i = 0; i < reports && !definition.failGetData; i++) {
            ISensorDataReport* report = nullptr;
            if (FAILED(MakeReport(model, &report, due))) break;
            // A dropped report is made (its number is used) but lost on the way.
            if (!definition.drop || ++made % definition.drop != 0) {
                KeepLatest(model, report);
                for (SensorObject* sensor : sensors) sensor->DeliverData(report);
            }
            report->Release();
        }
        for (SensorObject* sensor : sensors) sensor->Release();
    }
}

DWORD WINAPI Engine::TimelineThread(void* parameter)
{
    static_cast<Engine*>(parameter)->RunTimeline();
    return 0;
}

void Engine::RunTimeline()
{
    // Entries run in their sorted order; the inner loop repeats because a timed wait can end
    // before `at`.
    for (const TimelineEntry& entry : m_scenario.timeline) {
        for (;;) {
            double now = ElapsedMilliseconds();
            if (now >= entry.at) break;
            if (WaitForSingleObject(m_stop, (DWORD)ceil(entry.at - now)) == WAIT_OBJECT_0) return;
        }
        // A stop that arrives as an entry falls due ends the thread before it acts.
        if (WaitForSingleObject(m_stop, 0) == WAIT_OBJECT_0) return;
        SensorModel* model = m_models[(size_t)entry.sensor];
        switch (entry.kind) {
        case TimelineKind::Enter:
            EnterSensor(model);
            break;
        case TimelineKind::Leave: {
            // Only a change from present to absent acts: the kept reading is dropped and listeners
            // get OnLeave.
            if (!InterlockedExchange(&model->present, 0)) break;
            KeepLatest(model, nullptr);
            for (SensorObject* sensor : Subscribers(model)) {
                sensor->DeliverLeave();
                sensor->Release();
            }
            break;
        }
        case TimelineKind::State: {
            // The state is stored even while the sensor is absent; GetState shows it once it
            // returns.
            InterlockedExchange(&model->state, entry.state);
            for (SensorObject* sensor : Subscribers(model)) {
                sensor->DeliverState(entry.state);
                sensor->Release();
            }
            break;
        }
        case TimelineKind::Property: {
            EnterCriticalSection(&model->lock);
            bool replaced = false;
            // Every entry with the same key is replaced; a key not yet present is added.
            for (ValueDefinition& property : model->properties)
                if (SameKey(property.key, entry.property.key)) {
                    property = entry.property;
                    replaced = true;
                }
            if (!replaced) model->properties.push_back(entry.property);
            // A timeline minimum is taken whatever the property's type, and a negative one becomes
            // 0.
            if (SameKey(entry.property.key, SENSOR_PROPERTY_MIN_REPORT_INTERVAL))
                model->minimum = entry.property.number <= 0 ? 0 : (DWORD)entry.property.number;
            LeaveCriticalSection(&model->lock);
            // A new current interval reaches RunModel, which restarts its schedule from now.
            if (SameKey(entry.property.key, SENSOR_PROPERTY_CURRENT_REPORT_INTERVAL))
                InterlockedExchange(&model->interval, entry.property.number <= 0 ? 0 : (LONG)entry.property.number);
            PropertyChanged(model);
            break;
        }
        case TimelineKind::Event: {
            ValueStore* values = new ValueStore();
            // The event's values hold its id, one store shared by every listener.
            values->SetGuidValue(EventIdKey, entry.event);
            for (SensorObject* sensor : Subscribers(model)) {
                sensor->DeliverEvent(entry.event, values);
                sensor->Release();
            }
            values->Release();
            break;
        }
        }
    }
}

// ---------------------------------------------------------------------------------------
// Sensors

SensorObject::SensorObject(SensorModel* model) : m_model(model), m_sink(nullptr)
{
    InitializeCriticalSection(&m_lock);
}

SensorObject::~SensorObject()
{
    // Unsubscribing first means no thread picks this sensor up again.
    Engine::Instance().Unsubscribe(m_model, this);
    if (m_sink) m_sink->Release();
    DeleteCriticalSection(&m_lock);
}

ISensorEvents* SensorObject::TakeSink()
{
    // The sink is returned with a reference, so a concurrent SetEventSink cannot free it during a
    // callback.
    SectionLock lock(m_lock);
    if (m_sink) m_sink->AddRef();
    return m_sink;
}

void SensorObject::DeliverData(ISensorDataReport* report)
{
    if (ISensorEvents* sink = TakeSink()) {
        // The callback runs with no lock held, so a sink may call back into this sensor.
        sink->OnDataUpdated(this, report);
        sink->Release();
    }
}

void SensorObject::DeliverState(int state)
{
    if (ISensorEvents* sink = TakeSink()) {
        sink->OnStateChanged(this, (SensorState)state);
        sink->Release();
    }
}

void SensorObject::DeliverEvent(REFGUID event, IPortableDeviceValues* values)
{
    if (ISensorEvents* sink = TakeSink()) {
        sink->OnEvent(this, event, values);
        sink->Release();
    }
}

void SensorObject::DeliverLeave()
{
    if (ISensorEvents* sink = TakeSink()) {
        sink->OnLeave(m_model->definition.id);
        sink->Release();
    }
}

HRESULT STDMETHODCALLTYPE SensorObject::GetID(SENSOR_ID* id)
{
    if (!id) return E_POINTER;
    *id = m_model->definition.id;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE SensorObject::GetCategory(SENSOR_CATEGORY_ID* category)
{
    if (!category) return E_POINTER;
    *category = m_model->definition.category;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE SensorObject::GetType(SENSOR_TYPE_ID* type)
{
    if (!type) return E_POINTER;
    *type = m_model->definition.type;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE SensorObject::GetFriendlyName(BSTR* name)
{
    if (!name) return E_POINTER;
    *name = nullptr;
    // Text gives a copy of the name, None answers not found and Fail answers E_FAIL.
    switch (m_model->definition.nameKind) {
    case NameKind::Fail:
        return E_FAIL;
    case NameKind::None:
        return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    default:
        *name = SysAllocString(m_model->definition.name.c_str());
        return *name ? S_OK : E_OUTOFMEMORY;
    }
}

HRESULT SensorObject::AllProperties(ValueStore* store)
{
    const SensorDefinition& definition = m_model->definition;
    store->SetGuidValue(SENSOR_PROPERTY_PERSISTENT_UNIQUE_ID, definition.id);
    if (definition.nameKind == NameKind::Text) store->SetStringValue(SENSOR_PROPERTY_FRIENDLY_NAME, definition.name.c_str());
    store->SetGuidValue(SENSOR_PROPERTY_TYPE, definition.type);
    store->SetUnsignedIntegerValue(SENSOR_PROPERTY_STATE, (ULONG)m_model->state);
    store->SetStringValue(SENSOR_PROPERTY_MANUFACTURER, L"Sensor Simulator");
    store->SetStringValue(SENSOR_PROPERTY_MODEL, L"Scenario sensor");
    wchar_t serial[16];
    // Serial numbers follow the sensor's position: the first is SIM-0001.
    swprintf(serial, 16, L"SIM-%04d", m_model->index + 1);
    store->SetStringValue(SENSOR_PROPERTY_SERIAL_NUMBER, serial);
    // The scenario's properties, as changed since, over the defaults; the intervals are the
    // sensor's own.
    EnterCriticalSection(&m_model->lock);
    for (const ValueDefinition& property : m_model->properties) {
        PROPVARIANT value;
        if (SUCCEEDED(MakeConstant(property, value))) store->SetValue(property.key, &value);
        PropVariantClear(&value);
    }
    DWORD minimum = m_model->minimum;
    LeaveCriticalSection(&m_model->lock);
    // The intervals are written last, so they always show the model's live values over any
    // scenario property with the same key.
    store->SetUnsignedIntegerValue(SENSOR_PROPERTY_MIN_REPORT_INTERVAL, minimum);
    store->SetUnsignedIntegerValue(SENSOR_PROPERTY_CURRENT_REPORT_INTERVAL, (ULONG)m_model->interval);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE SensorObject::GetProperty(REFPROPERTYKEY key, PROPVARIANT* value)
{
    if (!value) return E_POINTER;
    PropVariantInit(value);
    if (m_model->definition.failProperties) return E_FAIL;
    // A full property store is built on each call and only the asked key is read from it.
    ValueStore* store = new ValueStore();
    AllProperties(store);
    HRESULT result = store->GetValue(key, value);
    store->Release();
    return result;
}

HRESULT STDMETHODCALLTYPE SensorObject::GetProperties(IPortableDeviceKeyCollection* keys,
                                                      IPortableDeviceValues** values)
{
    if (!values) return E_POINTER;
    *values = nullptr;
    if (m_model->definition.failProperties) return E_FAIL;
    ValueStore* all = new ValueStore();
    AllProperties(all);
    if (!keys) {
        *values = all;
        return S_OK;
    }
    // A key that is not a property gets a VT_ERROR entry of NotFound, so the result keeps one
    // entry per readable key.
    ValueStore* chosen = new ValueStore();
    DWORD count = 0;
    keys->GetCount(&count);
    for (DWORD i = 0; i < count; i++) {
        PROPERTYKEY key;
        PROPVARIANT value;
        if (FAILED(keys->GetAt(i, &key))) continue;
        if (SUCCEEDED(all->GetValue(key, &value))) {
            chosen->SetValue(key, &value);
        } else {
            chosen->SetErrorValue(key, NotFound);
        }
        PropVariantClear(&value);
    }
    all->Release();
    *values = chosen;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE SensorObject::GetSupportedDataFields(IPortableDeviceKeyCollection** fields)
{
    if (!fields) return E_POINTER;
    KeyCollection* keys = new KeyCollection();
    // Keys come in definition order, a repeated key included.
    for (const ValueDefinition& value : m_model->definition.values) keys->Add(value.key);
    *fields = keys;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE SensorObject::SetProperties(IPortableDeviceValues* values, IPortableDeviceValues** results)
{
    if (results) *results = nullptr;
    if (!values || !results) return E_POINTER;
    // An absent sensor rejects the whole call; otherwise each key gets its own HRESULT in
    // `answers`.
    if (!m_model->present) return NotConnected;
    // Each key gets its own answer: only the current report interval can be written.
    ValueStore* answers = new ValueStore();
    DWORD count = 0;
    values->GetCount(&count);
    bool all = true, changed = false;
    for (DWORD i = 0; i < count; i++) {
        PROPERTYKEY key;
        PROPVARIANT value;
        PropVariantInit(&value);
        if (FAILED(values->GetAt(i, &key, &value))) continue;
        HRESULT answer = E_ACCESSDENIED;
        if (SameKey(key, SENSOR_PROPERTY_CURRENT_REPORT_INTERVAL)) {
            EnterCriticalSection(&m_model->lock);
            DWORD minimum = m_model->minimum;
            LeaveCriticalSection(&m_model->lock);
            // With minimum 10, 5 is refused, 0 restores the scenario's interval and 50 is taken;
            // values over 0x7FFFFFFF are refused because the interval is kept in a LONG.
            if (value.vt != VT_UI4 || (value.ulVal != 0 && value.ulVal < minimum) || value.ulVal > 0x7FFFFFFF) {
                answer = E_INVALIDARG;
            } else {
                // 0 asks for the sensor's default.
                LONG interval = value.ulVal ? (LONG)value.ulVal : (LONG)m_model->definition.interval;
                InterlockedExchange(&m_model->interval, interval);
                answer = S_OK;
                changed = true;
            }
        }
        answers->SetErrorValue(key, answer);
        if (FAILED(answer)) all = false;
        PropVariantClear(&value);
    }
    if (changed) Engine::Instance().PropertyChanged(m_model);
    *results = answers;
    // S_FALSE tells the caller that at least one key was refused.
    return all ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE SensorObject::SupportsDataField(REFPROPERTYKEY key, VARIANT_BOOL* supported)
{
    if (!supported) return E_POINTER;
    *supported = VARIANT_FALSE;
    for (const ValueDefinition& value : m_model->definition.values)
        if (SameKey(value.key, key)) *supported = VARIANT_TRUE;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE SensorObject::GetState(SensorState* state)
{
    if (!state) return E_POINTER;
    if (!m_model->present) return NotConnected;
    *state = (SensorState)m_model->state;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE SensorObject::GetData(ISensorDataReport** report)
{
    if (!report) return E_POINTER;
    *report = nullptr;
    if (!m_model->present) return NotConnected;
    if (m_model->definition.failGetData) return E_FAIL;
    return Engine::Instance().CurrentReport(m_model, report);
}

HRESULT STDMETHODCALLTYPE SensorObject::SupportsEvent(REFGUID event, VARIANT_BOOL* supported)
{
    if (!supported) return E_POINTER;
    // The same three events are supported whatever interest was set.
    bool known = IsEqualGUID(event, SENSOR_EVENT_DATA_UPDATED) || IsEqualGUID(event, SENSOR_EVENT_STATE_CHANGED) ||
                 IsEqualGUID(event, SENSOR_EVENT_PROPERTY_CHANGED);
    *supported = known ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE SensorObject::GetEventInterest(GUID** events, ULONG* count)
{
    if (!events || !count) return E_POINTER;
    SectionLock lock(m_lock);
    *count = (ULONG)m_interest.size();
    *events = nullptr;
    if (m_interest.empty()) return S_OK;
    *events = (GUID*)CoTaskMemAlloc(sizeof(GUID) * m_interest.size());
    if (!*events) return E_OUTOFMEMORY;
    for (size_t i = 0; i < m_interest.size(); i++) (*events)[i] = m_interest[i];
    return S_OK;
}

HRESULT STDMETHODCALLTYPE SensorObject::SetEventInterest(GUID* events, ULONG count)
{
    if (!events && count) return E_POINTER;
    SectionLock lock(m_lock);
    // A null `events` with count 0 clears the interest.
    m_interest.assign(events, events + count);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE SensorObject::SetEventSink(ISensorEvents* sink)
{
    // The new sink gains a reference before the swap and the old one loses its reference after it,
    // outside m_lock.
    if (sink) sink->AddRef();
    ISensorEvents* old;
    {
        SectionLock lock(m_lock);
        old = m_sink;
        m_sink = sink;
    }
    // Setting a sink subscribes this sensor to its model's events and a null sink unsubscribes it;
    // setting one twice subscribes once.
    if (sink)
        Engine::Instance().Subscribe(m_model, this);
    else
        Engine::Instance().Unsubscribe(m_model, this);
    if (old) old->Release();
    return S_OK;
}

// ---------------------------------------------------------------------------------------
// Collections and reports

SensorCollection::~SensorCollection()
{
    Clear();
}

// The collection holds its own reference to each sensor; `failAt` makes GetAt fail for that index
// while GetCount still counts it.
void SensorCollection::Append(ISensor* sensor, bool failAt)
{
    sensor->AddRef();
    m_items.push_back(Item{sensor, failAt});
}

HRESULT STDMETHODCALLTYPE SensorCollection::GetAt(ULONG index, ISensor** sensor)
{
    if (!sensor) return E_POINTER;
    *sensor = nullptr;
    if (index >= m_items.size()) return E_INVALIDARG;
    if (m_items[index].failAt) return E_FAIL;
    *sensor = m_items[index].sensor;
    (*sensor)->AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE SensorCollection::GetCount(ULONG* count)
{
    if (!count) return E_POINTER;
    *count = (ULONG)m_items.size();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE SensorCollection::Add(ISensor* sensor)
{
    if (!sensor) return E_POINTER;
    Append(sensor, false);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE SensorCollection::Remove(ISensor* sensor)
{
    for (size_t i = 0; i < m_items.size(); i++)
        if (m_items[i].sensor == sensor) {
            m_items[i].sensor->Release();
            m_items.erase(m_items.begin() + (ptrdiff_t)i);
            return S_OK;
        }
    return NotFound;
}

HRESULT STDMETHODCALLTYPE SensorCollection::RemoveByID(REFSENSOR_ID id)
{
    for (size_t i = 0; i < m_items.size(); i++) {
        SENSOR_ID own;
        // Only the first sensor with the id is removed.
        if (SUCCEEDED(m_items[i].sensor->GetID(&own)) && IsEqualGUID(own, id)) {
            m_items[i].sensor->Release();
            m_items.erase(m_items.begin() + (ptrdiff_t)i);
            return S_OK;
        }
    }
    return NotFound;
}

HRESULT STDMETHODCALLTYPE SensorCollection::Clear()
{
    for (Item& item : m_items) item.sensor->Release();
    m_items.clear();
    return S_OK;
}

DataReport::DataReport(const SYSTEMTIME* time, ValueStore* values)
    : m_time(), m_stamped(time != nullptr), m_values(values)
{
    if (time) m_time = *time;
}

DataReport::~DataReport()
{
    // The report owns the reference to its store that its maker passed in.
    m_values->Release();
}

HRESULT STDMETHODCALLTYPE DataReport::GetTimestamp(SYSTEMTIME* time)
{
    if (!time) return E_POINTER;
    *time = m_time;
    // A report without a time stamp lacks it as it lacks any other value it was not given.
    return m_stamped ? S_OK : NotFound;
}

HRESULT STDMETHODCALLTYPE DataReport::GetSensorValue(REFPROPERTYKEY key, PROPVARIANT* value)
{
    return m_values->GetValue(key, value);
}

HRESULT STDMETHODCALLTYPE DataReport::GetSensorValues(IPortableDeviceKeyCollection* keys,
                                                      IPortableDeviceValues** values)
{
    if (!values) return E_POINTER;
    if (!keys) {
        // With no keys the caller gets the report's own store with an added reference.
        m_values->AddRef();
        *values = m_values;
        return S_OK;
    }
    ValueStore* chosen = new ValueStore();
    DWORD count = 0;
    keys->GetCount(&count);
    for (DWORD i = 0; i < count; i++) {
        PROPERTYKEY key;
        PROPVARIANT value;
        if (FAILED(keys->GetAt(i, &key))) continue;
        // Keys the report lacks are left out, unlike GetProperties, which answers them with an
        // error entry.
        if (SUCCEEDED(m_values->GetValue(key, &value))) chosen->SetValue(key, &value);
        PropVariantClear(&value);
    }
    *values = chosen;
    return S_OK;
}

// ---------------------------------------------------------------------------------------
// Manager

ManagerObject::ManagerObject() : m_sink(nullptr)
{
    InitializeCriticalSection(&m_lock);
    // One empty slot per model, filled on demand by SensorFor; the engine is prepared before a
    // manager is made.
    m_sensors.assign(Engine::Instance().ModelCount(), nullptr);
    Engine::Instance().AddManager(this);
}

ManagerObject::~ManagerObject()
{
    Engine::Instance().RemoveManager(this);
    for (SensorObject* sensor : m_sensors)
        if (sensor) sensor->Release();
    if (m_sink) m_sink->Release();
    DeleteCriticalSection(&m_lock);
}

SensorObject* ManagerObject::SensorFor(SensorModel* model)
{
    SectionLock lock(m_lock);
    // One SensorObject per model for each manager, so repeated queries give the same object; the
    // manager keeps one reference and the caller gets another.
    SensorObject*& sensor = m_sensors[(size_t)model->index];
    if (!sensor) sensor = new SensorObject(model);
    sensor->AddRef();
    return sensor;
}

void ManagerObject::DeliverEnter(SensorModel* model)
{
    ISensorManagerEvents* sink;
    {
        SectionLock lock(m_lock);
        sink = m_sink;
        // The sink is taken with a reference and called outside m_lock, since SensorFor takes the
        // lock again.
        if (sink) sink->AddRef();
    }
    if (!sink) return;
    SensorObject* sensor = SensorFor(model);
    sink->OnSensorEnter(sensor, (SensorState)model->state);
    sensor->Release();
    sink->Release();
}

template <class Match>
HRESULT ManagerObject::Collect(Match match, ISensorCollection** found)
{
    if (!found) return E_POINTER;
    *found = nullptr;
    Engine& engine = Engine::Instance();
    SensorCollection* collection = new SensorCollection();
    for (size_t i = 0; i < engine.ModelCount(); i++) {
        SensorModel* model = engine.Model(i);
        // Absent sensors are left out; `failCollectionIndex` marks an item whose GetAt fails.
        if (!model->present || !match(model->definition)) continue;
        SensorObject* sensor = SensorFor(model);
        collection->Append(sensor, model->definition.failCollectionIndex);
        sensor->Release();
    }
    ULONG count = 0;
    collection->GetCount(&count);
    // An empty result answers NotFound and hands out no collection.
    if (count == 0) {
        collection->Release();
        return NotFound;
    }
    *found = collection;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ManagerObject::GetSensorsByCategory(REFSENSOR_CATEGORY_ID category,
                                                              ISensorCollection** found)
{
    // SENSOR_CATEGORY_ALL matches every present sensor.
    bool all = IsEqualGUID(category, SENSOR_CATEGORY_ALL);
    return Collect([&](const SensorDefinition& definition) { return all || IsEqualGUID(definition.category, category); }, found);
}

HRESULT STDMETHODCALLTYPE ManagerObject::GetSensorsByType(REFSENSOR_TYPE_ID type, ISensorCollection** found)
{
    return Collect([&](const SensorDefinition& definition) { return IsEqualGUID(definition.type, type) != 0; }, found);
}

HRESULT STDMETHODCALLTYPE ManagerObject::GetSensorByID(REFSENSOR_ID id, ISensor** sensor)
{
    if (!sensor) return E_POINTER;
    *sensor = nullptr;
    Engine& engine = Engine::Instance();
    for (size_t i = 0; i < engine.ModelCount(); i++) {
        SensorModel* model = engine.Model(i);
        // The first present sensor with the id is returned, with the reference SensorFor added for
        // the caller.
        if (model->present && IsEqualGUID(model->definition.id, id)) {
            *sensor = SensorFor(model);
            return S_OK;
        }
    }
    return NotFound;
}

HRESULT STDMETHODCALLTYPE ManagerObject::SetEventSink(ISensorManagerEvents* sink)
{
    if (sink) sink->AddRef();
    ISensorManagerEvents* old;
    {
        SectionLock lock(m_lock);
        old = m_sink;
        m_sink = sink;
    }
    if (old) old->Release();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ManagerObject::RequestPermissions(HWND, ISensorCollection*, WINBOOL)
{
    // Every permission request succeeds at once.
    return S_OK;
}
