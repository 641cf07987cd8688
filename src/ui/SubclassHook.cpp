#include "ui/SubclassHook.h"

#include <stdio.h>

#include <new>
#include <vector>

namespace {

template <DWORD Tag>
LRESULT CALLBACK FamilyProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return SubclassHook::Dispatch(Tag, window, message, wParam, lParam);
}

WNDPROC ProcedureOf(DWORD tag)
{
    switch (tag) {
    case SubclassTag::TreeList: return FamilyProcedure<SubclassTag::TreeList>;
    case SubclassTag::TreeEdit: return FamilyProcedure<SubclassTag::TreeEdit>;
    case SubclassTag::AutoUpdate: return FamilyProcedure<SubclassTag::AutoUpdate>;
    case SubclassTag::Link: return FamilyProcedure<SubclassTag::Link>;
    case SubclassTag::Divider: return FamilyProcedure<SubclassTag::Divider>;
    case SubclassTag::SysLink: return FamilyProcedure<SubclassTag::SysLink>;
    case SubclassTag::StyledLabel: return FamilyProcedure<SubclassTag::StyledLabel>;
    default: return nullptr;
    }
}

// Where a hook of `tag` passes messages on to is also kept in a property of its window
// ("_C_SubClassing_Next_<tag>"), read only when the table below is lost.
void NextName(DWORD tag, wchar_t* name, int capacity)
{
    _snwprintf(name, (size_t)capacity, L"_C_SubClassing_Next_%08X", (unsigned)tag);
    name[capacity - 1] = L'\0';
}

void KeepNext(HWND window, DWORD tag, WNDPROC next)
{
    wchar_t name[64];
    NextName(tag, name, 64);
    if (next)
        SetPropW(window, name, (HANDLE)(void*)next);
    else
        RemovePropW(window, name);
}

WNDPROC KeptNext(HWND window, DWORD tag)
{
    wchar_t name[64];
    NextName(tag, name, 64);
    return (WNDPROC)(void*)GetPropW(window, name);
}

// The hooks by window and tag, each with the procedure it passes messages on to.
//
// A hook is found here, not through the window's property: on some systems each property
// read is a round trip to another process, and a subclassed window would pay it for every
// message. The property is still set while a hook is attached, so that a second hook of
// the same tag is refused; a hook whose property a foreign party removes keeps working.
//
// The table also keeps the chain whole when hooks of one window are detached out of
// order: a hook that is not the window's procedure any more hands its previous procedure
// to the hook above it, or, when the one above is not ours, stays as a plain pass-through
// until the window is destroyed.
//
// A thread that died holding the table's lock (a crash inside it, the problem report then
// shown by another thread, whose links are hooked) must not hang every hooked window: a
// wait for the lock gives up after a while, and from then on the table is not asked
// again. Hooks then find themselves and their next procedure through their window's
// properties, and new hooks are refused (their windows work unhooked).
class HookTable {
public:
    struct Entry {
        HWND window;
        DWORD tag;
        SubclassHook* hook;  // null: a pass-through left by an out-of-order detach
        WNDPROC previous;
    };

