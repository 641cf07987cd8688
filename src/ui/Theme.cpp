/*
 * Loads theme drawing functions from uxtheme.dll on first use and calls them through cached
 * pointers. It also rewrites the font of dialog templates to match the system message font, and
 * builds icon image lists that can cache icons already drawn over a solid colour. ThemeApi keeps
 * one theme handle plus one slot per function; Open must come before the drawing calls, and Close
 * drops the handle, every slot and the library together. The dialog path runs DialogFontFix, then
 * DialogFontFixTemplate, then ChooseDialogFont, then RewriteDialogTemplate, working on a copy of
 * the resource bytes. IconImageList owns its list unless it borrows the shell's system list, and
 * each change to the list discards its blended cache.
 */
#include "ui/Theme.h"

#include <shellapi.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <string>

#include "sysinfo/WindowsVersion.h"

namespace {

// Signatures of the uxtheme exports that ThemeApi looks up by name; each cached pointer is cast to
// one of these before it is called.
typedef HANDLE(WINAPI* OpenThemeDataFunction)(HWND, LPCWSTR);
typedef HRESULT(WINAPI* CloseThemeDataFunction)(HANDLE);
typedef BOOL(WINAPI* IsThemeActiveFunction)();
typedef HRESULT(WINAPI* DrawThemeBackgroundFunction)(HANDLE, HDC, int, int, const RECT*, const RECT*);
typedef HRESULT(WINAPI* DrawThemeTextFunction)(HANDLE, HDC, int, int, LPCWSTR, int, DWORD, DWORD, const RECT*);
typedef HRESULT(WINAPI* SetWindowThemeFunction)(HWND, LPCWSTR, LPCWSTR);
typedef HRESULT(WINAPI* DrawThemeEdgeFunction)(HANDLE, HDC, int, int, const RECT*, UINT, UINT, RECT*);
typedef BOOL(WINAPI* IsTransparentFunction)(HANDLE, int, int);
typedef HRESULT(WINAPI* DrawParentFunction)(HWND, HDC, const RECT*);
typedef HANDLE(WINAPI* GetWindowThemeFunction)(HWND);

// Font enumeration callback: it sets the int behind found and returns 0, which stops
// EnumFontFamiliesExW after the first match.
int CALLBACK FirstFont(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found)
{
    *(int*)found = 1;
    return 0;
}

// Skips a menu, class or title field: 0xFFFF and an ordinal, or a terminated string.
bool SkipField(const BYTE* data, size_t size, size_t& offset)
{
    // Both forms need at least one word. The ordinal form takes four bytes in all, so an ordinal
    // cut off at the end fails the final offset check.
    if (offset + 2 > size) return false;
    WORD first;
    memcpy(&first, data + offset, 2);
    if (first == 0xFFFF) {
        offset += 4;
        return offset <= size;
    }
    // Walks UTF-16 code units up to and past the zero terminator; running out of bytes first
    // counts as malformed.
    for (;;) {
        if (offset + 2 > size) return false;
        WORD c;
        memcpy(&c, data + offset, 2);
        offset += 2;
        if (c == 0) return true;
    }
}

// Byte offsets of the point size word and of the face name, plus the face name read out, so a
// rewrite can splice in a new name.
struct TemplateFont {
    size_t pointOffset;
    size_t faceOffset;
    size_t faceEnd;  // just after the terminator
    std::wstring face;
};

// Finds the font fields of a template; false without DS_SETFONT or when malformed.
bool FindTemplateFont(const BYTE* data, size_t size, TemplateFont& font)
{
    // The regular header is 18 bytes. The extended form has 0xFFFF as its second word, keeps its
    // style at byte 12 and has a 26-byte header, which is where the menu, class and title fields
    // start.
    if (!data || size < 18) return false;
    WORD signature;
    memcpy(&signature, data + 2, 2);
    bool extended = signature == 0xFFFF;
    DWORD style;
    memcpy(&style, data + (extended ? 12 : 0), 4);
    size_t offset = extended ? 26 : 18;
    if (offset > size) return false;
    for (int i = 0; i < 3; i++)
        if (!SkipField(data, size, offset)) return false;
    if (!(style & DS_SETFONT)) return false;
    font.pointOffset = offset;
    // After the point size, the extended form adds weight, italic and charset, so its face starts
    // 6 bytes on; in the regular form it starts 2 bytes on.
    offset += extended ? 6 : 2;
    font.faceOffset = offset;
    font.face.clear();
    // The face name is read code unit by code unit into font.face, and faceEnd ends up just past
    // its terminator.
    for (;;) {
        if (offset + 2 > size) return false;
        WORD c;
        memcpy(&c, data + offset, 2);
        offset += 2;
        if (c == 0) break;
        font.face += (wchar_t)c;
    }
    font.faceEnd = offset;
    return true;
}

// Only templates naming one of these faces are rewritten; any other face leaves the template as it
// is.
bool RewritableFace(const std::wstring& face)
{
    return face == L"MS Sans Serif" || face == L"MS Shell Dlg" || face == L"System";
}

// Adapter with the FontTest shape: any character set, screen device context.
int InstalledFont(const wchar_t* family)
{
    return FontExists(family, DEFAULT_CHARSET, nullptr);
}

// Rounds up to a multiple of 4, the boundary dialog items start on: 37 becomes 40, and 40 stays
// 40.
size_t AlignUp(size_t offset)
{
    return (offset + 3) & ~(size_t)3;
}

}  // namespace