    HookTable() : m_abandoned(0), m_tryEnter(nullptr)
    {
        InitializeCriticalSection(&m_lock);
        // Missing on the oldest systems, which then wait as long as it takes.
        HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        if (kernel) m_tryEnter = (TryEnterFunction)(void*)GetProcAddress(kernel, "TryEnterCriticalSection");
    }
    bool Abandoned() const { return m_abandoned != 0; }
    // Refused while a pass-through of that window and tag remains.
    bool Add(HWND window, DWORD tag, SubclassHook* hook, WNDPROC previous)
    {
        if (!Enter()) return false;
        // Entries of windows gone without a word (left while the table could not be
        // asked) go first.
        for (size_t i = m_entries.size(); i-- > 0;)
            if (!IsWindow(m_entries[i].window)) m_entries.erase(m_entries.begin() + (ptrdiff_t)i);
        bool added = IndexOf(window, tag) < 0;
        if (added) {
            try {
                m_entries.push_back(Entry{window, tag, hook, previous});
            } catch (...) {
                added = false;
            }
        }
        Leave();
        return added;
    }
    void SetPrevious(HWND window, DWORD tag, WNDPROC previous)
    {
        if (!Enter()) return;
        int i = IndexOf(window, tag);
        if (i >= 0) Previous(m_entries[(size_t)i], previous);
        Leave();
    }
    void Remove(HWND window, DWORD tag)
    {
        if (!Enter()) return;
        int i = IndexOf(window, tag);
        if (i >= 0) m_entries.erase(m_entries.begin() + i);
        Leave();
    }
    // False also when the table cannot be asked.
    bool Find(HWND window, DWORD tag, Entry& found)
    {
        if (!Enter()) return false;
        int i = IndexOf(window, tag);
        if (i >= 0) found = m_entries[(size_t)i];
        Leave();
        return i >= 0;
    }
    // Takes a hook out of its window's chain.
    void Unlink(HWND window, DWORD tag, WNDPROC own)
    {
        if (!Enter()) {
            // Without the table only a hook that is still the window's procedure can go;
            // one below another stays a pass-through through its window's property.
            WNDPROC kept = KeptNext(window, tag);
            if (kept && IsWindow(window) && (WNDPROC)GetWindowLongPtrW(window, GWLP_WNDPROC) == own) {
                SetWindowLongPtrW(window, GWLP_WNDPROC, (LONG_PTR)kept);
                KeepNext(window, tag, nullptr);
            }
            return;
        }
        int i = IndexOf(window, tag);
        if (i >= 0) {
            WNDPROC previous = m_entries[(size_t)i].previous;
            bool alive = IsWindow(window) != FALSE;
            bool done = !alive;
            if (alive && (WNDPROC)GetWindowLongPtrW(window, GWLP_WNDPROC) == own) {
                SetWindowLongPtrW(window, GWLP_WNDPROC, (LONG_PTR)previous);
                done = true;
            }
            for (size_t j = 0; j < m_entries.size() && !done; j++)
                if (m_entries[j].window == window && m_entries[j].previous == own) {
                    Previous(m_entries[j], previous);
                    done = true;
                }
            if (done) {
                m_entries.erase(m_entries.begin() + i);
                if (alive) KeepNext(window, tag, nullptr);
            } else {
                m_entries[(size_t)i].hook = nullptr;
            }
        }
        Leave();
    }
    // For tests of the crash path: the lock as a thread that died inside would leave it.
    void Hold() { EnterCriticalSection(&m_lock); }
    // The table is asked again from now on.
    void Release()
    {
        LeaveCriticalSection(&m_lock);
        InterlockedExchange(&m_abandoned, 0);
    }

private:
    typedef BOOL(WINAPI* TryEnterFunction)(CRITICAL_SECTION*);
    // Held elsewhere for this long, the lock is taken to be lost.
    static const DWORD Patience = 2000;

    bool Enter()
    {
        if (m_abandoned) return false;
        if (!m_tryEnter) {
            EnterCriticalSection(&m_lock);
            return true;
        }
        if (m_tryEnter(&m_lock)) return true;
        const DWORD start = GetTickCount();
        for (int attempt = 0; !m_abandoned; attempt++) {
            Sleep(attempt < 20 ? 0 : 1);
            if (m_tryEnter(&m_lock)) return true;
            if (GetTickCount() - start >= Patience) InterlockedExchange(&m_abandoned, 1);
        }
        return false;
    }
    void Leave() { LeaveCriticalSection(&m_lock); }
    // The entry's next procedure, also kept in its window for when the table is lost.
    static void Previous(Entry& entry, WNDPROC previous)
    {
        entry.previous = previous;
        KeepNext(entry.window, entry.tag, previous);
    }

    int IndexOf(HWND window, DWORD tag) const
    {
        for (size_t i = 0; i < m_entries.size(); i++)
            if (m_entries[i].window == window && m_entries[i].tag == tag) return (int)i;
        return -1;
    }
    CRITICAL_SECTION m_lock;
    std::vector<Entry> m_entries;
    volatile LONG m_abandoned;
    TryEnterFunction m_tryEnter;
};

HookTable& Hooks()
{
    // Made at first use and never destroyed: the controls of objects that live until the
    // process ends (the main window's among them) detach their hooks after a static table
    // would have gone, and found freed memory in its place.
    alignas(HookTable) static unsigned char storage[sizeof(HookTable)];
    static HookTable* table = new (storage) HookTable;
    return *table;
}

}  // namespace

SubclassHook::SubclassHook(DWORD tag)
    : m_tag(tag), m_attached(false), m_context(nullptr), m_callback(nullptr), m_window(nullptr)
{
}

void SubclassHook::HoldTableForTest(bool hold)
{
    if (hold)
        Hooks().Hold();
    else
        Hooks().Release();
}

void SubclassHook::PropertyName(DWORD tag, wchar_t* name, int capacity)
{
    _snwprintf(name, (size_t)capacity, L"_C_SubClassing_Property_%08X", (unsigned)tag);
    name[capacity - 1] = L'\0';
}

int SubclassHook::Attach(HWND window, SubclassCallback callback, void* context)
{
    WNDPROC procedure = ProcedureOf(m_tag);
    if (!procedure || !window || m_attached) return 0;
    wchar_t name[MAX_PATH];
    PropertyName(m_tag, name, MAX_PATH);
    if (GetPropW(window, name)) return 0;
    m_window = window;
    m_callback = callback;
    m_context = context;
    // The hook is findable before the new procedure can receive its first message; its
    // previous procedure is filled in as soon as it is known.
    if (!SetPropW(window, name, (HANDLE)this)) return 0;
    if (!Hooks().Add(window, m_tag, this, nullptr)) {
        RemovePropW(window, name);
        m_window = nullptr;
        return 0;
    }
    WNDPROC previous = (WNDPROC)SetWindowLongPtrW(window, GWLP_WNDPROC, (LONG_PTR)procedure);
    if (!previous) {
        Hooks().Remove(window, m_tag);
        RemovePropW(window, name);
        m_window = nullptr;
        return 0;
    }
    KeepNext(window, m_tag, previous);
    Hooks().SetPrevious(window, m_tag, previous);
    m_attached = true;
    return 1;
}

int SubclassHook::Detach()
{
    if (!m_attached) return 0;
    wchar_t name[MAX_PATH];
    PropertyName(m_tag, name, MAX_PATH);
    if (IsWindow(m_window)) RemovePropW(m_window, name);
    Hooks().Unlink(m_window, m_tag, ProcedureOf(m_tag));
    m_attached = false;
    m_window = nullptr;
    return 1;
}

LRESULT SubclassHook::Dispatch(DWORD tag, HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    HookTable::Entry entry;
    if (!Hooks().Find(window, tag, entry)) {
        if (!Hooks().Abandoned()) return DefWindowProcW(window, message, wParam, lParam);
        // The table is lost: the window's properties name its hook (none for a
        // pass-through) and where messages go on to.
        wchar_t name[MAX_PATH];
        PropertyName(tag, name, MAX_PATH);
        SubclassHook* hook = (SubclassHook*)GetPropW(window, name);
        WNDPROC next = KeptNext(window, tag);
        LRESULT result = 0;
        if (hook && hook->m_callback && hook->m_callback(window, message, wParam, lParam, &result, hook->m_context) == 1)
            return result;
        if (!next) return DefWindowProcW(window, message, wParam, lParam);
        if (!hook && message == WM_NCDESTROY) KeepNext(window, tag, nullptr);
        return CallWindowProcW(next, window, message, wParam, lParam);
    }
    if (!entry.hook) {
        // A pass-through: it lives as long as the window.
        if (message == WM_NCDESTROY) {
            Hooks().Remove(window, tag);
            KeepNext(window, tag, nullptr);
        }
        return entry.previous ? CallWindowProcW(entry.previous, window, message, wParam, lParam) : 0;
    }
    LRESULT result = 0;
    SubclassHook* hook = entry.hook;
    if (hook->m_callback && hook->m_callback(window, message, wParam, lParam, &result, hook->m_context) == 1)
        return result;
    // The callback may have detached hooks of this window: the chain is asked again, and a
    // hook gone meanwhile still passes this message on where it would have.
    Hooks().Find(window, tag, entry);
    return entry.previous ? CallWindowProcW(entry.previous, window, message, wParam, lParam) : 0;
}