// ---------------------------------------------------------------------------------------

ThemeApi::ThemeApi()
    : m_hasClass(false), m_theme(nullptr), m_window(nullptr), m_open(nullptr), m_close(nullptr),
      m_isActive(nullptr), m_drawBackground(nullptr), m_drawText(nullptr), m_setWindowTheme(nullptr),
      m_drawEdge(nullptr), m_isTransparent(nullptr), m_drawParent(nullptr), m_getWindowTheme(nullptr)
{
}

// Loads uxtheme.dll at most once per Open/Close cycle and fills the slot on the first request. A
// name the library lacks leaves the slot null, so it is looked up again on the next call. Returns
// null when the library cannot load.
void* ThemeApi::Resolve(void*& slot, const char* name)
{
    if (!slot) {
        if (!m_library.Loaded() && !m_library.Load(L"uxtheme.dll")) return nullptr;
        slot = m_library.Lookup(name);
    }
    return slot;
}

int ThemeApi::Open(HWND window, const wchar_t* themeClass)
{
    // Close comes first, so a second Open releases the earlier handle and every cached pointer is
    // resolved anew.
    Close();
    // Window and class are kept so DrawBackground can reopen the same theme later; m_hasClass
    // records whether the class was null.
    m_window = window;
    m_hasClass = themeClass != nullptr;
    m_class.Assign(themeClass);
    if (!Resolve(m_open, "OpenThemeData") || !Resolve(m_close, "CloseThemeData") ||
        !Resolve(m_isActive, "IsThemeActive"))
        return 0;
    // With no class, the call only checks that the library and the three base functions exist.
    // m_theme stays null, and calls that take only the window, such as DrawParentBackground and
    // HasWindowTheme, still work.
    if (!themeClass) return 1;
    m_theme = ((OpenThemeDataFunction)m_open)(window, themeClass);
    return m_theme != nullptr;
}

void ThemeApi::Close()
{
    // Every slot is cleared as the library is freed, so no pointer into the unloaded module is
    // called later.
    if (m_theme && m_close) ((CloseThemeDataFunction)m_close)(m_theme);
    m_theme = nullptr;
    m_open = m_close = m_isActive = m_drawBackground = m_drawText = m_setWindowTheme = nullptr;
    m_drawEdge = m_isTransparent = m_drawParent = m_getWindowTheme = nullptr;
    m_library.Free();
}

int ThemeApi::DrawBackground(HDC dc, int part, int state, const RECT* rect)
{
    DrawThemeBackgroundFunction draw = (DrawThemeBackgroundFunction)Resolve(m_drawBackground, "DrawThemeBackground");
    if (!draw) return 0;
    HRESULT result = draw(m_theme, dc, part, state, rect, nullptr);
    // On this one failure code, and only while theming is still active, the theme is reopened with
    // the saved class and the draw is tried once more. The result is 1 only for S_OK.
    if (result == (HRESULT)0x80070006) {
        if (!m_isActive || !((IsThemeActiveFunction)m_isActive)()) return 0;
        // The class is copied first: Open reassigns m_class, so the text handed to it must not
        // live in m_class itself.
        WideString themeClass(m_class);
        if (!Open(m_window, m_hasClass ? themeClass.Text() : nullptr)) return 0;
        // Open cleared every slot, so the draw function has to be resolved again.
        draw = (DrawThemeBackgroundFunction)Resolve(m_drawBackground, "DrawThemeBackground");
        if (!draw) return 0;
        result = draw(m_theme, dc, part, state, rect, nullptr);
    }
    return result == S_OK;
}

int ThemeApi::DrawText(HDC dc, int part, int state, const wchar_t* text, int count, DWORD flags, DWORD flags2,
                       const RECT* rect)
{
    DrawThemeTextFunction draw = (DrawThemeTextFunction)Resolve(m_drawText, "DrawThemeText");
    return draw && draw(m_theme, dc, part, state, text, count, flags, flags2, rect) == S_OK;
}

int ThemeApi::SetWindowTheme(HWND window, const wchar_t* application, const wchar_t* idList)
{
    // The HRESULT is not checked; 1 only means the function was found and called.
    SetWindowThemeFunction set = (SetWindowThemeFunction)Resolve(m_setWindowTheme, "SetWindowTheme");
    if (!set) return 0;
    set(window, application, idList);
    return 1;
}

int ThemeApi::DrawEdge(HDC dc, int part, int state, const RECT* rect, UINT edge, UINT flags, RECT* content)
{
    DrawThemeEdgeFunction draw = (DrawThemeEdgeFunction)Resolve(m_drawEdge, "DrawThemeEdge");
    return draw && draw(m_theme, dc, part, state, rect, edge, flags, content) == S_OK;
}

int ThemeApi::IsBackgroundPartiallyTransparent(int part, int state)
{
    IsTransparentFunction test =
        (IsTransparentFunction)Resolve(m_isTransparent, "IsThemeBackgroundPartiallyTransparent");
    // 0 both when the function is missing and when it reports the part as opaque.
    return test && test(m_theme, part, state) ? 1 : 0;
}

int ThemeApi::DrawParentBackground(HDC dc, const RECT* rect)
{
    DrawParentFunction draw = (DrawParentFunction)Resolve(m_drawParent, "DrawThemeParentBackground");
    // Uses the window from Open rather than the theme handle, so it works after Open with a null
    // class.
    return draw && draw(m_window, dc, rect) == S_OK;
}

int ThemeApi::HasWindowTheme()
{
    GetWindowThemeFunction get = (GetWindowThemeFunction)Resolve(m_getWindowTheme, "GetWindowTheme");
    // Nonzero only when the window from Open currently has a theme handle.
    return get && get(m_window) ? 1 : 0;
}

// ---------------------------------------------------------------------------------------

int FontExists(const wchar_t* family, BYTE charset, HDC dc)
{
    // Without a device context, the screen's context is borrowed and released again before
    // returning.
    if (!family) return 0;
    HDC screen = nullptr;
    if (!dc) dc = screen = GetDC(nullptr);
    if (!dc) return 0;
    LOGFONTW font;
    ZeroMemory(&font, sizeof(font));
    font.lfCharSet = charset;
    // The face field holds 32 wide characters, so longer names are cut to 31 and terminated.
    wcsncpy(font.lfFaceName, family, 31);
    font.lfFaceName[31] = L'\0';
    int found = 0;
    EnumFontFamiliesExW(dc, &font, FirstFont, (LPARAM)&found, 0);
    if (screen) ReleaseDC(nullptr, screen);
    return found;
}

// Returns 0, leaving face and pointSize untouched, unless the message font is one of three known
// faces. Classic mode with Segoe UI prefers MS Shell Dlg 2 at 8 points. Otherwise an installed
// message face keeps its own size, converted to points. Otherwise the result is MS Shell Dlg 2, or
// MS Shell Dlg when that is missing, at 8 points.
int ChooseDialogFont(const wchar_t* messageFace, LONG messageHeight, int pixelsPerInch, int classic,
                     FontTest installed, WideString& face, int& pointSize)
{
    if (!messageFace || (wcscmp(messageFace, L"MS Sans Serif") != 0 && wcscmp(messageFace, L"Tahoma") != 0 &&
                         wcscmp(messageFace, L"Segoe UI") != 0))
        return 0;
    if (classic && wcscmp(messageFace, L"Segoe UI") == 0 && installed(L"MS Shell Dlg 2")) {
        face.Assign(L"MS Shell Dlg 2");
        pointSize = 8;
    } else if (installed(messageFace) && pixelsPerInch > 0) {
        face.Assign(messageFace);
        // lfHeight is negative for a character height in pixels, so it is negated: -12 at 96
        // pixels per inch gives MulDiv(12, 72, 96) = 9 points.
        pointSize = MulDiv(-messageHeight, 72, pixelsPerInch);
    } else {
        face.Assign(installed(L"MS Shell Dlg 2") ? L"MS Shell Dlg 2" : L"MS Shell Dlg");
        pointSize = 8;
    }
    return 1;
}

int RewriteDialogTemplate(const BYTE* data, size_t size, const wchar_t* face, int pointSize, std::vector<BYTE>& result)
{
    result.clear();
    TemplateFont font;
    // Returns 0 with an empty result when the face is null, the template has no font, or it names
    // a face outside the rewritable three.
    if (!face || !FindTemplateFont(data, size, font) || !RewritableFace(font.face)) return 0;
    size_t oldLength = font.face.size();
    size_t newLength = wcslen(face);
    // New size is the old size plus the change in face bytes, plus 4 for realigning the items.
    // Example: 200 bytes, MS Shell Dlg (12 chars) to Segoe UI (8 chars) gives 200 + 16 - 24 + 4 =
    // 196. Computed in long long; results outside 1..0x7FFFFFFF are refused.
    long long computed = (long long)size + 2LL * (long long)newLength - 2LL * (long long)oldLength + 4;
    if (computed <= 0 || computed > 0x7FFFFFFF) return 0;
    size_t newSize = (size_t)computed;
    try {
        // The buffer is zero-filled, so the new terminator and any padding need no writes. A
        // failed allocation returns 0 instead of throwing.
        result.assign(newSize, 0);
    } catch (...) {
        return 0;
    }
    memcpy(result.data(), data, font.faceOffset);
    memcpy(result.data() + font.faceOffset, face, 2 * newLength);  // the terminator is already zero
    // In both copies, items begin at the next 4-byte boundary after the face. The tail is copied
    // from one boundary to the other and clipped if it would run past the new buffer.
    size_t oldItems = AlignUp(font.faceEnd);
    size_t newItems = AlignUp(font.faceOffset + 2 * newLength + 2);
    if (oldItems < size && newItems < newSize) {
        size_t count = size - oldItems;
        if (newItems + count > newSize) count = newSize - newItems;
        memcpy(result.data() + newItems, data + oldItems, count);
    }
    // The header bytes before the face were copied unchanged, so the recorded point size offset is
    // still valid in the new buffer.
    WORD points = (WORD)pointSize;
    memcpy(result.data() + font.pointOffset, &points, 2);
    return 1;
}

// Fills eight languages to try in order: the given one, then two derived from its low ten bits,
// then a fixed fallback list. Example: 0x0809 gives 0x0809, 0x0409, 0x0009.
void DialogLanguages(LANGID language, LANGID order[8])
{
    order[0] = language;
    order[1] = (LANGID)((language & 0x3FF) | 0x400);
    order[2] = (LANGID)(language & 0x3FF);
    order[3] = 1033;
    order[4] = 2057;
    order[5] = 1033;
    order[6] = 9;
    order[7] = 1031;
}

int DialogFontFixTemplate(const BYTE* data, size_t size, int classic, std::vector<BYTE>& rewritten)
{
    rewritten.clear();
    TemplateFont font;
    if (!data || !FindTemplateFont(data, size, font) || !RewritableFace(font.face)) return 0;
    NONCLIENTMETRICSW metrics;
    ZeroMemory(&metrics, sizeof(metrics));
    metrics.cbSize = 500;
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, 500, &metrics, 0)) return 0;
    HDC screen = GetDC(nullptr);
    // Vertical pixels per inch, with 96 used when no screen context is available.
    int pixelsPerInch = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen) ReleaseDC(nullptr, screen);
    WideString face;
    int pointSize = 0;
    if (!ChooseDialogFont(metrics.lfMessageFont.lfFaceName, metrics.lfMessageFont.lfHeight, pixelsPerInch, classic,
                          InstalledFont, face, pointSize))
        return 0;
    return RewriteDialogTemplate(data, size, face, pointSize, rewritten);
}

// Finds RT_DIALOG templateId in the first language that has it and returns a malloc'd rewritten
// copy, which the caller releases with free. Returns null when no language matches, the resource
// is empty, or no rewrite applies.
void* DialogFontFix(HINSTANCE instance, int templateId, LANGID language, int classic)
{
    LANGID languages[8];
    DialogLanguages(language, languages);
    HRSRC resource = nullptr;
    for (LANGID candidate : languages) {
        resource = FindResourceExW(instance, (LPCWSTR)RT_DIALOG, MAKEINTRESOURCEW(templateId), candidate);
        if (resource) break;
    }
    if (!resource) return nullptr;
    HGLOBAL loaded = LoadResource(instance, resource);
    DWORD size = SizeofResource(instance, resource);
    // data stays null for a failed load or a zero size, and DialogFontFixTemplate then returns 0.
    const BYTE* data = loaded && size ? (const BYTE*)LockResource(loaded) : nullptr;
    std::vector<BYTE> rewritten;
    if (!DialogFontFixTemplate(data, size, classic, rewritten)) return nullptr;
    void* copy = malloc(rewritten.size());
    if (copy) memcpy(copy, rewritten.data(), rewritten.size());
    return copy;
}

// Ratio of the window's pixels per inch to 96, horizontal when axis is 1 and vertical otherwise:
// 120 gives 1.25. Returns 1.0 when no context is available.
double DpiScale(HWND window, int axis)
{
    HDC dc = GetDC(window);
    if (!dc) return 1.0;
    int pixels = GetDeviceCaps(dc, axis == 1 ? LOGPIXELSX : LOGPIXELSY);
    ReleaseDC(window, dc);
    return pixels / 96.0;
}

// ---------------------------------------------------------------------------------------

UINT ImageListColorFlags(DWORD flags, int depth, DWORD commonControls, bool windows95Family)
{
    // Color32 takes precedence over everything, then windows95Family forces 8-bit colour;
    // otherwise the screen depth picks the format.
    if (flags & IconListFlags::Color32) return ILC_COLOR32 | ILC_MASK;
    if (windows95Family) return ILC_COLOR8 | ILC_MASK;
    // Depth 24 and up gives 32, 16 to 23 gives 16, 8 to 15 gives 8, 4 to 7 gives 4, and below 4
    // gives plain ILC_COLOR. A 32 drops to 16 when commonControls is below 0x60000, so 24-bit
    // depth there yields ILC_COLOR16.
    int bits = depth > 23 ? 32 : depth > 15 ? 16 : depth >= 8 ? 8 : depth >= 4 ? 4 : 0;
    if (bits == 32 && commonControls < 0x60000) bits = 16;
    UINT color = bits == 32 ? ILC_COLOR32 : bits == 16 ? ILC_COLOR16 : bits == 8 ? ILC_COLOR8 : bits == 4 ? ILC_COLOR4
                                                                                                        : ILC_COLOR;
    return color | ILC_MASK;
}

// Destroys any earlier list first. SmallIcons or LargeIcons replaces width and height with the
// system icon metrics. SystemList borrows the shell's system image list instead of creating one,
// and that list is never destroyed or emptied here.
int IconImageList::Create(DWORD flags, int width, int height, int initial, int grow)
{
    Destroy();
    m_flags = flags;
    if (flags & IconListFlags::SmallIcons) {
        width = GetSystemMetrics(SM_CXSMICON);
        height = GetSystemMetrics(SM_CYSMICON);
    } else if (flags & IconListFlags::LargeIcons) {
        width = GetSystemMetrics(SM_CXICON);
        height = GetSystemMetrics(SM_CYICON);
    }
    m_width = width;
    m_height = height;
    if (flags & IconListFlags::SystemList) {
        wchar_t windows[MAX_PATH];
        if (!GetWindowsDirectoryW(windows, MAX_PATH)) return 0;
        // Without a size flag, the small system list is chosen when the requested height equals
        // the small icon height.
        bool small = (flags & IconListFlags::SmallIcons) ||
                     (!(flags & IconListFlags::LargeIcons) && height == GetSystemMetrics(SM_CYSMICON));
        SHFILEINFOW info;
        ZeroMemory(&info, sizeof(info));
        auto fileInfo = OnDemand(L"shell32.dll", "SHGetFileInfoW", &SHGetFileInfoW);
        // Asking for the system icon index of the Windows directory returns the handle of the
        // system image list itself; it stays null when the function cannot be obtained.
        m_list = fileInfo ? (HIMAGELIST)fileInfo(windows, 0, &info, sizeof(info),
                                                 SHGFI_SYSICONINDEX | (small ? SHGFI_SMALLICON : 0))
                          : nullptr;
        return m_list != nullptr;
    }
    HDC screen = GetDC(nullptr);
    // Colour depth is planes times bits per pixel. It is 0 when there is no screen context, which
    // yields ILC_COLOR.
    int depth = screen ? GetDeviceCaps(screen, PLANES) * GetDeviceCaps(screen, BITSPIXEL) : 0;
    if (screen) ReleaseDC(nullptr, screen);
    UINT colors = ImageListColorFlags(flags, depth, CommonControlsVersion(), (ClassifyWindows() & 0x2) != 0);
    m_list = ImageList_Create(width, height, colors, initial, grow);
    return m_list != nullptr;
}

int IconImageList::AddIcon(HINSTANCE instance, int iconId)
{
    if (!m_list) return -1;
    HICON icon = nullptr;
    // Scale-down loading is tried first; plain LoadImageW at the list's size is used when that
    // fails or gives no icon.
    if (FAILED(m_api.LoadIconWithScaleDown(instance, MAKEINTRESOURCEW(iconId), m_width, m_height, &icon)) || !icon)
        icon = (HICON)LoadImageW(instance, MAKEINTRESOURCEW(iconId), IMAGE_ICON, m_width, m_height, LR_DEFAULTCOLOR);
    if (!icon) return -1;
    // Index -1 appends and the list keeps its own copy, so the icon is destroyed afterwards. The
    // blended strip is dropped because the image count changed.
    int index = ImageList_ReplaceIcon(m_list, -1, icon);
    m_blended.Delete();
    DestroyIcon(icon);
    return index;
}

void IconImageList::RemoveAll()
{
    // The system list is shared, so only an owned list is emptied.
    if (m_list && !(m_flags & IconListFlags::SystemList)) ImageList_Remove(m_list, -1);
    m_blended.Delete();
}

int IconImageList::Draw(int index, HDC dc, int x, int y, UINT style) const
{
    return m_list && ImageList_Draw(m_list, index, dc, x, y, style) ? 1 : 0;
}

int IconImageList::DrawOver(COLORREF background, int index, HDC dc, int x, int y, UINT style)
{
    return DrawOver(background, index, dc, x, y, style, SurfaceBitsPerPixel(dc));
}

// Draws through a 32-bit strip that caches each image already drawn over background, one m_width
// slot per index: index 3 at width 16 sits at x 48..64. A system list, a surface that is not 32
// bits, an out-of-range index or a failed setup all fall back to a direct Draw.
int IconImageList::DrawOver(COLORREF background, int index, HDC dc, int x, int y, UINT style, int surfaceBits)
{
    if (!m_list || (m_flags & IconListFlags::SystemList) || surfaceBits != 32)
        return Draw(index, dc, x, y, style);
    int count = ImageList_GetImageCount(m_list);
    if (index < 0 || index >= count) return Draw(index, dc, x, y, style);
    // The strip is rebuilt, with every slot marked not ready, whenever it is missing, the image
    // count changed, or the colour or style differ from the ones it was made with.
    if (!m_blended.Dc() || m_blendedReady.size() != (size_t)count || m_blendedColour != background ||
        m_blendedStyle != style) {
        if (!m_blended.Create32(m_width * count, m_height)) return Draw(index, dc, x, y, style);
        m_blendedReady.assign((size_t)count, 0);
        m_blendedColour = background;
        m_blendedStyle = style;
    }
    // Each slot is painted once, on first use: background fill, then the image drawn over it.
    if (!m_blendedReady[(size_t)index]) {
        RECT slot = {index * m_width, 0, (index + 1) * m_width, m_height};
        HBRUSH brush = CreateSolidBrush(background);
        if (!brush) return Draw(index, dc, x, y, style);
        FillRect(m_blended.Dc(), &slot, brush);
        DeleteObject(brush);
        if (!ImageList_Draw(m_list, index, m_blended.Dc(), slot.left, 0, style)) return 0;
        m_blendedReady[(size_t)index] = 1;
    }
    // The slot is copied as it is, so the result matches drawing the image over a solid background
    // of that colour.
    return BitBlt(dc, x, y, m_width, m_height, m_blended.Dc(), index * m_width, 0, SRCCOPY) ? 1 : 0;
}

void IconImageList::Destroy()
{
    // Only an owned list is destroyed; the system list handle is simply forgotten.
    if (m_list && !(m_flags & IconListFlags::SystemList)) ImageList_Destroy(m_list);
    m_list = nullptr;
    m_blended.Delete();
}
